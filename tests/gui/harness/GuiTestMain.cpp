// Test entry point for everything that needs the toolkit: starts wx on the display (Xvfb in the
// suite), routes library logs to stderr, turns wx asserts into test failures and intercepts every
// modal dialog. Listing the tests needs no display.
#include "DialogExpectations.h"

#include "app/KeyrionManagerApp.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assert in " << func << ": " << cond << " " << msg;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // The program's own application object, so that start-up can be driven in-process.
    wxApp::SetInstance(new KeyrionManagerApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(FailOnAssert);
    // Start-up registers the image handlers before it builds the window.
    wxInitAllImageHandlers();
    DialogExpectations::Install();

    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
