// The application: single-instance guard, command line, installation check, main window.
#pragma once

#include <wx/app.h>
#include <wx/filefn.h>

#include <memory>

class wxSingleInstanceChecker;
class TerminationSignals;

// The start-up switches -a/--admin and -u/--unlock (the latter only without the former).
struct StartupSwitches {
    bool adminMode = false;
    bool unlockPinMode = false;
};
// Errors get the parser's own usage text on stderr; the switches found are returned regardless.
StartupSwitches ParseStartupSwitches(int argc, wxChar** argv);
class MainFrame;

class KeyrionManagerApp : public wxApp {
public:
    KeyrionManagerApp();
    ~KeyrionManagerApp() override;

    bool OnInit() override;
    int OnExit() override;
    // Every dialog reaches assistive technologies as a dialog: GTK shows the toolkit's as frames.
    int FilterEvent(wxEvent& event) override;

    // -a keeps the Reset Token page in the window's notebook (the administrator's start); -u is
    // accepted and recorded, and nothing acts on it.
    bool adminMode = false;
    bool unlockPinMode = false;

    const wxPathList& SearchPath() const { return searchPath; }

private:
    bool AnotherInstanceRuns();
    bool CheckInstallation();
    MainFrame* CreateMainFrame();

    std::unique_ptr<wxSingleInstanceChecker> instanceChecker;
    std::unique_ptr<TerminationSignals> terminationSignals;
    wxPathList searchPath;
};

wxDECLARE_APP(KeyrionManagerApp);
