// The program's only top-level window: a logo on the left and a notebook of pages, each a class of
// its own (InformationPage, ChangePasswordPage, UnlockPasswordPage, ContentPage, ResetTokenPage,
// SpecificDataPage) that carries its operations on the token; the window holds and fits them.
#pragma once

#include "token/TokenView.h"
#include "ui/BoxConversation.h"

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <deque>
#include <memory>
#include <vector>

class BusyLoop;
class ChangePasswordPage;
class ContentPage;
class CSCNotifier;
class InformationPage;
class KeyrionManagerMain;
class ModalBoxWatch;
class NotebookPage;
class ResetTokenPage;
class SpecificDataPage;
class UnlockPasswordPage;
class wxBookCtrlEvent;
class wxLocale;
class wxNotebook;
class wxPanel;
class wxStaticBitmap;

// The window is the token object's view: it shows what the token object tells it.
class MainFrame : public wxFrame, private TokenView {
public:
    // `keepResetPage`: the administrator's start (-a) keeps the Reset Token page in the notebook.
    MainFrame(const wxString& title, const wxSize& size, bool keepResetPage = false);
    ~MainFrame() override;

    // The first showing puts the keyboard on the first control of the first page.
    bool Show(bool show = true) override;
    // Takes the first page whose tab text equals `title` out of the notebook and keeps it, hidden,
    // for later; false when no tab has that title.
    bool RemovePageByTitle(const wxString& title);

    KeyrionManagerMain* Manager() const { return manager.get(); }
    // The interface language's locale, null when the interface runs in English without one.
    wxLocale* Locale() const { return locale.get(); }
    // Takes ownership of the reader notifier; it is stopped when the window goes.
    void SetNotifier(CSCNotifier* readerNotifier);
    CSCNotifier* Notifier() const { return notifier.get(); }
    // Closes the window as the user would, as soon as nothing is in progress: open boxes and dialogs
    // are answered with Cancel, boxes shown from now on too, and the operation under way is let to
    // end before the window goes (a request to end the program: logout, Ctrl-C, kill).
    void CloseWhenIdle();

    // The token's information shown, or the no-token state; every page's PIN fields emptied.
    void RefreshTokenInfo();
    void ClearPinFields();
    // True when a reader or card `event` was kept for later because an operation runs.
    bool DeferWhileBusy(const wxCommandEvent& event);
    // Reader and card events waiting for the operation in progress to end.
    size_t DeferredEventCount() const { return deferredEvents.size(); }
    // Keeps the card-specific page in the notebook (last) exactly while the token holds its data.
    void UpdateSpecificDataPage();

    // Enables the Content page buttons and "Change", "Unlock", "Reset" from the token state and
    // the selected item; `withPrivateKey`: the tree shows the item's private key (the item, or in
    // its key pair or under its certificate); `keySigns`: the card signs requests with its key.
    void UpdateContentButtons(int kind, bool readOnly, bool withPrivateKey = false, bool keySigns = false);
    InformationPage& Information() const { return *information; }
    ContentPage& Content() const { return *content; }

    static const wxWindowID ID_PANEL1, ID_STATICBITMAP1, ID_NOTEBOOK1;

private:
    friend class OperationScope;
    // Chooses the interface language (before any labelled control exists).
    void SelectLanguage();
    void BuildLogoPanel();
    void WireEvents();
    void LoadPictures();
    // The pages kept aside, built out of the notebook and laid out as the last fit left them.
    void BuildKeptPages();
    void LayOutAside(NotebookPage& page);
    void HandleDeferredEvents();
    bool ShelvePage(size_t index);
    // Puts a kept page back as the notebook's last page.
    void PutPageBack(wxWindow* page, const wxString& title);
    // Closes the window once no operation, box or nested event loop is running; else tries later.
    void CloseIfIdle();
    // The window is closing: the module's sessions end while it still shows.
    void EndModuleSessions();
    void OnClose(wxCloseEvent& event);
    void OnClearPinFields(wxCommandEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    // What the token object tells the window.
    void SlotConnected(int index) override;
    void TokenInfoChanged() override;
    void ContentRead(const std::vector<ContentItem>& plan) override;
    void ContentForgotten() override;
    void TokenReinitialised() override;
    void ContentStateChanged() override;
    void ClearPinFieldsLater() override;

    // The notebook (and the window, never smaller than it is) sized to the pages it holds in the
    // interface language, the tabs side by side, the long sentences wrapped to the pages' width;
    // within the screen's work area, beyond which the tabs and the pages scroll (WindowFit.cpp).
    void FitToPages();
    // FitToPages only where the pages need another size than at the last fit (a fit is costly).
    void FitWhenPagesChanged();
    // Every page, in the notebook or kept aside.
    std::vector<NotebookPage*> Pages() const;
    // The no-token state; after a refresh that found no token to show, with nothing to act on.
    void ShowNoToken();
    void ShowNoTokenPresent();

    // Logo and notebook, and the hidden panel that keeps the pages taken out of the notebook.
    wxPanel* pageShelf = nullptr;
    wxPanel* logoPanel = nullptr;
    wxStaticBitmap* logo = nullptr;
    wxNotebook* notebook = nullptr;
    // LargestPageNeed() and the width the sentences wrap to, at the end of the last fit.
    wxSize fittedNeed;
    int fittedPageWidth = 0;
    bool keptPagesAsked = false;

    InformationPage* information = nullptr;
    ChangePasswordPage* changePassword = nullptr;
    UnlockPasswordPage* unlockPassword = nullptr;
    ContentPage* content = nullptr;
    ResetTokenPage* resetToken = nullptr;
    SpecificDataPage* specificData = nullptr;

    std::unique_ptr<wxLocale> locale;
    // The token operations' boxes; it outlives the token object.
    BoxConversation conversation;
    std::unique_ptr<KeyrionManagerMain> manager;
    std::unique_ptr<CSCNotifier> notifier;

    bool shownBefore = false;
    int operationDepth = 0;
    bool handlingDeferred = false;
    std::deque<wxCommandEvent> deferredEvents;

    std::unique_ptr<ModalBoxWatch> boxWatch;
    std::unique_ptr<BusyLoop> busyLoop;
    wxTimer closeRetry;
};
