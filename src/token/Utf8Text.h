// Text from bytes that should be UTF-8 but were written by others (certificates, other tools'
// labels), made readable whatever they hold, and UTF-8 cut to a field's size.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// The bytes as UTF-8, each byte that is not part of a valid character replaced by U+FFFD: a bad
// byte costs itself, never the text around it.
wxString FromUtf8Replacing(const std::string& bytes);

// Valid UTF-8 as it stands; anything else byte for byte as Latin-1, as older tools wrote it.
wxString FromUtf8OrLatin1(const std::string& bytes);

// The longest start of `utf8` of at most `limit` bytes that ends between two characters.
std::string CutUtf8(const std::string& utf8, size_t limit);
