#include "app/KeyrionManagerApp.h"

#include "app/SearchPath.h"
#include "monitor/CSCNotifier.h"
#include "platform/AccessibleNames.h"
#include "platform/InstallLayout.h"
#include "platform/StartupPhases.h"
#include "platform/TerminationSignals.h"
#include "platform/UserFolders.h"
#include "token/CardThread.h"
#include "ui/MainFrame.h"

#include <wx/cmdline.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

KeyrionManagerApp::KeyrionManagerApp() = default;

KeyrionManagerApp::~KeyrionManagerApp() = default;

int KeyrionManagerApp::FilterEvent(wxEvent& event)
{
    // A language-level cast: the toolkit's own cast macro converts to the target type before it
    // checks, which is undefined for every window that is not a dialog.
    if (event.GetEventType() == wxEVT_CREATE)
        if (auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject()))
            ShowAsDialog(*dialog);
    return Event_Skip;
}

bool KeyrionManagerApp::OnInit()
{
    NoteStartupPhase("toolkit");
    // No library diagnostic is ever shown to the user.
    wxLog::EnableLogging(false);

    if (AnotherInstanceRuns())
        return false;

    const StartupSwitches switches = ParseStartupSwitches(argc, argv);
    adminMode = switches.adminMode;
    unlockPinMode = switches.unlockPinMode;

    if (!CheckInstallation()) {
        wxMessageBox(_("Some files are missing. Application can't start"), _("Tavro Manager - Error"),
                     wxOK | wxICON_ERROR);
        return false;
    }

    wxInitAllImageHandlers();
    NoteStartupPhase("installation check");
    MainFrame* frame = CreateMainFrame();
    auto* notifier = new CSCNotifier(frame);
    frame->SetNotifier(notifier);
    notifier->Start();
    NoteStartupPhase("reader notifier");

    // Every size the icon file holds (16 to 256 px): the desktop takes the one it needs, twice as
    // large on a screen scaled by two.
    if (wxFileExists(kIconPath)) {
        const wxIconBundle icons(kIconPath, wxBITMAP_TYPE_ICO);
        if (!icons.IsEmpty())
            frame->SetIcons(icons);
    }
    NoteStartupPhase("icons");

    terminationSignals.reset();
    terminationSignals = std::make_unique<TerminationSignals>([this] {
        // Heard at once, even while a module call keeps the window waiting for it; a second one
        // ends the program without waiting for the module any longer.
        CardThread::Instance().AskToEnd();
        CallAfter([this] {
            if (auto* window = dynamic_cast<MainFrame*>(GetTopWindow()))
                window->CloseWhenIdle();
        });
    });
    return true;
}

bool KeyrionManagerApp::AnotherInstanceRuns()
{
    // One instance per user: the lock lives in the user's runtime or state folder. Where neither
    // can be named or made, the program runs without the check.
    const std::filesystem::path folder = PrepareInstanceLockFolder(GetAppName().utf8_string());
    if (folder.empty())
        return false;
    instanceChecker = std::make_unique<wxSingleInstanceChecker>();
    return instanceChecker->Create(wxString::Format("%s-%s", GetAppName(), wxGetUserId()),
                                   wxString::FromUTF8(folder.string())) &&
           instanceChecker->IsAnotherRunning();
}

int KeyrionManagerApp::OnExit()
{
    terminationSignals.reset();
    return wxApp::OnExit();
}

StartupSwitches ParseStartupSwitches(int count, wxChar** values)
{
    static const wxCmdLineEntryDesc switches[] = {
        {wxCMD_LINE_SWITCH, "a", "admin", "Admin mode", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "u", "unlock", "Unlock PIN mode", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    wxCmdLineParser parser(switches, count, values);
    parser.Parse(true);
    StartupSwitches found;
    found.adminMode = parser.Found("a");
    found.unlockPinMode = !found.adminMode && parser.Found("u");
    return found;
}

bool KeyrionManagerApp::CheckInstallation()
{
    const std::vector<wxString> bases(std::begin(kProductBases), std::end(kProductBases));
    searchPath = BuildSearchPath(bases, wxPathOnly(wxStandardPaths::Get().GetExecutablePath()));
    return FindRequiredFile(searchPath, kLogoFileName) && FindRequiredFile(searchPath, kModuleFileName);
}

MainFrame* KeyrionManagerApp::CreateMainFrame()
{
    auto* frame = new MainFrame(_("Tavro Manager"), wxSize(835, 470), adminMode);
    frame->Show();
    NoteStartupPhase("shown");
    SetTopWindow(frame);
    return frame;
}
