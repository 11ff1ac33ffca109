/*
 * Asks for PINs through the UserConversation, one box per value. AskPin puts a question and, after
 * telling the user, turns an empty answer into no answer. PromptForPin converts a single answer to
 * SecureBytes; PromptForPinChange asks three times and fills the caller's fields as it goes.
 * Whether the new PIN matches its confirmation is not compared here.
 */
#include "token/PinQuestions.h"

#include "token/UserConversation.h"

#include <wx/intl.h>

namespace {

wxString PromptText(PinKind kind)
{
    switch (kind) {
    case PinKind::SecurityOfficer: return _("Please enter the SO password:");
    case PinKind::Signature: return _("Please enter your signature PIN:");
    case PinKind::User: break;
    }
    // Stands after the switch, so PinKind::User ends here and every path returns a text.
    return _("Please enter your user PIN:");
}

std::optional<SecretText> AskPin(UserConversation& conversation, const wxString& prompt)
{
    std::optional<SecretText> typed = conversation.AskSecret({prompt, _("Tavro Manager")});
    // Nothing typed is an empty PIN field: said so, and nothing reaches the token.
    if (typed && typed->empty()) {
        conversation.Tell({_("Please fill all fields"), _("Tavro Manager - Error"), MessageIcon::Error});
        // The same result as a cancel, so callers stop without a second message.
        return std::nullopt;
    }
    return typed;
}

} // namespace

std::optional<SecureBytes> PromptForPin(UserConversation& conversation, PinKind kind)
{
    const std::optional<SecretText> typed = AskPin(conversation, PromptText(kind));
    if (!typed)
        return std::nullopt;
    return SecureBytes(typed->Get());
}

bool PromptForPinChange(UserConversation& conversation, PinKind kind, SecretText& current, SecretText& fresh,
                        SecretText& confirmation)
{
    // `kind` words only this first question: in an unlock it is the SO password, while the next
    // two ask for the user's new PIN.
    std::optional<SecretText> typed = AskPin(conversation, PromptText(kind));
    if (!typed)
        return false;
    // A cancel further on leaves this answer in the caller's field, so the fields are complete
    // only when the result is true.
    current = std::move(*typed);
    typed = AskPin(conversation, _("Please enter the new password:"));
    if (!typed)
        return false;
    fresh = std::move(*typed);
    typed = AskPin(conversation, _("Please confirm the new password:"));
    if (!typed)
        return false;
    confirmation = std::move(*typed);
    return true;
}
