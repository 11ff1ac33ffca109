#include "ui/MainFrame.h"

#include "monitor/CSCNotifier.h"
#include "monitor/ReaderEvents.h"
#include "platform/AccessibleNames.h"
#include "platform/AccessibleTabs.h"
#include "platform/CloseRequests.h"
#include "platform/InstallLayout.h"
#include "platform/NotebookTabs.h"
#include "platform/StartupPhases.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/BusyLoop.h"
#include "ui/ChangePasswordPage.h"
#include "ui/ContentPage.h"
#include "ui/InformationPage.h"
#include "ui/ModalBoxWatch.h"
#include "ui/OperationScope.h"
#include "ui/Pictures.h"
#include "ui/ResetTokenPage.h"
#include "ui/SpecificDataPage.h"
#include "ui/UnlockPasswordPage.h"
#include "ui/WindowFit.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <thread>

const wxWindowID MainFrame::ID_PANEL1 = wxNewId();
const wxWindowID MainFrame::ID_STATICBITMAP1 = wxNewId();
const wxWindowID MainFrame::ID_NOTEBOOK1 = wxNewId();

namespace {

// The blue of the logo's cards: on a dark theme the light logo stands in a frame of it, a card of
// the program's own, rather than a light slab cut out of the dark window. On a light theme the
// logo's paper fades into the window's background, as it was drawn to.
const wxColour kLogoFrameOnDark(0x2B, 0x56, 0x87);
// The window's first client size, where the screen has room for it.
const wxSize kFirstClientSize(835, 470);

// A panel that holds a picture, nothing to act on: the keyboard passes it by. (A panel without a
// child that takes the keyboard takes it itself.)
class PicturePanel : public wxPanel {
public:
    PicturePanel(wxWindow* parent, wxWindowID id, const wxSize& size, const wxString& name)
        : wxPanel(parent, id, wxDefaultPosition, size, wxTAB_TRAVERSAL, name)
    {
        m_container.DisableSelfFocus();
    }
};

// The window's own request to empty the PIN fields, handled once the event in hand is done.
wxDEFINE_EVENT(EVT_CLEAR_PIN_FIELDS, wxCommandEvent);

bool ProgressBoxShown()
{
    return std::any_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), [](wxWindow* window) {
        auto* box = dynamic_cast<wxGenericProgressDialog*>(window);
        return box && box->IsShown();
    });
}

} // namespace

