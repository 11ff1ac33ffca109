// What the token object tells the window while an operation runs, so that the window shows the
// token as it is now. The window implements it; the token side never reaches the window otherwise.
#pragma once

#include "token/ContentPlan.h"

#include <vector>

class TokenView {
public:
    virtual ~TokenView() = default;

    // A session was opened on the slot at `index`: its reader (same position) is the chosen one.
    virtual void SlotConnected(int index) = 0;
    // The token's information (label, locked PINs) may have changed: shown again.
    virtual void TokenInfoChanged() = 0;
    // The object tables were read anew: the content tree shows them as `plan` places them.
    virtual void ContentRead(const std::vector<ContentItem>& plan) = 0;
    // The tables are to be read again: the content tree shows nothing until then.
    virtual void ContentForgotten() = 0;
    // The token was re-initialised: every item of the content tree goes.
    virtual void TokenReinitialised() = 0;
    // The login state may have changed what the Content page offers.
    virtual void ContentStateChanged() = 0;
    // The PIN fields are to be emptied, once the event being handled is done.
    virtual void ClearPinFieldsLater() = 0;
};
