/*
 * Answers modal dialogs from a queue of announcements, so a test runs without anyone at the
 * screen. The Expect functions append an entry to `pending`, made of a description and a check;
 * the hook passes an opening dialog to Answer, which takes the front entry and runs its check.
 * What the check returns becomes the result of the dialog's ShowModal, except wxID_NONE, which
 * lets the real modal loop run. Dialogs must therefore be announced before they open and in the
 * order they open. The one instance is shared by the whole process, so VerifyAllShown has to empty
 * the queue between tests.
 */
#include "DialogExpectations.h"

#include "FileChooserWidgets.h"
#include "Pump.h"

#include "token/SecretText.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

namespace {

class InterceptingHook : public wxModalDialogHook {
protected:
    // A value other than wxID_NONE makes ShowModal return it at once, without the dialog being
    // shown; wxID_NONE makes ShowModal go on as usual.
    int Enter(wxDialog* dialog) override { return DialogExpectations::Instance().Answer(dialog); }
    void Exit(wxDialog*) override {}
};

wxString IconName(long style)
{
    // Only the icon bits count, so wxOK | wxICON_ERROR gives "error" just as wxICON_ERROR does.
    // Two icon bits together match no single case and give "mixed".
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
        // Labels may sit in nested panels, so the search goes down through all descendants. Each
        // label ends in a line break: labels "A" and "B" give "A\nB\n", and an expected prompt
        // that spans both must contain that break.
        text += PromptText(child);
    }
    return text;
}

wxString Describe(wxDialog* dialog)
{
    if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog))
        return wxString::Format("file dialog \"%s\" %s", chooser->GetMessage(), chooser->GetWildcard());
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
    // wx keeps a pointer to the registered hook, so the hook must outlive this call; hence static.
    static InterceptingHook hook;
    hook.Register();
}