MainFrame::MainFrame(const wxString& title, const wxSize& size, bool keepResetPage)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size,
              wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCAPTION |
                  wxCLIP_CHILDREN,
              "frame")
{
    NoteStartupPhase("frame");
    SelectLanguage();
    NoteStartupPhase("interface language");
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    wxSize first = kFirstClientSize;
    first.DecTo(WorkAreaClientSize(*this));
    SetClientSize(first);

    pageShelf = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "pageShelf");
    pageShelf->Hide();
    auto* grid = new wxFlexGridSizer(1, 2, 0, 0);
    BuildLogoPanel();
    grid->Add(logoPanel, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kWindowBorder);
    NoteStartupPhase("logo panel");

    notebook = new wxNotebook(this, ID_NOTEBOOK1, wxDefaultPosition, kNotebookSize, wxNB_TOP, "ID_NOTEBOOK1");
    notebook->AddPage(information = new InformationPage(*this, notebook), _("Information"));
    NoteStartupPhase("Information page");
    notebook->AddPage(changePassword = new ChangePasswordPage(*this, notebook), _("Change Password"));
    NoteStartupPhase("Change Password page");
    notebook->AddPage(unlockPassword = new UnlockPasswordPage(*this, notebook), _("Unlock Password"));
    NoteStartupPhase("Unlock Password page");
    notebook->AddPage(content = new ContentPage(*this, notebook), _("Content"));
    NoteStartupPhase("Content page");
    // The pages kept aside (the card-specific page, and Reset Token but for the administrator) are
    // built once the window has been drawn, or as soon as a token is shown (BuildKeptPages).
    if (keepResetPage) {
        notebook->AddPage(resetToken = new ResetTokenPage(*this, notebook), _("Reset Token"));
        NoteStartupPhase("Reset Token page");
    }
    grid->Add(notebook, 1, wxALL | wxEXPAND, kWindowBorder);

    SetSizer(grid);

    WireEvents();
    LoadPictures();
    NoteStartupPhase("pictures");

    FitToPages();
    grid->SetSizeHints(this);
    Centre();
    // Every page laid out at its size now: the toolkit sizes the pages when the window first
    // shows, before their own layout, and would find no room for their boxes.
    for (NotebookPage* page : Pages())
        page->SetSize(PageRoom(*notebook));
    NoteStartupPhase("fit to the pages");

    content->BuildTreeImages();
    NoteStartupPhase("tree pictures");
    // The module's calls wait with the window kept going.
    busyLoop = std::make_unique<BusyLoop>();
    CardThread::Instance().SetWaiting(busyLoop.get(), std::this_thread::get_id());
    manager = std::make_unique<KeyrionManagerMain>(conversation, static_cast<TokenView&>(*this));
    NoteStartupPhase("token object");
    boxWatch = std::make_unique<ModalBoxWatch>([this] { manager->NoteBoxShown(); });
    closeRetry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseIfIdle(); });
    // The toolkit drops a close asked for while a progress box keeps the window disabled: it is
    // taken as asked, and the window closes once the operation has ended.
    HearCloseRequests(*this, [this] {
        if (ProgressBoxShown())
            Close();
    });
    changePassword->OfferSignaturePinKind();
    manager->cardPresent = false;
    RefreshTokenInfo();
    NoteStartupPhase("first refresh");
    information->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        if (!keptPagesAsked)
            CallAfter([this] { BuildKeptPages(); });
        keptPagesAsked = true;
    });
}

MainFrame::~MainFrame()
{
    // The content tree goes after this window's own parts, and tells of an edit it ends as it goes.
    content->StopHearingEdits();
    // The notebook's pages go with it below.
    TabsHiddenWhileRemoving tabsGone(*notebook, true);
    closeRetry.Stop();
    boxWatch.reset();
    if (notifier)
        notifier->Stop();
    notifier.reset();
    deferredEvents.clear();
    // The module's sessions ended as the window closed (see OnClose); a window that goes without
    // closing ends them here, waited for plainly. The card thread ends before the module goes.
    CardThread::Instance().Forget(busyLoop.get());
    manager.reset();
    // The previous locale comes back with the window's going.
    locale.reset();
}

bool MainFrame::Show(bool show)
{
    const bool changed = wxFrame::Show(show);
    // Left to itself, the toolkit gives the keyboard to the first window that takes it; it takes
    // a focus asked for only once the window shows.
    if (show && !shownBefore) {
        shownBefore = true;
        information->ReaderChoice()->SetFocus();
    }
    return changed;
}

OperationScope::OperationScope(MainFrame& frame) : frame(frame)
{
    ++frame.operationDepth;
}

OperationScope::~OperationScope()
{
    // A program that is ending handles no more events of its readers.
    if (--frame.operationDepth == 0 && !CardThread::Instance().Ending())
        frame.HandleDeferredEvents();
}

bool MainFrame::DeferWhileBusy(const wxCommandEvent& event)
{
    if (operationDepth == 0)
        return false;
    deferredEvents.push_back(event);
    // The card the operation acts on may be leaving: it must not act on whatever comes instead.
    const wxString& chosenReader = information->ChosenReader();
    if (!chosenReader.empty() && event.GetString() == chosenReader && event.GetEventType() != EVT_READER_ADDED)
        manager->NoteCardEventHeld();
    return true;
}

