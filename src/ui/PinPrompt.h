// The program's own PIN prompts, for tokens that cannot collect a PIN themselves (no PIN pad, no
// prompt of the module's), so that an operation the user left the PIN fields empty for can go on.
#pragma once

#include "token/PinKind.h"
#include "token/SecretText.h"
#include "token/SecureBytes.h"

#include <optional>

// What the user typed at `prompt` (the dialog's own copy is emptied); nothing when cancelled, and
// nothing when OK was pressed on an empty field (after the box that says the field is empty).
std::optional<SecretText> AskSecret(const wxString& prompt);

// The PIN of `kind` as UTF-8, nothing when the user cancelled.
std::optional<SecureBytes> PromptForPin(PinKind kind);

// Everything a PIN change or unlock needs when its fields were left empty: the current PIN of
// `kind`, then the new PIN and its confirmation. False when the user cancelled one of the prompts.
bool PromptForPinChange(PinKind kind, SecretText& current, SecretText& fresh, SecretText& confirmation);
