#include "ui/MainFrame.h"

#include "monitor/CSCNotifier.h"
#include "monitor/ReaderEvents.h"
#include "platform/AccessibleNames.h"
#include "platform/AccessibleTabs.h"
#include "platform/CloseRequests.h"
#include "platform/InstallLayout.h"
#include "platform/NotebookTabs.h"
#include "platform/ToolkitButtons.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/BusyLoop.h"
#include "ui/ModalBoxWatch.h"
#include "ui/Mnemonics.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/gbsizer.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include "ui/ObjectTree.h"

#include <algorithm>
#include <thread>

const wxWindowID MainFrame::ID_PANEL1 = wxNewId();
const wxWindowID MainFrame::ID_STATICBITMAP1 = wxNewId();
const wxWindowID MainFrame::ID_NOTEBOOK1 = wxNewId();
const wxWindowID MainFrame::ID_PANEL4 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT13 = wxNewId();
const wxWindowID MainFrame::ID_CHOICE1 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT14 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT22 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT23 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT24 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT25 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT26 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT27 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT28 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT29 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT30 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT31 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT32 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT33 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT4 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON2 = wxNewId();
const wxWindowID MainFrame::ID_PANEL2 = wxNewId();
const wxWindowID MainFrame::ID_COMBOBOX1 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT18 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT1 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL1 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT20 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT2 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL2 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT3 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL3 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON7 = wxNewId();
const wxWindowID MainFrame::ID_PANEL3 = wxNewId();
const wxWindowID MainFrame::ID_COMBOBOX2 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT21 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT5 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL4 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT34 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT12 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL5 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT16 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL12 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON9 = wxNewId();
const wxWindowID MainFrame::ID_PANEL5 = wxNewId();
const wxWindowID MainFrame::ID_TREECTRL1 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON12 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON10 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON11 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON1 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON8 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON6 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON5 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON13 = wxNewId();
const wxWindowID MainFrame::ID_PANEL7 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT6 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL6 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT7 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL7 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT8 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL8 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT9 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL9 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT10 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL10 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT11 = wxNewId();
const wxWindowID MainFrame::ID_TEXTCTRL11 = wxNewId();
const wxWindowID MainFrame::ID_STATICBITMAP2 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT19 = wxNewId();
const wxWindowID MainFrame::ID_BUTTON4 = wxNewId();
const wxWindowID MainFrame::ID_PANEL6 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT15 = wxNewId();
const wxWindowID MainFrame::ID_RICHTEXTCTRL1 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT17 = wxNewId();
const wxWindowID MainFrame::ID_RICHTEXTCTRL2 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT35 = wxNewId();
const wxWindowID MainFrame::ID_RICHTEXTCTRL3 = wxNewId();
const wxWindowID MainFrame::ID_STATICTEXT36 = wxNewId();
const wxWindowID MainFrame::ID_RICHTEXTCTRL4 = wxNewId();

namespace {

constexpr int kBorder = 5;
constexpr int kSpecificBorder = 10;
const wxSize kPinEntrySize(250, 25);
constexpr int kTreeImageSize = 16;
const wxString kPlaceholder = "--------";
// The blue of the logo's cards: on a dark theme the light logo stands in a frame of it, a card of
// the program's own, rather than a light slab cut out of the dark window. On a light theme the
// logo's paper fades into the window's background, as it was drawn to.
const wxColour kLogoFrameOnDark(0x2B, 0x56, 0x87);


wxString PicturePath(const wxString& file)
{
    return wxString(kPictureFolder) + file;
}

// A picture of any known type, or an invalid bitmap when the file is missing or unreadable.
wxBitmap LoadPicture(const wxString& path)
{
    wxImage image;
    if (!image.LoadFile(path, wxBITMAP_TYPE_ANY))
        return wxBitmap();
    return wxBitmap(image);
}

// The picture and, where there is one, its drawing at twice the size (name@2x.ext) for screens
// scaled by two; empty when the picture itself cannot be read.
wxBitmapBundle LoadPictureBundle(const wxString& file)
{
    const wxBitmap normal = LoadPicture(PicturePath(file));
    if (!normal.IsOk())
        return {};
    const wxString stem = file.BeforeLast('.'), extension = file.AfterLast('.');
    const wxBitmap doubled = LoadPicture(PicturePath(stem + "@2x." + extension));
    if (!doubled.IsOk() || doubled.GetSize() != normal.GetSize() * 2)
        return wxBitmapBundle::FromBitmap(normal);
    return wxBitmapBundle::FromBitmaps(normal, doubled);
}

wxStaticText* AddText(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& label)
{
    return new wxStaticText(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, name);
}

wxTextCtrl* AddPasswordEntry(wxWindow* parent, wxWindowID id, const wxString& name, const wxSize& size)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, wxTE_PASSWORD,
                          wxDefaultValidator, name);
}

