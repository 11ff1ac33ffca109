#include "DialogExpectations.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

namespace {

class InterceptingHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override { return DialogExpectations::Instance().Answer(dialog); }
    void Exit(wxDialog*) override {}
};

wxString IconName(long style)
{
    switch (style & wxICON_MASK) {
    case wxICON_ERROR: return "error";
    case wxICON_INFORMATION: return "information";
    case wxICON_WARNING: return "warning";
    case wxICON_QUESTION: return "question";
    case 0: return "none";
    default: return "mixed";
    }
}

// The text of a dialog's static prompts, for reporting and matching.
wxString PromptText(wxWindow* window)
{
    wxString text;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            text += label->GetLabel() + "\n";
        text += PromptText(child);
    }
    return text;
}

wxString Describe(wxDialog* dialog)
{
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        return wxString::Format("message box [%s] \"%s\" icon=%s", box->GetTitle(), box->GetMessage(),
                                IconName(box->GetMessageDialogStyle()));
    return wxString::Format("dialog [%s] \"%s\"", dialog->GetTitle(), PromptText(dialog));
}

} // namespace

DialogExpectations& DialogExpectations::Instance()
{
    static DialogExpectations instance;
    return instance;
}

void DialogExpectations::Install()
{
    static InterceptingHook hook;
    hook.Register();
}

void DialogExpectations::ExpectMessage(const wxString& message, const wxString& caption, long icon, int answer,
                                       std::function<void()> whileShown)
{
    const wxString description =
        wxString::Format("message box [%s] \"%s\" icon=%s", caption, message, IconName(icon));
    pending.push_back({description, [=](wxDialog* dialog) {
                           auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
                           if (!box) {
                               ADD_FAILURE() << "expected " << description << ", got " << Describe(dialog);
                               return int(wxID_CANCEL);
                           }
                           EXPECT_EQ(box->GetMessage(), message) << "text of " << description;
                           EXPECT_EQ(box->GetTitle(), caption) << "caption of " << description;
                           EXPECT_EQ(IconName(box->GetMessageDialogStyle()), IconName(icon))
                               << "icon of " << description;
                           if (whileShown)
                               whileShown();
                           return answer;
                       }});
}

void DialogExpectations::ExpectTextEntry(const wxString& caption, const wxString& prompt,
                                         std::optional<wxString> value)
{
    const wxString description = wxString::Format("text entry [%s] \"%s\"", caption, prompt);
    pending.push_back({description, [=](wxDialog* dialog) {
                           auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
                           if (!entry) {
                               ADD_FAILURE() << "expected " << description << ", got " << Describe(dialog);
                               return int(wxID_CANCEL);
                           }
                           EXPECT_EQ(entry->GetTitle(), caption) << "caption of " << description;
                           EXPECT_TRUE(PromptText(entry).Contains(prompt))
                               << "prompt of " << description << ": " << PromptText(entry);
                           if (!value)
                               return int(wxID_CANCEL);
                           entry->SetValue(*value);
                           return int(wxID_OK);
                       }});
}

void DialogExpectations::VerifyAllShown()
{
    for (const Expected& expected : pending)
        ADD_FAILURE() << "expected but never shown: " << expected.description;
    pending.clear();
}

int DialogExpectations::Answer(wxDialog* dialog)
{
    if (pending.empty()) {
        ADD_FAILURE() << "unexpected " << Describe(dialog);
        return wxID_CANCEL;
    }
    Expected expected = std::move(pending.front());
    pending.pop_front();
    return expected.check(dialog);
}
