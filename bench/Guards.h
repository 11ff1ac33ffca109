// What the benchmark programs watch for: nothing may block a run or pass unnoticed.
#pragma once

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/string.h>

// Asserts, modal boxes and other surprises counted during a run; a benchmark with any fails.
extern int unexpectedEvents;

// The toolkit's assert handler: reports and counts.
void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg);

// Every modal box is unexpected: it is reported, counted and answered with Cancel at once.
class DialogGuard : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// Failures the window harness reports (a box with other text, one never shown) count as
// unexpected events.
class FailureCounter : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override;
};