// A caption in the first column and the control it labels in the second.
void AddRow(wxGridBagSizer* grid, int row, wxStaticText* caption, wxWindow* control)
{
    SetLabelFor(*caption, *control);
    grid->Add(caption, wxGBPosition(row, 0), wxDefaultSpan, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    grid->Add(control, wxGBPosition(row, 1), wxDefaultSpan, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
}

// The notebook's size where every text fits (English); other languages may need more.
const wxSize kNotebookSize(550, 470);
// The window's first client size, where the screen has room for it.
const wxSize kFirstClientSize(835, 470);
// Pixels per step where a page scrolls.
constexpr int kScrollStep = 10;

// A notebook page: its controls scroll where the window is smaller than they need (a screen too
// small for the window), and a control that takes the keyboard scrolls into view.
wxScrolledWindow* NewPage(wxWindow* notebook, wxWindowID id, const char* name)
{
    auto* page = new wxScrolledWindow(notebook, id, wxDefaultPosition, wxDefaultSize,
                                      wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL, name);
    page->SetScrollRate(kScrollStep, kScrollStep);
    return page;
}

// A text across both columns.
void AddWideRow(wxGridBagSizer* grid, int row, wxWindow* control)
{
    grid->Add(control, wxGBPosition(row, 0), wxGBSpan(1, 2), wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
}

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
    SelectLanguage();
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    wxSize first = kFirstClientSize;
    first.DecTo(WorkAreaClientSize());
    SetClientSize(first);

    pageShelf = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "pageShelf");
    pageShelf->Hide();
    auto* grid = new wxFlexGridSizer(1, 2, 0, 0);
    BuildLogoPanel(this);
    grid->Add(logoPanel, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

    notebook = new wxNotebook(this, ID_NOTEBOOK1, wxDefaultPosition, kNotebookSize, wxNB_TOP, "ID_NOTEBOOK1");
    notebook->AddPage(BuildInformationPage(), _("Information"));
    notebook->AddPage(BuildChangePasswordPage(), _("Change Password"));
    notebook->AddPage(BuildUnlockPasswordPage(), _("Unlock Password"));
    notebook->AddPage(BuildContentPage(), _("Content"));
    notebook->AddPage(BuildResetTokenPage(), _("Reset Token"));
    notebook->AddPage(BuildSpecificDataPage(), SpecificDataTitle());
    grid->Add(notebook, 1, wxALL | wxEXPAND, kBorder);

    SetSizer(grid);

    WireEvents();
    LoadPictures();
    pinKindChooser->Append(_("SO Password"));

    if (!keepResetPage)
        RemovePageByTitle(_("Reset Token"));
    RemovePageByTitle(SpecificDataTitle());
    FitToPages();
    grid->SetSizeHints(this);
    Centre();
    // Every page laid out at its size now: the toolkit sizes the pages when the window first
    // shows, before their own layout, and would find no room for their boxes.
    for (wxWindow* page : Pages())
        page->SetSize(PageRoom());

    awaitingFirstCard = true;
    readerWasRemoved = false;
    BuildTreeImages();
    // The module's calls wait with the window kept going.
    busyLoop = std::make_unique<BusyLoop>();
    CardThread::Instance().SetWaiting(busyLoop.get(), std::this_thread::get_id());
    manager = std::make_unique<KeyrionManagerMain>(conversation, static_cast<TokenView&>(*this));
    boxWatch = std::make_unique<ModalBoxWatch>([this] { manager->NoteBoxShown(); });
    closeRetry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseIfIdle(); });
    // The toolkit drops a close asked for while a progress box keeps the window disabled: it is
    // taken as asked, and the window closes once the operation has ended.
    HearCloseRequests(*this, [this] {
        if (ProgressBoxShown())
            Close();
    });
    OfferSignaturePinKind();
    manager->cardPresent = false;
    RefreshTokenInfo();
}

MainFrame::~MainFrame()
{
    // The content tree goes after this window's own parts, and tells of an edit it ends as it goes.
    Unbind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &MainFrame::OnEndLabelEdit, this, ID_TREECTRL1);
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
    readerStates.clear();
}

bool MainFrame::Show(bool show)
{
    const bool changed = wxFrame::Show(show);
    // Left to itself, the toolkit gives the keyboard to the first window that takes it; it takes
    // a focus asked for only once the window shows.
    if (show && !shownBefore) {
        shownBefore = true;
        readerChoice->SetFocus();
    }
    return changed;
}

MainFrame::OperationScope::OperationScope(MainFrame& frame) : frame(frame)
{
    ++frame.operationDepth;
}

MainFrame::OperationScope::~OperationScope()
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
    if (!chosenReader.empty() && event.GetString() == chosenReader && event.GetEventType() != EVT_READER_ADDED)
        manager->NoteCardEventHeld();
    return true;
}

