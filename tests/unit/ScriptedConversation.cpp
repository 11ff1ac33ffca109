/*
 * Writes each box down as a line in `seen` and answers questions from the front of two queues, one
 * for secrets and one for confirmations. Tell, Confirm and AskSecret pass through Note, which
 * records the line and runs the hook before an answer is taken. A question that finds its queue
 * empty fails the test and is answered as Cancel, so the code under test can still run on.
 */
#include "ScriptedConversation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string IconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return "information";
    case MessageIcon::Error: return "error";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Plain: break;
    }
    return "plain";
}

std::string Line(const std::string& what, const wxString& caption, const wxString& text)
{
    return what + " | " + caption.utf8_string() + " | " + text.utf8_string();
}

class ScriptedProgress : public ProgressReport {
public:
    explicit ScriptedProgress(std::vector<std::string>& seen) : seen(seen) {}
    ~ScriptedProgress() override { seen.push_back("progress ends"); }

    // An empty message leaves the separator out as well: Update(40, "") gives "progress 40".
    void Update(int value, const wxString& message) override
    {
        const std::string step = "progress " + std::to_string(value);
        seen.push_back(message.empty() ? step : step + " | " + message.utf8_string());
    }

private:
    // Refers to the conversation's own vector, so the conversation must outlive this report.
    // TakeSeen empties that vector without replacing it, so later steps land in the next batch.
    std::vector<std::string>& seen;
};

} // namespace

void ScriptedConversation::Note(const std::string& line)
{
    seen.push_back(line);
    if (onBox)
        onBox();
}

void ScriptedConversation::Tell(const Message& message)
{
    Note(Line("tell " + IconName(message.icon), message.caption, message.text));
}

bool ScriptedConversation::Confirm(const Message& message)
{
    Note(Line("confirm " + IconName(message.icon), message.caption, message.text));
    if (confirmations.empty()) {
        ADD_FAILURE() << "a confirmation the script has no answer for: " << seen.back();
        return false;
    }
    const bool ok = confirmations.front();
    confirmations.pop_front();
    return ok;
}

std::optional<SecretText> ScriptedConversation::AskSecret(const SecretRequest& request)
{
    Note(Line("ask", request.caption, request.prompt));
    if (secrets.empty()) {
        ADD_FAILURE() << "a question the script has no answer for: " << seen.back();
        return std::nullopt;
    }
    // Copied, because pop_front destroys the element that front() refers to.
    const std::optional<std::string> typed = secrets.front();
    secrets.pop_front();
    // An entry without a value stands for Cancel. An empty string is still an answer with OK and
    // yields an empty SecretText.
    if (!typed)
        return std::nullopt;
    return SecretText(wxString::FromUTF8(*typed));
}

std::unique_ptr<ProgressReport> ScriptedConversation::BeginProgress(const wxString& title, const wxString& message)
{
    // A progress box is no modal box: the window's watch does not see it either.
    seen.push_back(Line("progress", title, message));
    return std::make_unique<ScriptedProgress>(seen);
}

bool RecordingView::WasTold(const std::string& line) const
{
    return std::find(told.begin(), told.end(), line) != told.end();
}
