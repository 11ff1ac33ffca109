// The password box of the program's PIN and password questions.
#pragma once

#include "token/SecretText.h"

#include <optional>

class wxWindow;

// What the user typed at `prompt` in a password box titled `caption`, nothing when cancelled. The
// box's own copy of the text and its field are wiped before it goes.
std::optional<SecretText> AskSecret(wxWindow* parent, const wxString& prompt, const wxString& caption);