void MainFrame::HandleDeferredEvents()
{
    // Each event handled here is an operation of its own; events it defers join the queue.
    if (handlingDeferred)
        return;
    handlingDeferred = true;
    while (!deferredEvents.empty()) {
        wxCommandEvent event = deferredEvents.front();
        deferredEvents.pop_front();
        GetEventHandler()->ProcessEvent(event);
    }
    handlingDeferred = false;
}

void MainFrame::SetNotifier(CSCNotifier* readerNotifier)
{
    notifier.reset(readerNotifier);
}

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

void MainFrame::CloseIfIdle()
{
    // The window may go only from the main loop itself: a handler still on the stack (an operation,
    // a box's loop, a progress box yielding) would come back to a window that no longer exists.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    const bool idle = operationDepth == 0 && !boxWatch->AnyOpen() && active && active == wxTheApp->GetMainLoop() &&
                      !active->IsYielding();
    if (!idle) {
        // The boxes end one after the other, each once the one above it has gone.
        boxWatch->EndInnermost();
        constexpr int kRetryMilliseconds = 50;
        closeRetry.StartOnce(kRetryMilliseconds);
        return;
    }
    Close(true);
}

void MainFrame::BuildLogoPanel(wxWindow* parent)
{
    logoPanel = new PicturePanel(parent, ID_PANEL1, wxSize(40, 400), "ID_PANEL1");
    if (wxSystemSettings::GetAppearance().IsDark())
        logoPanel->SetBackgroundColour(kLogoFrameOnDark);
    // The picture comes with the others (LoadPictures); the theme's "missing image" only stands in
    // when it cannot be read, since looking up the icon theme costs start-up time and memory.
    logo = new wxStaticBitmap(logoPanel, ID_STATICBITMAP1, wxNullBitmap, wxDefaultPosition, wxSize(200, 590),
                              wxSIMPLE_BORDER, "ID_STATICBITMAP1");
    SetAccessibleName(*logo, _("Tavro Manager"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
    logoPanel->SetSizer(sizer);
    sizer->SetSizeHints(logoPanel);
}

wxPanel* MainFrame::BuildInformationPage()
{
    informationPage = NewPage(notebook, ID_PANEL4, "ID_PANEL4");
    auto* box = new wxStaticBoxSizer(wxVERTICAL, informationPage, _("Welcome to the Tavro Manager"));
    wxWindow* parent = box->GetStaticBox();

    wxStaticText* readerCaption = AddText(parent, ID_STATICTEXT13, "ID_STATICTEXT13", _("Choose the reader:"));
    box->Add(readerCaption, 0, wxALL, kBorder);
    readerChoice = new wxChoice(parent, ID_CHOICE1, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                wxDefaultValidator, "ID_CHOICE1");
    SetLabelFor(*readerCaption, *readerChoice);
    // At least 400 x 15; never lower than the control needs to show its text.
    readerChoice->SetMinSize(wxSize(400, std::max(15, readerChoice->GetBestSize().GetHeight())));
    readerChoice->Append(_("No Readers"));
    readerChoice->SetSelection(0);
    box->Add(readerChoice, 0, wxALL | wxEXPAND, kBorder);
    box->Add(AddText(parent, ID_STATICTEXT14, "ID_STATICTEXT14", _("Token Information:")), 0, wxALL, kBorder);

    auto* fields = new wxFlexGridSizer(2, 0, 0);
    fields->AddGrowableCol(1);
    auto addField = [&](wxWindowID captionId, const char* captionName, const wxString& caption, wxWindowID valueId,
                        const char* valueName, wxStaticText*& value, wxStaticText** captionOut = nullptr) {
        wxStaticText* captionText = AddText(parent, captionId, captionName, caption);
        value = AddText(parent, valueId, valueName, kPlaceholder);
        fields->Add(captionText, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
        fields->Add(value, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, kBorder);
        if (captionOut)
            *captionOut = captionText;
    };
    addField(ID_STATICTEXT22, "ID_STATICTEXT22", _("Label:"), ID_STATICTEXT23, "ID_STATICTEXT23", labelValue);
    addField(ID_STATICTEXT24, "ID_STATICTEXT24", _("Model:"), ID_STATICTEXT25, "ID_STATICTEXT25", modelValue);
    addField(ID_STATICTEXT26, "ID_STATICTEXT26", _("Applet:"), ID_STATICTEXT27, "ID_STATICTEXT27", appletValue);
    addField(ID_STATICTEXT28, "ID_STATICTEXT28", _("Manufacturer:"), ID_STATICTEXT29, "ID_STATICTEXT29",
             manufacturerValue);
    addField(ID_STATICTEXT30, "ID_STATICTEXT30", _("Serial number:"), ID_STATICTEXT31, "ID_STATICTEXT31", serialValue);
    addField(ID_STATICTEXT32, "ID_STATICTEXT32", _("Free Memory:"), ID_STATICTEXT33, "ID_STATICTEXT33",
             freeMemoryValue, &freeMemoryCaption);
    freeMemoryCaption->Hide();
    freeMemoryValue->Hide();
    box->Add(fields, 0, wxALL | wxEXPAND, kBorder);

    noCardText = AddText(parent, ID_STATICTEXT4, "ID_STATICTEXT4", _("No smart card detected"));
    box->Add(noCardText, 0, wxALL, kBorder);
    aboutButton = new wxButton(parent, ID_BUTTON2, _("About"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON2");
    box->Add(aboutButton, 0, wxALL, kBorder);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kBorder);
    informationPage->SetSizer(page);
    AssignMnemonics(*informationPage);
    return informationPage;
}

wxPanel* MainFrame::BuildChangePasswordPage()
{
    changePasswordPage = NewPage(notebook, ID_PANEL2, "ID_PANEL2");
    auto* box = new wxStaticBoxSizer(wxVERTICAL, changePasswordPage, _("Change Password"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);

    const wxString kinds[] = {_("User Password")};
    pinKindChooser = new wxComboBox(parent, ID_COMBOBOX1, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1, kinds,
                                    wxCB_READONLY, wxDefaultValidator, "ID_COMBOBOX1");
    pinKindChooser->SetSelection(0);
    AddWideRow(grid, 0, pinKindChooser);
    AddWideRow(grid, 1,
               Wrappable(AddText(parent, ID_STATICTEXT18, "ID_STATICTEXT18",
                                 _("Please insert your current password correctly otherwise it could be locked."))));
    currentPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL1, "ID_TEXTCTRL1", kPinEntrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT1, "ID_STATICTEXT1", _("Current password:")), currentPinEntry);
    AddWideRow(grid, 3,
               Wrappable(AddText(parent, ID_STATICTEXT20, "ID_STATICTEXT20", _("Insert the new password value."))));
    newPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL2, "ID_TEXTCTRL2", kPinEntrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT2, "ID_STATICTEXT2", _("New password:")), newPinEntry);
    confirmPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL3, "ID_TEXTCTRL3", kPinEntrySize);
    AddRow(grid, 5, AddText(parent, ID_STATICTEXT3, "ID_STATICTEXT3", _("Confirm new password:")), confirmPinEntry);
    changeButton = new wxButton(parent, ID_BUTTON7, _("Change"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON7");
    grid->Add(changeButton, wxGBPosition(6, 1), wxDefaultSpan, wxALL | wxALIGN_RIGHT, kBorder);

    box->Add(grid, 0, wxALL | wxEXPAND, kBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kBorder);
    changePasswordPage->SetSizer(page);
    AssignMnemonics(*changePasswordPage);
    return changePasswordPage;
}

wxPanel* MainFrame::BuildUnlockPasswordPage()
{
    unlockPasswordPage = NewPage(notebook, ID_PANEL3, "ID_PANEL3");
    auto* box = new wxStaticBoxSizer(wxVERTICAL, unlockPasswordPage, _("Unlock Password"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);

    // The page unlocks the user PIN only: which PIN it is shows as a text that cannot be changed, one
    // stop of the keyboard, on the background the theme gives what cannot be typed into.
    const wxString kind = _("User Password");
    unlockKind = new wxTextCtrl(parent, ID_COMBOBOX2, kind, wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                                wxDefaultValidator, "ID_COMBOBOX2");
    unlockKind->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // As wide as the password fields (a field, not a button), wider where the text needs it.
    const wxSize wholeText = unlockKind->GetSizeFromTextSize(unlockKind->GetTextExtent(kind).x);
    unlockKind->SetMinSize(wxSize(std::max(kPinEntrySize.x, wholeText.x), wholeText.y));
    SetAccessibleName(*unlockKind, kind);
    AddWideRow(grid, 0, unlockKind);
    AddWideRow(grid, 1,
               Wrappable(AddText(parent, ID_STATICTEXT21, "ID_STATICTEXT21",
                                 _("Please insert your current SO Password correctly otherwise it could be locked."))));
    soPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL4, "ID_TEXTCTRL4", kPinEntrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT5, "ID_STATICTEXT5", _("Current SO Password:")), soPinEntry);
    AddWideRow(grid, 3,
               Wrappable(AddText(parent, ID_STATICTEXT34, "ID_STATICTEXT34", _("Insert the new password value"))));
    unlockNewPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL5, "ID_TEXTCTRL5", kPinEntrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT12, "ID_STATICTEXT12", _("New password:")), unlockNewPinEntry);
    unlockConfirmPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL12, "ID_TEXTCTRL12", kPinEntrySize);
    AddRow(grid, 5, AddText(parent, ID_STATICTEXT16, "ID_STATICTEXT16", _("Confirm new password:")),
           unlockConfirmPinEntry);
    unlockButton = new wxButton(parent, ID_BUTTON9, _("Unlock"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON9");
    grid->Add(unlockButton, wxGBPosition(6, 1), wxDefaultSpan, wxALL | wxALIGN_RIGHT, kBorder);

    box->Add(grid, 0, wxALL | wxEXPAND, kBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(box, 1, wxALL | wxEXPAND, kBorder);
    unlockPasswordPage->SetSizer(page);
    AssignMnemonics(*unlockPasswordPage);
    return unlockPasswordPage;
}

wxBitmapButton* MainFrame::AddPictureButton(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& tip)
{
    // As large as its picture and the theme's border around it, whatever the theme and the
    // screen's scale: a fixed 64 x 64 would leave the picture less room than its size.
    auto* button = new wxBitmapButton(parent, id, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize,
                                      wxBU_AUTODRAW, wxDefaultValidator, name);
    FitButtonToPicture(*button);
    button->SetToolTip(tip);
    SetAccessibleName(*button, tip);
    return button;
}

wxPanel* MainFrame::BuildContentPage()
{
    contentPage = NewPage(notebook, ID_PANEL5, "ID_PANEL5");
    contentTree = new ObjectTree(contentPage, ID_TREECTRL1, wxSize(-1, 300), wxDV_ROW_LINES, "ID_TREECTRL1");
    // A card may hold thousands of objects.
    contentTree->UseUniformRows();
    SetAccessibleName(*contentTree, _("Content"));

    viewCertificateButton =
        AddPictureButton(contentPage, ID_BUTTON12, "ID_BUTTON12", _("View Certificate Information"));
    editLabelButton = AddPictureButton(contentPage, ID_BUTTON10, "ID_BUTTON10", _("Click to edit label"));
    saveObjectButton = AddPictureButton(contentPage, ID_BUTTON11, "ID_BUTTON11", _("Save Object"));
    createKeypairButton = AddPictureButton(contentPage, ID_BUTTON1, "ID_BUTTON1", _("Create keypair"));
    importCertificateButton = AddPictureButton(contentPage, ID_BUTTON8, "ID_BUTTON8", _("Import certificate"));
    deleteObjectButton = AddPictureButton(contentPage, ID_BUTTON6, "ID_BUTTON6", _("Delete object"));
    showPrivateButton = AddPictureButton(contentPage, ID_BUTTON5, "ID_BUTTON5", _("Show Private Objects"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow* button : {static_cast<wxWindow*>(viewCertificateButton), static_cast<wxWindow*>(editLabelButton),
                             static_cast<wxWindow*>(saveObjectButton), static_cast<wxWindow*>(createKeypairButton),
                             static_cast<wxWindow*>(importCertificateButton),
                             static_cast<wxWindow*>(deleteObjectButton)})
        buttons->Add(button, 0, wxALL, kBorder);
    buttons->AddStretchSpacer();
    buttons->Add(showPrivateButton, 0, wxALL, kBorder);
    // A row of its own below the pictures, whose text would not fit beside them; the two rows share
    // the room below the tree that the pictures had, so the page needs no more height.
    certificateRequestButton = new wxButton(contentPage, ID_BUTTON13, _("Create certificate request..."),
                                            wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON13");
    auto* textButtons = new wxBoxSizer(wxHORIZONTAL);
    textButtons->Add(certificateRequestButton, 0, wxLEFT | wxRIGHT, kBorder);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(contentTree, 2, wxALL | wxEXPAND, kBorder);
    page->Add(buttons, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, kBorder);
    page->Add(textButtons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, kBorder);
    contentPage->SetSizer(page);
    AssignMnemonics(*contentPage);
    return contentPage;
}

wxPanel* MainFrame::BuildResetTokenPage()
{
    resetTokenPage = NewPage(notebook, ID_PANEL7, "ID_PANEL7");
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* soRow = new wxGridBagSizer(0, 0);
    resetSoPinEntry = AddPasswordEntry(resetTokenPage, ID_TEXTCTRL6, "ID_TEXTCTRL6", wxDefaultSize);
    AddRow(soRow, 0, AddText(resetTokenPage, ID_STATICTEXT6, "ID_STATICTEXT6", _("SO Password *:")), resetSoPinEntry);
    page->Add(soRow, 0, wxALL, kBorder);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, resetTokenPage, _("Token Initialisation Values"));
    wxWindow* parent = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(0, 0);
    const wxSize entrySize(300, -1);
    resetLabelEntry = new wxTextCtrl(parent, ID_TEXTCTRL7, wxEmptyString, wxDefaultPosition, entrySize, 0,
                                     wxDefaultValidator, "ID_TEXTCTRL7");
    AddRow(grid, 0, AddText(parent, ID_STATICTEXT7, "ID_STATICTEXT7", _("Set Token Label *:")), resetLabelEntry);
    resetNewSoPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL8, "ID_TEXTCTRL8", entrySize);
    AddRow(grid, 1, AddText(parent, ID_STATICTEXT8, "ID_STATICTEXT8", _("Set new SO Password:")), resetNewSoPinEntry);
    resetConfirmSoPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL9, "ID_TEXTCTRL9", entrySize);
    AddRow(grid, 2, AddText(parent, ID_STATICTEXT9, "ID_STATICTEXT9", _("Confirm new SO Password:")),
           resetConfirmSoPinEntry);
    resetUserPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL10, "ID_TEXTCTRL10", entrySize);
    AddRow(grid, 3, AddText(parent, ID_STATICTEXT10, "ID_STATICTEXT10", _("Set new User Password:")),
           resetUserPinEntry);
    resetConfirmUserPinEntry = AddPasswordEntry(parent, ID_TEXTCTRL11, "ID_TEXTCTRL11", entrySize);
    AddRow(grid, 4, AddText(parent, ID_STATICTEXT11, "ID_STATICTEXT11", _("Confirm new User Password:")),
           resetConfirmUserPinEntry);
    box->Add(grid, 0, wxALL | wxEXPAND, kBorder);
    page->Add(box, 0, wxALL | wxEXPAND, kBorder);

    auto* warningRow = new wxBoxSizer(wxHORIZONTAL);
    warningBitmap = new wxStaticBitmap(resetTokenPage, ID_STATICBITMAP2, wxBitmapBundle(), wxDefaultPosition,
                                       wxSize(64, 64), wxSIMPLE_BORDER, "ID_STATICBITMAP2");
    warningRow->Add(warningBitmap, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    warningRow->Add(Wrappable(AddText(resetTokenPage, ID_STATICTEXT19, "ID_STATICTEXT19",
                                      _("Warning! This operation deletes all objects on the token.\nTo reset the "
                                        "token, please insert the SO Password and all the other Token reset "
                                        "values.\nNote: only the fields with * are mandatory."))),
                    1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    page->Add(warningRow, 0, wxALL | wxEXPAND, kBorder);

    resetButton = new wxButton(resetTokenPage, ID_BUTTON4, _("Reset"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON4");
    page->Add(resetButton, 0, wxALL | wxALIGN_RIGHT, kBorder);
    resetTokenPage->SetSizer(page);
    AssignMnemonics(*resetTokenPage);
    return resetTokenPage;
}

wxPanel* MainFrame::BuildSpecificDataPage()
{
    specificDataPage = NewPage(notebook, ID_PANEL6, "ID_PANEL6");
    specificDataBox = new wxStaticBoxSizer(wxVERTICAL, specificDataPage, _("Rotulo"));
    wxWindow* parent = specificDataBox->GetStaticBox();
    auto* grid = new wxFlexGridSizer(10, 1, 0, 0);

    const wxWindowID captionIds[4] = {ID_STATICTEXT15, ID_STATICTEXT17, ID_STATICTEXT35, ID_STATICTEXT36};
    const char* captionNames[4] = {"ID_STATICTEXT15", "ID_STATICTEXT17", "ID_STATICTEXT35", "ID_STATICTEXT36"};
    const wxWindowID textIds[4] = {ID_RICHTEXTCTRL1, ID_RICHTEXTCTRL2, ID_RICHTEXTCTRL3, ID_RICHTEXTCTRL4};
    const char* textNames[4] = {"ID_RICHTEXTCTRL1", "ID_RICHTEXTCTRL2", "ID_RICHTEXTCTRL3", "ID_RICHTEXTCTRL4"};
    for (int i = 0; i < 4; ++i) {
        specificCaptions[i] = new wxStaticText(parent, captionIds[i], wxEmptyString, wxDefaultPosition,
                                               wxSize(493, 19), 0, captionNames[i]);
        // Read-only, unwrapped rich-text boxes; scrolling follows the caret on its own here.
        specificTexts[i] = new wxTextCtrl(parent, textIds[i], wxEmptyString, wxDefaultPosition, wxSize(462, 84),
                                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH |
                                                  wxTE_DONTWRAP,
                                              wxDefaultValidator, textNames[i]);
        SetLabelFor(*specificCaptions[i], *specificTexts[i]);
        grid->Add(specificCaptions[i], 0, wxALL, kSpecificBorder);
        grid->Add(specificTexts[i], 0, wxALL, kSpecificBorder);
    }
    specificDataBox->Add(grid, 0, wxALL, kSpecificBorder);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(specificDataBox, 1, wxALL | wxEXPAND, kSpecificBorder);
    specificDataPage->SetSizer(page);
    return specificDataPage;
}

void MainFrame::WireEvents()
{
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_CHOICE, &MainFrame::OnReaderSelected, this, ID_CHOICE1);
    Bind(wxEVT_BUTTON, &MainFrame::OnAbout, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &MainFrame::OnChangePin, this, ID_BUTTON7);
    Bind(wxEVT_BUTTON, &MainFrame::OnUnlockPin, this, ID_BUTTON9);
    Bind(wxEVT_BUTTON, &MainFrame::OnResetToken, this, ID_BUTTON4);
    Bind(wxEVT_BUTTON, &MainFrame::OnShowPrivateObjects, this, ID_BUTTON5);
    Bind(wxEVT_BUTTON, &MainFrame::OnEditLabel, this, ID_BUTTON10);
    Bind(wxEVT_BUTTON, &MainFrame::OnDeleteObject, this, ID_BUTTON6);
    Bind(wxEVT_BUTTON, &MainFrame::OnViewCertificate, this, ID_BUTTON12);
    Bind(wxEVT_BUTTON, &MainFrame::OnSaveObject, this, ID_BUTTON11);
    Bind(wxEVT_BUTTON, &MainFrame::OnCreateKeypair, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &MainFrame::OnImportCertificate, this, ID_BUTTON8);
    Bind(wxEVT_BUTTON, &MainFrame::OnCreateCertificateRequest, this, ID_BUTTON13);
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnPageChanged, this, ID_NOTEBOOK1);
    // The content tree's events come up to the window after the tree's own handling; its keys do not.
    Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &MainFrame::OnTreeSelChanged, this, ID_TREECTRL1);
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &MainFrame::OnTreeContextMenu, this, ID_TREECTRL1);
    Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &MainFrame::OnTreeItemActivated, this, ID_TREECTRL1);
    Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &MainFrame::OnEndLabelEdit, this, ID_TREECTRL1);
    contentTree->Bind(wxEVT_KEY_DOWN, &MainFrame::OnTreeKeyDown, this);
    // The program's own events are matched for any source.
    Bind(EVT_CARD_INSERTED, &MainFrame::OnCardInserted, this);
    Bind(EVT_CARD_REMOVED, &MainFrame::OnCardRemoved, this);
    Bind(EVT_READER_ADDED, &MainFrame::OnReaderAdded, this);
    Bind(EVT_READER_REMOVED, &MainFrame::OnReaderRemoved, this);
    Bind(EVT_CLEAR_PIN_FIELDS, &MainFrame::OnClearPinFields, this);
}

