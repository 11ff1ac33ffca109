// The user's words for every result code of the token layer.
#pragma once

#include "token/UserConversation.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

// Result codes of this program beside the PKCS#11 ones.
enum ProgramResult : CK_RV {
    RESULT_BOTH_PINS_LOCKED = 1001,
    RESULT_SIGNATURE_PIN_LOCKED = 1002,
    RESULT_USER_PIN_LOCKED = 1003,
    RESULT_MODULE_NOT_LOADED = 1025,
    RESULT_MODULE_ALREADY_LOADED = 1026,
    RESULT_SYMBOL_NOT_FOUND = 1027,
    RESULT_NOT_SUPPORTED = 1028,
    RESULT_NO_SESSION = 1029,
};

// Translated text of `code`; "CKR_GENERAL_ERROR" for every code without a text of its own.
wxString ResultMessage(CK_RV code);

// The standard error box: caption "Tavro Manager - Error", the code's text, error icon.
Message ResultError(CK_RV code);
