// The token object's user and window played from a script, with no display: every box it shows and
// everything it tells the window is written down as a line of text, and every question takes the
// next answer of its kind from the script.
#pragma once

#include "token/TokenView.h"
#include "token/UserConversation.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScriptedConversation : public UserConversation {
public:
    // The next password question is answered with `typed` and OK, or with Cancel (nothing).
    void AnswerSecret(std::optional<std::string> typed) { secrets.push_back(std::move(typed)); }
    // The next confirmation is answered with OK (true) or Cancel (false).
    void AnswerConfirm(bool ok) { confirmations.push_back(ok); }
    // Runs as each box opens, as the window's watch of modal boxes does.
    void OnEveryBox(std::function<void()> hook) { onBox = std::move(hook); }

    // What the user saw since the last call, one line each:
    //   "tell <icon> | <caption> | <text>"    "confirm <icon> | <caption> | <text>"
    //   "ask | <caption> | <prompt>"          "progress | <title> | <message>"
    //   "progress <value> | <message>" ("progress <value>" keeping the message)    "progress ends"
    std::vector<std::string> TakeSeen() { return std::exchange(seen, {}); }
    // Answers the script holds that no question took.
    size_t AnswersLeft() const { return secrets.size() + confirmations.size(); }

    void Tell(const Message& message) override;
    bool Confirm(const Message& message) override;
    std::optional<SecretText> AskSecret(const SecretRequest& request) override;
    std::unique_ptr<ProgressReport> BeginProgress(const wxString& title, const wxString& message) override;

private:
    void Note(const std::string& line);

    std::deque<std::optional<std::string>> secrets;
    std::deque<bool> confirmations;
    std::function<void()> onBox;
    std::vector<std::string> seen;
};

// The window's part written down: "slot <index>", "information", "content read: <items>",
// "content forgotten", "reinitialised", "buttons", "clear PIN fields".
class RecordingView : public TokenView {
public:
    const std::vector<std::string>& Told() const { return told; }
    bool WasTold(const std::string& line) const;

    void SlotConnected(int index) override { told.push_back("slot " + std::to_string(index)); }
    void TokenInfoChanged() override { told.push_back("information"); }
    void ContentRead(const std::vector<ContentItem>& plan) override
    {
        told.push_back("content read: " + std::to_string(plan.size()));
    }
    void ContentForgotten() override { told.push_back("content forgotten"); }
    void TokenReinitialised() override { told.push_back("reinitialised"); }
    void ContentStateChanged() override { told.push_back("buttons"); }
    void ClearPinFieldsLater() override { told.push_back("clear PIN fields"); }

private:
    std::vector<std::string> told;
};