void MainFrame::ClearPinFieldsLater()
{
    GetEventHandler()->AddPendingEvent(wxCommandEvent(EVT_CLEAR_PIN_FIELDS, 0));
}

void MainFrame::LoadPictures()
{
    const wxBitmapBundle logoPicture = LoadPictureBundle(kLogoFileName);
    logo->SetBitmap(logoPicture.IsOk() ? logoPicture
                                       : wxBitmapBundle(wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER)));
    const std::pair<wxBitmapButton*, const char*> buttonPictures[] = {
        {viewCertificateButton, "certificate.png"}, {saveObjectButton, "save.png"},
        {showPrivateButton, "showprivobj.png"}, {editLabelButton, "edit.png"},
        {deleteObjectButton, "trash.png"}, {createKeypairButton, "createkey.png"},
        {importCertificateButton, "importcertificate.png"},
    };
    for (const auto& [button, file] : buttonPictures) {
        const wxBitmapBundle picture = LoadPictureBundle(file);
        if (picture.IsOk())
            button->SetBitmapLabel(picture);
    }
    const wxBitmapBundle warning = LoadPictureBundle("warning.png");
    if (warning.IsOk())
        warningBitmap->SetBitmap(warning);
}

void MainFrame::BuildTreeImages()
{
    const char* files[] = {"folder.png", "key.png", "pubkey.png", "privkey.png", "cert.png", "certqual.png"};
    wxVector<wxBitmapBundle> images;
    for (const char* file : files) {
        wxBitmapBundle picture = LoadPictureBundle(file);
        // A missing picture keeps its place with a blank one, so that the indices stay right.
        if (!picture.IsOk() || picture.GetDefaultSize() != wxSize(kTreeImageSize, kTreeImageSize)) {
            wxImage blank(kTreeImageSize, kTreeImageSize);
            blank.InitAlpha();
            memset(blank.GetAlpha(), 0, kTreeImageSize * kTreeImageSize);
            picture = wxBitmapBundle::FromBitmap(wxBitmap(blank));
        }
        images.push_back(picture);
    }
    // Drawn at the screen's scale: twice the size where it is scaled by two.
    contentTree->SetPictures(std::vector<wxBitmapBundle>(images.begin(), images.end()));
}

