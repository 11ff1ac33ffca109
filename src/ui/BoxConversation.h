// The token operations' conversation with the user through the program's boxes: message boxes,
// the password box and progress boxes, all without a parent.
#pragma once

#include "token/UserConversation.h"

class BoxConversation : public UserConversation {
public:
    void Tell(const Message& message) override;
    bool Confirm(const Message& message) override;
    std::optional<SecretText> AskSecret(const SecretRequest& request) override;
    std::unique_ptr<ProgressReport> BeginProgress(const wxString& title, const wxString& message) override;
};
