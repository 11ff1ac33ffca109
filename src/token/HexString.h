// Bytes as the program shows and saves them: two upper-case hex digits per byte.
#pragma once

#include <wx/string.h>

#include <cstddef>

// Each byte as "%02X", first byte first, nothing between; "" for null or no bytes.
wxString HexString(const unsigned char* bytes, size_t length);