bool MainFrame::RemovePageByTitle(const wxString& title)
{
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) != title)
            continue;
        return ShelvePage(i);
    }
    return false;
}

bool MainFrame::ShelvePage(size_t index)
{
    wxWindow* page = notebook->GetPage(index);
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
    page->SetSize(PageRoom());
    page->Reparent(notebook);
    // A hidden page would get no tab.
    page->Show();
    notebook->AddPage(page, title);
    // The toolkit shows a reparented window only when idle, and a page not shown has no tab to
    // measure: shown now.
    page->OnInternalIdle();
    FitToPages();
}

wxStaticText* MainFrame::Wrappable(wxStaticText* sentence)
{
    longSentences.push_back({sentence, sentence->GetLabel()});
    return sentence;
}

void MainFrame::FitToPages()
{
    // The sentences first take no room of their own: the other controls and the tabs decide the
    // width, never below the window's first size; the sentences then wrap into what is left.
    for (auto& [sentence, whole] : longSentences) {
        sentence->SetLabel(whole);
        sentence->SetMinSize(wxSize(1, -1));
    }
    // Never wider or taller than the screen's work area has room for: beyond it, the tabs and the
    // pages scroll.
    const wxSize room = NotebookRoom();
    const wxSize chrome = notebook->CalcSizeFromPage(wxSize(0, 0));
    const int width =
        std::min(room.x, std::max({kNotebookSize.x, TabStripWidth(*notebook), LargestPageNeed().x + chrome.x}));
    for (auto& [sentence, whole] : longSentences)
        WrapInto(*sentence, width - chrome.x);
    const int height = std::min(room.y, std::max(kNotebookSize.y, LargestPageNeed().y + chrome.y));
    notebook->SetMinSize(wxSize(width, height));

    // The window grows to what the pages need and never shrinks below it; the user's own larger
    // size stays.
    const wxSize needed = GetSizer()->GetMinSize();
    SetMinClientSize(needed);
    const wxSize client = GetClientSize();
    if (client.x < needed.x || client.y < needed.y) {
        SetClientSize(wxSize(std::max(client.x, needed.x), std::max(client.y, needed.y)));
        KeepWithinWorkArea();
    }
    Layout();
    // Each page scrolls over what its controls need now.
    for (wxWindow* page : Pages())
        page->FitInside();
    fittedNeed = LargestPageNeed();
}

