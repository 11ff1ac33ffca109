// What an operation on the token needs from the person in front of the screen: to be told a
// result, to confirm a step, to type a PIN or a password, and to see a long step go on. The token
// side says what to ask; the window answers with its boxes, tests answer from a script.
#pragma once

#include "token/SecretText.h"

#include <wx/string.h>

#include <memory>
#include <optional>

enum class MessageIcon {
    Information,
    Error,
    // A question whose answer cannot be undone.
    Warning,
    // No icon asked for, the text centred (the import's messages).
    Plain,
};

// One box: its text, its caption and its icon, as the user sees them.
struct Message {
    wxString text;
    wxString caption;
    MessageIcon icon = MessageIcon::Plain;
};

// A box with one hidden field: the prompt above the field and the box's caption.
struct SecretRequest {
    wxString prompt;
    wxString caption;
};

// A progress box, shown while the object lives; its bar runs from 0 to kRange.
class ProgressReport {
public:
    static constexpr int kRange = 10;

    virtual ~ProgressReport() = default;
    // Moves the bar to `value` and shows `message` from now on; an empty message keeps the one shown.
    virtual void Update(int value, const wxString& message) = 0;
};

class UserConversation {
public:
    virtual ~UserConversation() = default;

    // Shows the message with an OK button; returns once the user has closed it.
    virtual void Tell(const Message& message) = 0;
    // Shows the message with OK and Cancel: true for OK.
    virtual bool Confirm(const Message& message) = 0;
    // What the user typed (the box's own copies wiped), nothing when the user cancelled.
    virtual std::optional<SecretText> AskSecret(const SecretRequest& request) = 0;
    // Shows a progress box titled `title` with `message` and its bar at 0.
    virtual std::unique_ptr<ProgressReport> BeginProgress(const wxString& title, const wxString& message) = 0;
};
