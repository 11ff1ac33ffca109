// Every modal box a test may see is announced beforehand with its exact text, caption and icon.
// An unannounced box fails the test at once and is answered with Cancel (nothing ever blocks); a
// box announced but never shown fails the test when it ends.
#pragma once

#include <wx/string.h>

#include <deque>
#include <functional>
#include <optional>

class wxDialog;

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
    void ExpectTextEntry(const wxString& caption, const wxString& prompt, std::optional<wxString> value);

    // Fails the current test for every announced box that was not shown, then forgets them.
    void VerifyAllShown();
    bool AllShown() const { return pending.empty(); }

    // Called by the hook.
    int Answer(wxDialog* dialog);

private:
    struct Expected {
        wxString description;
        std::function<int(wxDialog*)> check;
    };
    std::deque<Expected> pending;
};
