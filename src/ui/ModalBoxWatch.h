// Every modal box and dialog of the program passes here when it opens and when it closes: the
// token object learns that the user had the chance to swap cards meanwhile, and the window knows
// which boxes are open, so that it can end them when the program is asked to close.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

class ModalBoxWatch : public wxModalDialogHook {
public:
    // `onOpen` runs whenever a box is about to be shown.
    explicit ModalBoxWatch(std::function<void()> onOpen);
    ~ModalBoxWatch() override;
    ModalBoxWatch(const ModalBoxWatch&) = delete;
    ModalBoxWatch& operator=(const ModalBoxWatch&) = delete;

    bool AnyOpen() const;
    // From now on every new box is answered with Cancel at once, without being shown; the innermost
    // open box is answered with Cancel.
    void CancelBoxes();
    // Answers the innermost open box with Cancel, unless it was answered already and is still closing.
    void EndInnermost();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Shown {
        wxWeakRef<wxDialog> dialog;
        bool ended = false;
    };
    // Forgets `dialog` and every box that has gone.
    void Forget(wxDialog* dialog);

    std::function<void()> onOpen;
    std::vector<Shown> open;
    bool cancelling = false;
};

// Ends `dialog`'s modal loop with `code`, unless the loop was ended already: a dialog whose handler
// runs an operation may have been answered with Cancel meanwhile (the program was asked to close
// while the card worked), and its loop ends with that answer.
void EndModalUnlessEnded(wxDialog& dialog, int code);