// Handles the held events oldest first. A handler that opens its own OperationScope brings the
// depth back to 0 at its end and so calls this again; `handlingDeferred` turns that inner call
// away, and the outer loop goes on with whatever has joined the queue. Without it events would be
// handled out of order, one inside another.
void MainFrame::HandleDeferredEvents()
{
    // Each event handled here is an operation of its own; events it defers join the queue.
    if (handlingDeferred)
        return;
    handlingDeferred = true;
    while (!deferredEvents.empty()) {
        // Copied out before the pop, which destroys the queued one. It is also off the queue
        // before its handler runs, so it cannot be handled twice.
        wxCommandEvent event = deferredEvents.front();
        deferredEvents.pop_front();
        // Sent through the event table like a fresh event, so the bindings of WireEvents choose
        // the handler by type.
        GetEventHandler()->ProcessEvent(event);
    }
    handlingDeferred = false;
}

// Takes ownership; a notifier held before is deleted.
void MainFrame::SetNotifier(CSCNotifier* readerNotifier)
{
    notifier.reset(readerNotifier);
}

// Starts an orderly end while work may be going on: new module calls are barred first, then open
// boxes are told to cancel, and CloseIfIdle keeps trying until the stack has unwound. Barring the
// calls first means that an operation continuing after its box is cancelled cannot start another.
void MainFrame::CloseWhenIdle()
{
    // The module call under way is let to end; none after it starts.
    CardThread::Instance().EndOperations();
    boxWatch->CancelBoxes();
    CloseIfIdle();
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // Closed by the user while the card works: the window goes once the call under way has ended,
    // and the operation takes no further step. Asked again meanwhile, the program ends at once.
    if (event.CanVeto() && operationDepth > 0) {
        event.Veto();
        CardThread::Instance().AskToEnd();
        CloseWhenIdle();
        return;
    }
    EndModuleSessions();
    event.Skip();
}

void MainFrame::EndModuleSessions()
{
    // The last call, waited for as every other: the window stays alive meanwhile, and a module that
    // does not answer is left after its grace (or at once, when asked to end again).
    OperationScope operation(*this);
    CardThread::Instance().EndOperations();
    const CardThread::Undoing last;
    manager->FinaliseModule();
}

// Closes the window if nothing of it is in use, otherwise ends the innermost box and tries again a
// little later. With two boxes open, one pass ends the inner one, a later pass the outer one, and
// a pass after that finds the main loop alone and closes.
void MainFrame::CloseIfIdle()
{
    // The window may go only from the main loop itself: a handler still on the stack (an operation,
    // a box's loop, a progress box yielding) would come back to a window that no longer exists.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    // The conditions cover different cases: the depth an operation on the stack, the watch an open
    // box, the loop comparison any other nested loop, and IsYielding a yield within the main loop
    // itself. `active` is tested for null before it is used.
    const bool idle = operationDepth == 0 && !boxWatch->AnyOpen() && active && active == wxTheApp->GetMainLoop() &&
                      !active->IsYielding();
    if (!idle) {
        // The boxes end one after the other, each once the one above it has gone.
        boxWatch->EndInnermost();
        constexpr int kRetryMilliseconds = 50;
        // One shot per failed try: each pass that is not idle sets the next one, and a successful
        // close sets none.
        closeRetry.StartOnce(kRetryMilliseconds);
        return;
    }
    // Forced, so OnClose cannot veto it.
    Close(true);
}

void MainFrame::BuildLogoPanel()
{
    logoPanel = new PicturePanel(this, ID_PANEL1, wxSize(40, 400), "ID_PANEL1");
    if (wxSystemSettings::GetAppearance().IsDark())
        logoPanel->SetBackgroundColour(kLogoFrameOnDark);
    // The picture comes with the others (LoadPictures); the theme's "missing image" only stands in
    // when it cannot be read, since looking up the icon theme costs start-up time and memory.
    logo = new wxStaticBitmap(logoPanel, ID_STATICBITMAP1, wxNullBitmap, wxDefaultPosition, wxSize(200, 590),
                              wxSIMPLE_BORDER, "ID_STATICBITMAP1");
    SetAccessibleName(*logo, _("Tavro Manager"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kWindowBorder);
    logoPanel->SetSizer(sizer);
    sizer->SetSizeHints(logoPanel);
}

void MainFrame::WireEvents()
{
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnPageChanged, this, ID_NOTEBOOK1);
    Bind(EVT_CLEAR_PIN_FIELDS, &MainFrame::OnClearPinFields, this);
}

