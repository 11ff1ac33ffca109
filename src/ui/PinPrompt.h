// Asks the user for a PIN when the token has no protected authentication path of its own (no PIN
// pad, no prompt of the module's), so that a login the user left the PIN fields empty for can go on.
#pragma once

#include "token/SecureBytes.h"

#include <optional>

enum class PinKind { User, SecurityOfficer, Signature };

// The typed PIN as UTF-8 (the dialog's copy is emptied), or nothing when the user cancelled.
std::optional<SecureBytes> PromptForPin(PinKind kind);