wxSize MainFrame::WorkAreaClientSize() const
{
    // The desktop's panels excluded; the window's frame around its client area too.
    return wxDisplay(this).GetClientArea().GetSize() - (GetSize() - GetClientSize());
}

wxSize MainFrame::NotebookRoom()
{
    const wxSize client = WorkAreaClientSize();
    // On a screen lower than the logo, the logo's foot is cut off.
    const wxSize logoNeed = logoPanel->GetBestSize();
    logoPanel->SetMinSize(wxSize(logoNeed.x, std::min(logoNeed.y, client.y - 2 * kBorder)));
    // What the window holds beside the notebook: the logo, and the borders of both.
    notebook->SetMinSize(wxSize(0, 0));
    const wxSize beside = GetSizer()->CalcMin();
    return wxSize(client.x - beside.x, client.y - 2 * kBorder);
}

void MainFrame::KeepWithinWorkArea()
{
    // Grown, the window may reach past the work area's edge where it was placed for its old size.
    const wxRect area = wxDisplay(this).GetClientArea();
    const wxRect window = GetRect();
    const wxPoint inside(std::max(area.x, std::min(window.x, area.GetRight() + 1 - window.width)),
                         std::max(area.y, std::min(window.y, area.GetBottom() + 1 - window.height)));
    if (inside != window.GetPosition())
        Move(inside);
}

