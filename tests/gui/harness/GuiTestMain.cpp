// Test entry point for everything that needs the toolkit: starts wx on the display (Xvfb in the
// suite), routes library logs to stderr, turns wx asserts into test failures and intercepts every
// modal dialog. Listing the tests needs no display.
#include "DialogExpectations.h"
#include "ProgressBoxes.h"

#include "app/KeyrionManagerApp.h"
#include "app/Language.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

    // The window's language comes from a configuration of the test's own, never the machine's: one
    // without a language key gives English; tests that need another point this variable elsewhere.
    const std::string english = (std::filesystem::temp_directory_path() / "tavro-test-english.conf").string();
    std::ofstream(english) << "[Configuration]\n";
    setenv(kMiddlewareConfigVariable, english.c_str(), 1);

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
    ProgressBoxes::Install();

    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