// Posts a request instead of clearing at once, so a handler can ask for it while it still uses the
// fields. The event is copied on posting, so the temporary may go.
void MainFrame::ClearPinFieldsLater()
{
    GetEventHandler()->AddPendingEvent(wxCommandEvent(EVT_CLEAR_PIN_FIELDS, 0));
}

void MainFrame::OnClearPinFields(wxCommandEvent&)
{
    ClearPinFields();
}

void MainFrame::LoadPictures()
{
    const wxBitmapBundle logoPicture = LoadPictureBundle(kLogoFileName);
    logo->SetBitmap(logoPicture.IsOk() ? logoPicture
                                       : wxBitmapBundle(wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER)));
    content->LoadPictures();
    if (resetToken)
        resetToken->LoadPicture();
}

void MainFrame::BuildKeptPages()
{
    if (!resetToken) {
        resetToken = new ResetTokenPage(*this, pageShelf);
        resetToken->LoadPicture();
        resetToken->ResetButton()->Enable(manager->cardPresent);
        LayOutAside(*resetToken);
    }
    if (!specificData) {
        specificData = new SpecificDataPage(*this, pageShelf);
        LayOutAside(*specificData);
    }
}

void MainFrame::LayOutAside(NotebookPage& page)
{
    // As the fit and the first layout left the pages taken out of the notebook.
    page.Hide();
    for (const auto& [sentence, whole] : page.Sentences())
        WrapInto(*sentence, fittedPageWidth);
    page.FitInside();
    page.SetSize(PageRoom(*notebook));
}

// Finds a page by the text on its tab, so translated titles must be passed through the same
// translation as at AddPage. It stops at the first match; false means that no tab has that title,
// or that the removal failed.
bool MainFrame::RemovePageByTitle(const wxString& title)
{
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) != title)
            continue;
        return ShelvePage(i);
    }
    return false;
}

// Takes the tab away but keeps the page and its controls alive, unlike DeletePage. If the removal
// fails, the page stays where it was.
bool MainFrame::ShelvePage(size_t index)
{
    // Fetched before the removal, after which the index no longer leads to this page.
    wxWindow* page = notebook->GetPage(index);
    // Works for as long as it lives, so it has to be a named local and last until the return.
    const TabsHiddenWhileRemoving quietly(*notebook);
    if (!notebook->RemovePage(index))
        return false;
    // Kept, hidden, on a shelf of the window's: a page left among the notebook's children without a
    // tab confuses the toolkit (and screen readers asking for its tab).
    page->Hide();
    page->Reparent(pageShelf);
    return true;
}

void MainFrame::PutPageBack(wxWindow* page, const wxString& title)
{
    // The toolkit keeps a page's size as the least the notebook may have.
    page->SetSize(PageRoom(*notebook));
    page->Reparent(notebook);
    // A hidden page would get no tab.
    page->Show();
    notebook->AddPage(page, title);
    // The toolkit shows a reparented window only when idle, and a page not shown has no tab to
    // measure: shown now.
    page->OnInternalIdle();
    FitToPages();
}


std::vector<NotebookPage*> MainFrame::Pages() const
{
    std::vector<NotebookPage*> pages;
    for (NotebookPage* page : std::initializer_list<NotebookPage*>{information, changePassword, unlockPassword, content,
                                                                   resetToken, specificData}) {
        if (page)
            pages.push_back(page);
    }
    return pages;
}
