// Every modal box a test may see is announced beforehand with its exact text, caption and icon.
// An unannounced box fails the test at once and is answered with Cancel (nothing ever blocks); a
// box announced but never shown fails the test when it ends.
#pragma once

#include <wx/string.h>

#include <deque>
#include <functional>
#include <optional>

class wxDialog;
class wxFileDialog;

// How a file dialog opens, as the desktop's chooser shows it: its folder and, for a save, the name
// in its name field.
struct FileDialogStart {
    wxString folder;
    wxString name;
};

// What the user meets and does in a file dialog.
struct FileDialogAnswer {
    // How it must open; unchecked when none.
    std::optional<FileDialogStart> start;
    // What the user does in it first (picks a file type in its list, types a name).
    std::function<void(wxFileDialog&)> act;
    // Then chosen, its file type `fileType` first; none: the name and type as the dialog has them.
    std::optional<wxString> path;
    int fileType = 0;
    // Runs last, just before the answer.
    std::function<void()> beforeAnswer;
    // Then OK, else Cancel.
    bool ok = true;
};

class DialogExpectations {
public:
    static DialogExpectations& Instance();

    // Registers the hook that intercepts every modal dialog of the process.
    static void Install();

    // A message box (wxMessageBox / wxMessageDialog) with this text, caption and icon
    // (wxICON_ERROR, wxICON_INFORMATION, ...), answered with `answer` (wxID_OK, wxID_CANCEL, ...).
    // `whileShown` runs while the box is open, before it is answered (a real box runs an event loop
    // of its own meanwhile: pump from there to have events handled as they would be).
    void ExpectMessage(const wxString& message, const wxString& caption, long icon, int answer = wxID_OK,
                       std::function<void()> whileShown = {});

    // A text or password entry dialog with this caption whose prompt contains `prompt`; it is
    // answered with `value` and OK, or with Cancel when `value` is empty (std::nullopt).
    // `whileShown` runs while it is open, as for a message box.
    void ExpectTextEntry(const wxString& caption, const wxString& prompt, std::optional<wxString> value,
                         std::function<void()> whileShown = {});

    // A text or password entry dialog with this caption whose prompt contains `prompt`, whose own
    // modal loop runs: `typedUtf8` is typed into its field and OK pressed, as the user would (the
    // harness keeps no copy of the text; it must outlive the dialog).
    void ExpectTyping(const wxString& caption, const wxString& prompt, const char* typedUtf8);

    // A file dialog (wxFileDialog) with this message, wildcard and wxFD_* style, its first file type
    // chosen. With `path` it is answered with OK once the dialog reports `path` as chosen, the file
    // type `fileType` (an index of the wildcard's types) chosen first; with std::nullopt it is
    // cancelled. `whileShown` runs just before the answer.
    void ExpectFileDialog(const wxString& message, const wxString& wildcard, long style, std::optional<wxString> path,
                          std::function<void()> whileShown = {}, int fileType = 0);

    // A file dialog with this message, wildcard and wxFD_* style, its first file type chosen, met
    // and answered as `answer` says.
    void ExpectFileDialog(const wxString& message, const wxString& wildcard, long style, FileDialogAnswer answer);

    // A dialog of class T with this title, answered with what `whileShown` returns. No modal loop
    // runs: `whileShown` inspects the dialog and presses its buttons while the dialog counts as
    // shown, and nothing it does may wait for the dialog (it must not end the modal loop).
    template <typename T>
    void ExpectDialog(const wxString& title, std::function<int(T*)> whileShown)
    {
        ExpectDialogOfKind(
            title, [](wxDialog* dialog) { return dynamic_cast<T*>(dialog) != nullptr; },
            [whileShown](wxDialog* dialog) { return whileShown(dynamic_cast<T*>(dialog)); });
    }

    // A dialog of class T with this title whose own modal loop runs for real; `whileRunning` is
    // called from inside that loop and should end it (EndModal through one of its buttons). A dialog
    // still open afterwards fails the test and is ended with Cancel, so nothing ever blocks.
    template <typename T>
    void ExpectModalRun(const wxString& title, std::function<void(T*)> whileRunning)
    {
        ExpectModalRunOfKind(
            title, [](wxDialog* dialog) { return dynamic_cast<T*>(dialog) != nullptr; },
            [whileRunning](wxDialog* dialog) { whileRunning(dynamic_cast<T*>(dialog)); });
    }

    // Fails the current test for every announced box that was not shown, then forgets them.
    void VerifyAllShown();
    bool AllShown() const { return pending.empty(); }

    // Called by the hook.
    int Answer(wxDialog* dialog);

private:
    void ExpectDialogOfKind(const wxString& title, std::function<bool(wxDialog*)> isKind,
                            std::function<int(wxDialog*)> whileShown);
    void ExpectModalRunOfKind(const wxString& title, std::function<bool(wxDialog*)> isKind,
                              std::function<void(wxDialog*)> whileRunning);

    struct Expected {
        wxString description;
        std::function<int(wxDialog*)> check;
    };
    std::deque<Expected> pending;
};
