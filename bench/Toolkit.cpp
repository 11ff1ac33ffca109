/*
 * Brings wxWidgets up by hand, without running its main loop.
 */
#include "Toolkit.h"

#include "Guards.h"
#include "app/KeyrionManagerApp.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

bool StartProgramToolkit(const char* bench, char* argv0)
{
    // Must precede wxEntryStart, which otherwise creates an application object itself.
    wxApp::SetInstance(new KeyrionManagerApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv0, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "%s: cannot start the toolkit (is DISPLAY set? run under xvfb-run)\n", bench);
        return false;
    }
    // SetActiveTarget hands back the previous target, which the caller must delete.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(ReportAssert);
    wxInitAllImageHandlers();
    return true;
}