void DialogExpectations::ExpectMessage(const wxString& message, const wxString& caption, long icon, int answer,
                                       std::function<void()> whileShown)
{
    const wxString description =
        wxString::Format("message box [%s] \"%s\" icon=%s", caption, message, IconName(icon));
    // The check runs long after this function has returned, so the lambda captures its arguments
    // by copy.
    pending.push_back({description, [=](wxDialog* dialog) {
                           auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
                           if (!box) {
                               ADD_FAILURE() << "expected " << description << ", got " << Describe(dialog);
                               // The casts to int give the lambda one return type: the wxID_*
                               // names are enumerators, while `answer` is an int.
                               return int(wxID_CANCEL);
                           }
                           // A mismatch is recorded as a failure but does not stop the check, so
                           // the program under test still gets its answer and goes on.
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
                                         std::optional<wxString> value, std::function<void()> whileShown)
{
    const wxString description = wxString::Format("text entry [%s] \"%s\"", caption, prompt);
    pending.push_back({description, [=](wxDialog* dialog) {
                           auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
                           if (!entry) {
                               ADD_FAILURE() << "expected " << description << ", got " << Describe(dialog);
                               return int(wxID_CANCEL);
                           }
                           EXPECT_EQ(entry->GetTitle(), caption) << "caption of " << description;
                           // Contains rather than equality, because PromptText ends each label
                           // with a line break and gathers the dialog's other labels too.
                           EXPECT_TRUE(PromptText(entry).Contains(prompt))
                               << "prompt of " << description << ": " << PromptText(entry);
                           if (whileShown)
                               whileShown();
                           // Only std::nullopt cancels; an empty string is a value like another
                           // and is answered with OK.
                           if (!value)
                               return int(wxID_CANCEL);
                           // The dialog is never shown, so the value is put straight into it,
                           // where the caller reads it after ShowModal returns wxID_OK.
                           entry->SetValue(*value);
                           return int(wxID_OK);
                       }});
}

void DialogExpectations::ExpectTyping(const wxString& caption, const wxString& prompt, const char* typedUtf8)
{
    // The lambda keeps the bare pointer `typedUtf8` and reads it only once the modal loop runs,
    // which is why the caller's text must still exist then.
    ExpectModalRunOfKind(
        caption, [](wxDialog* dialog) { return dynamic_cast<wxTextEntryDialog*>(dialog) != nullptr; },
        [prompt, typedUtf8](wxDialog* dialog) {
            EXPECT_TRUE(PromptText(dialog).Contains(prompt)) << "prompt of [" << dialog->GetTitle() << "]";
            wxTextCtrl* field = nullptr;
            for (wxWindow* child : dialog->GetChildren()) {
                // The first text control among the dialog's direct children is taken; nested ones
                // are not searched.
                if (!field)
                    field = dynamic_cast<wxTextCtrl*>(child);
            }
            wxWindow* ok = dialog->FindWindow(wxID_OK);
            if (!field || !ok) {
                ADD_FAILURE() << "no field or no OK button in [" << dialog->GetTitle() << "]";
                // Returning leaves the dialog open; ActInModalLoop then reports that as well and
                // ends it with Cancel.
                return;
            }
            wxString typed = wxString::FromUTF8(typedUtf8);
            field->WriteText(typed);
            // Comes after WriteText, which still needs the text.
            OverwriteText(typed);
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(ok);
            // The click is handled before this call returns, so the dialog has had its chance to
            // close by the time ActInModalLoop looks at it again.
            ok->ProcessWindowEvent(click);
        });
}

void DialogExpectations::ExpectFileDialog(const wxString& message, const wxString& wildcard, long style,
                                          std::optional<wxString> path, std::function<void()> whileShown,
                                          int fileType)
{
    FileDialogAnswer answer;
    answer.path = path;
    answer.fileType = fileType;
    answer.beforeAnswer = std::move(whileShown);
    // `ok` is true by default, so a missing path has to clear it here to get Cancel. `start` and
    // `act` stay empty, and the check skips both.
    answer.ok = path.has_value();
    ExpectFileDialog(message, wildcard, style, std::move(answer));
}

void DialogExpectations::ExpectFileDialog(const wxString& message, const wxString& wildcard, long style,
                                          FileDialogAnswer answer)
{
    // The wxFD_* bits of a file dialog's style.
    constexpr long kFileDialogFlags = wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_NO_FOLLOW |
                                      wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR | wxFD_PREVIEW |
                                      wxFD_SHOW_HIDDEN;
    const wxString description = wxString::Format("file dialog \"%s\" %s", message, wildcard);
    // The steps follow a user's: the opening state is checked first, then `act` runs, then the
    // path is chosen, then `beforeAnswer` runs. The opening checks must precede `act`, which may
    // change the file type or the name.
    pending.push_back({description, [=](wxDialog* dialog) {
        auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
        if (!chooser) {
            ADD_FAILURE() << "expected " << description << ", got " << Describe(dialog);
            return int(wxID_CANCEL);
        }
        EXPECT_EQ(chooser->GetMessage(), message) << "message of " << description;
        EXPECT_EQ(chooser->GetWildcard(), wildcard) << "wildcard of " << description;
        // Both sides are masked because the window style also carries bits that are not wxFD_*
        // flags.
        EXPECT_EQ(chooser->GetWindowStyleFlag() & kFileDialogFlags, style & kFileDialogFlags)
            << "style of " << description;
        // The window name is not checked: GTK names every file dialog "filedialog".
        EXPECT_EQ(chooser->GetFilterIndex(), 0) << "file type first chosen in " << description;
        if (answer.start) {
            // The chooser may take its folder after a moment.
            PumpUntil([&] { return ChooserFolder(*chooser) == answer.start->folder; }, std::chrono::seconds(5));
            // The result of the wait is not used; comparing once more makes a time-out report both
            // folders.
            EXPECT_EQ(ChooserFolder(*chooser), answer.start->folder) << "folder " << description << " opens in";
            if (style & wxFD_SAVE) {
                EXPECT_EQ(ChooserName(*chooser), answer.start->name) << "name " << description << " suggests";
            }
        }
        if (answer.act)
            answer.act(*chooser);
        if (answer.path) {
            // With no path this whole block is skipped, so the name and type stay as `act` left
            // them.
            chooser->SetFilterIndex(answer.fileType);
            EXPECT_EQ(chooser->GetFilterIndex(), answer.fileType) << "file type of " << description;
            // GTK's chooser takes a new path asynchronously: it is chosen once the dialog reports it.
            // An open chooser still loading the folder it started in may drop a file chosen in
            // another: it is chosen again, as the user would click it again.
            bool taken = false;
            // Ten attempts of 500 ms each bound the wait to about five seconds; after that the
            // test fails, but the dialog is still answered.
            for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
                chooser->SetPath(*answer.path);
                taken = PumpUntil([&] { return chooser->GetPath() == *answer.path; }, std::chrono::milliseconds(500));
            }
            if (!taken)
                ADD_FAILURE() << description << " never took the path " << *answer.path << ", has "
                              << chooser->GetPath();
        }
        if (answer.beforeAnswer)
            answer.beforeAnswer();
        // `ok` does not depend on `path`: a path with `ok` false means a file is chosen and the
        // dialog then cancelled.
        return int(answer.ok ? wxID_OK : wxID_CANCEL);
    }});
}

// The common base of the typed templates in the header: they wrap the class test in `isKind`, as T
// is known only there. `whileShown` runs only after `isKind` has accepted the dialog, so the cast
// to T* inside it cannot give null.
void DialogExpectations::ExpectDialogOfKind(const wxString& title, std::function<bool(wxDialog*)> isKind,
                                            std::function<int(wxDialog*)> whileShown)
{
    const wxString description = wxString::Format("dialog [%s]", title);
    pending.push_back({description, [=](wxDialog* dialog) {
                           if (!isKind(dialog)) {
                               ADD_FAILURE() << "expected " << description << " of its own class, got "
                                             << Describe(dialog);
                               return int(wxID_CANCEL);
                           }
                           EXPECT_EQ(dialog->GetTitle(), title) << "title of " << description;
                           return whileShown(dialog);
                       }});
}

namespace {

// Runs the test's actions once the dialog's modal loop runs, then makes sure the loop ends.
void ActInModalLoop(wxDialog* dialog, const wxString& title, std::function<void(wxDialog*)> whileRunning,
                    int attemptsLeft)
{
    // The call was queued before ShowModal began its loop, so it may be delivered too early. It
    // then queues itself again with one attempt fewer; starting from 100, the dialog is looked at
    // up to 101 times before the test fails.
    if (!dialog->IsModal()) {
        if (attemptsLeft > 0)
            dialog->CallAfter([=] { ActInModalLoop(dialog, title, whileRunning, attemptsLeft - 1); });
        else
            ADD_FAILURE() << "dialog [" << title << "] never ran its modal loop";
        return;
    }
    whileRunning(dialog);
    // The dialog is used again here, so `whileRunning` may end the modal loop but must not delete
    // the dialog.
    if (dialog->IsModal()) {
        ADD_FAILURE() << "dialog [" << title << "] still open after the test's actions";
        dialog->EndModal(wxID_CANCEL);
    }
}

} // namespace

void DialogExpectations::ExpectModalRunOfKind(const wxString& title, std::function<bool(wxDialog*)> isKind,
                                              std::function<void(wxDialog*)> whileRunning)
{
    ExpectDialogOfKind(title, isKind, [title, whileRunning](wxDialog* dialog) {
        // Queued rather than called, because the hook runs before the modal loop exists; the loop
        // itself delivers the call.
        dialog->CallAfter([=] { ActInModalLoop(dialog, title, whileRunning, 100); });
        // wxID_NONE lets the dialog's own ShowModal go on.
        return int(wxID_NONE);
    });
}

void DialogExpectations::VerifyAllShown()
{
    for (const Expected& expected : pending)
        ADD_FAILURE() << "expected but never shown: " << expected.description;
    // The instance outlives the test, so leftovers would otherwise be matched against the next
    // test's dialogs.
    pending.clear();
}

int DialogExpectations::Answer(wxDialog* dialog)
{
    if (pending.empty()) {
        ADD_FAILURE() << "unexpected " << Describe(dialog);
        return wxID_CANCEL;
    }
    // The entry leaves the queue before its check runs. The check may open another dialog, which
    // comes back into Answer and must find the next entry at the front, or may announce more; the
    // local copy keeps the running closure alive meanwhile.
    Expected expected = std::move(pending.front());
    pending.pop_front();
    return expected.check(dialog);
}
