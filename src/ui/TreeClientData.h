// The data every item of the content tree carries: what the item shows and, for an object, which.
#pragma once

#include "token/ContentPlan.h"

#include <p11-kit/pkcs11.h>
#include <wx/clntdata.h>

#include <vector>

class TreeClientData : public wxClientData {
public:
    explicit TreeClientData(int kind = KIND_NONE, bool modifiable = true) : kind(kind), modifiable(modifiable) {}

    // The item shows a token object (certificate, private or public key).
    bool CarriesObject() const
    {
        return kind == KIND_CERTIFICATE || kind == KIND_PRIVATE_KEY || kind == KIND_PUBLIC_KEY;
    }

    int kind;
    CK_OBJECT_HANDLE handle = 0;
    // The object's CKA_ID, whole.
    std::vector<unsigned char> id;
    // Public keys: the entry of the public key table that holds the modulus and the exponent (or
    // the curve and the point).
    int modulusIndex = -1;
    int exponentIndex = -1;
    bool alwaysAuth = false;
    // False for an object the token does not let the user change (folder items are modifiable).
    bool modifiable;
};
