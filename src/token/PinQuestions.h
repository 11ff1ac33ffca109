// The program's own PIN questions, for tokens that cannot collect a PIN themselves (no PIN pad, no
// prompt of the module's), so that an operation the user left the PIN fields empty for can go on.
#pragma once

#include "token/PinKind.h"
#include "token/SecretText.h"
#include "token/SecureBytes.h"

#include <optional>

class UserConversation;

// The PIN of `kind` as UTF-8; nothing when the user cancelled, and nothing when OK was pressed on an
// empty field (after the box that says the field is empty).
std::optional<SecureBytes> PromptForPin(UserConversation& conversation, PinKind kind);

// Everything a PIN change or unlock needs when its fields were left empty: the current PIN of
// `kind`, then the new PIN and its confirmation. False when the user cancelled one of the questions.
bool PromptForPinChange(UserConversation& conversation, PinKind kind, SecretText& current, SecretText& fresh,
                        SecretText& confirmation);
