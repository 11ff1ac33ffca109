/*
 * Turns asserts, modal dialogs and failed test checks into one shared count, which the benchmarks
 * turn into their exit status.
 */
#include "Guards.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <cstdio>

int unexpectedEvents = 0;

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ++unexpectedEvents;
    // The temporary UTF-8 buffers live until the call ends, so their pointers stay valid while
    // printing.
    std::fprintf(stderr, "wx assert at %s:%d in %s: %s %s\n", file.utf8_str().data(), line, func.utf8_str().data(),
                 cond.utf8_str().data(), msg.utf8_str().data());
}

int DialogGuard::Enter(wxDialog* dialog)
{
    ++unexpectedEvents;
    wxString text = dialog->GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
        text += ": " + box->GetMessage();
    std::fprintf(stderr, "unexpected dialog: %s\n", text.utf8_str().data());
    // Anything but wxID_NONE keeps the dialog from being shown; ShowModal returns this value
    // instead.
    return wxID_CANCEL;
}

void FailureCounter::OnTestPartResult(const testing::TestPartResult& result)
{
    if (result.failed())
        ++unexpectedEvents;
}