wxSize MainFrame::PageRoom() const
{
    return notebook->GetMinSize() - notebook->CalcSizeFromPage(wxSize(0, 0));
}

std::vector<wxWindow*> MainFrame::Pages() const
{
    std::vector<wxWindow*> pages;
    for (const wxWindowList* list : {&notebook->GetChildren(), &pageShelf->GetChildren()})
        pages.insert(pages.end(), list->begin(), list->end());
    return pages;
}

void MainFrame::FitWhenPagesChanged()
{
    if (LargestPageNeed() != fittedNeed)
        FitToPages();
}

wxSize MainFrame::LargestPageNeed() const
{
    wxSize largest;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        largest.IncTo(notebook->GetPage(i)->GetSizer()->GetMinSize());
    return largest;
}

void MainFrame::WrapInto(wxStaticText& sentence, int pageWidth)
{
    // Its page, in the notebook or on the shelf.
    wxWindow* page = &sentence;
    while (page->GetParent() != notebook && page->GetParent() != pageShelf)
        page = page->GetParent();
    // What its row needs beside it (borders, the box around it), seen with the sentence wider
    // than every other row of the page: the page's other controls may need more than `pageWidth`
    // (a window held to a small screen), and the sentence still wraps to `pageWidth`.
    sentence.SetMinSize(wxSize(1, -1));
    const int wider = page->GetSizer()->GetMinSize().x + 1;
    sentence.SetMinSize(wxSize(wider, -1));
    const int beside = page->GetSizer()->GetMinSize().x - wider;
    sentence.SetMinSize(wxDefaultSize);
    sentence.InvalidateBestSize();
    const int width = pageWidth - beside;
    if (sentence.GetBestSize().x > width)
        sentence.Wrap(std::max(1, width));
}

wxString MainFrame::SpecificDataTitle()
{
    return wxString::FromUTF8("Dados Espec\xC3\xAD"
                              "ficos");
}

void MainFrame::OnTreeContextMenu(wxDataViewEvent&)
{
    // The tree has no menu: a right click only selects.
}
