#include "ui/ModalBoxWatch.h"

#include "platform/NativeDialogs.h"

#include <algorithm>

ModalBoxWatch::ModalBoxWatch(std::function<void()> onOpen) : onOpen(std::move(onOpen))
{
    Register();
}

ModalBoxWatch::~ModalBoxWatch()
{
    Unregister();
}

int ModalBoxWatch::Enter(wxDialog* dialog)
{
    if (cancelling)
        return wxID_CANCEL;
    onOpen();
    Forget(nullptr);
    // A box that another hook answers is never shown and never exits: its reference clears itself
    // when the box goes.
    open.push_back({dialog, false});
    return wxID_NONE;
}

void ModalBoxWatch::Exit(wxDialog* dialog)
{
    Forget(dialog);
}

bool ModalBoxWatch::AnyOpen() const
{
    return std::any_of(open.begin(), open.end(), [](const Shown& shown) { return shown.dialog.get(); });
}

void ModalBoxWatch::Forget(wxDialog* dialog)
{
    open.erase(std::remove_if(open.begin(), open.end(),
                              [dialog](const Shown& shown) { return !shown.dialog || shown.dialog.get() == dialog; }),
               open.end());
}

void ModalBoxWatch::CancelBoxes()
{
    cancelling = true;
    EndInnermost();
}

void ModalBoxWatch::EndInnermost()
{
    Forget(nullptr);
    if (open.empty() || open.back().ended)
        return;
    // One at a time: a box's loop ends properly only once the boxes opened above it have ended.
    Shown& innermost = open.back();
    innermost.ended = true;
    if (innermost.dialog->IsModal())
        innermost.dialog->EndModal(wxID_CANCEL);
    else
        DismissNativeDialog(innermost.dialog->GetHandle());
}

void EndModalUnlessEnded(wxDialog& dialog, int code)
{
    if (dialog.IsModal())
        dialog.EndModal(code);
}
