// The program's only top-level window: a logo on the left and a notebook whose pages carry every
// operation on the token.
#pragma once

#include "token/PinKind.h"
#include "token/TokenView.h"
#include "ui/BoxConversation.h"

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/dataview.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class BusyLoop;
class CSCNotifier;
class KeyrionManagerMain;
struct CertificateEntry;
class ModalBoxWatch;
class wxBitmapButton;
class wxChoice;
class wxComboBox;
class wxNotebook;
class wxPanel;
class wxStaticBitmap;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;
class ObjectTree;
class wxBookCtrlEvent;
class wxButton;
class wxLocale;
class TreeClientData;

// The window is the token object's view: it shows what the token object tells it.
class MainFrame : public wxFrame, private TokenView {
public:
    // `keepResetPage`: the administrator's start (-a) keeps the Reset Token page in the notebook.
    MainFrame(const wxString& title, const wxSize& size, bool keepResetPage = false);
    ~MainFrame() override;

    // The first showing puts the keyboard on the first control of the first page.
    bool Show(bool show = true) override;

    // Takes the first page whose tab text equals `title` out of the notebook without destroying
    // it; false when no tab has that title.
    bool RemovePageByTitle(const wxString& title);
    // Takes the page at `index` out of the notebook and keeps it, hidden, for later.
    bool ShelvePage(size_t index);
    // Puts a kept page back as the notebook's last page.
    void PutPageBack(wxWindow* page, const wxString& title);
    void BuildTreeImages();

    KeyrionManagerMain* Manager() const { return manager.get(); }
    // The locale of the interface language, null when the interface runs in English without one.
    wxLocale* Locale() const { return locale.get(); }
    // Takes ownership of the reader notifier; it is stopped when the window goes.
    void SetNotifier(CSCNotifier* readerNotifier);
    CSCNotifier* Notifier() const { return notifier.get(); }
    // Closes the window as the user would, as soon as nothing is in progress: open boxes and dialogs
    // are answered with Cancel, boxes shown from now on too, and the operation under way is let to
    // end before the window goes (a request to end the program: logout, Ctrl-C, kill).
    void CloseWhenIdle();

    // Information page and reader list.
    void RefreshTokenInfo();
    void ShowNoToken();
    void ClearPinFields();
    void RebuildReaderChoice();
    // Makes the reader at `index` (name order, the position of its slot) the chosen one and shows it.
    void SelectReaderItem(int index);
    // The reader whose token the window shows or waits for; empty when none is chosen.
    const wxString& ChosenReader() const { return chosenReader; }
    // The notifier last reported a usable card in this reader.
    bool ReaderHoldsCard(const wxString& readerName) const;
    // Reader and card events waiting for the operation in progress to end.
    size_t DeferredEventCount() const { return deferredEvents.size(); }
    // Removes every item of the content tree.
    void EmptyContentTree();
    // The certificate table's entry shown by `item` of the content tree, nullptr when none.
    CertificateEntry* CertificateShownBy(const wxDataViewItem& item) const;
    // The content tree's items that stand for table entries: each certificate's, by its position in
    // the certificate table, and the "Third-party certificates" folder once made.
    struct ContentTreeItems {
        std::vector<wxDataViewItem> certificates;
        wxDataViewItem folder;
    };
    const ContentTreeItems& TreeItems() const { return treeItems; }
    // The card-specific page: filled from the token object's buffer, emptied, and kept in the
    // notebook (as its last page) exactly while the connected token holds its data object.
    void LoadSpecificData(const unsigned char* buffer);
    void ClearSpecificData();
    void UpdateSpecificDataPage();
    // The card-specific page's title, the same in every language.
    static wxString SpecificDataTitle();
    ObjectTree* ContentTree() const { return contentTree; }

    // The PIN kind chooser of the Change Password page: user PIN, SO password and, when the module
    // has the vendor functions, the signature PIN.
    static constexpr int kSoPasswordIndex = 1;
    static constexpr int kSignaturePinIndex = 2;
    PinKind ChosenPinKind() const;
    // Adds the signature PIN to the chooser when the module offers it (once).
    void OfferSignaturePinKind();

    // Object kinds of the content tree's items; kNoObject for an item without data or no selection.
    static constexpr int kNoObject = 256;
    // Enables the Content page buttons and "Change", "Unlock", "Reset" from the token state and
    // the selected item; `withPrivateKey`: the tree shows the item's private key (the item itself,
    // or in its key pair folder or under its certificate); `keySigns`: the item's key is of a type
    // the card signs certificate requests with.
    void UpdateContentButtons(int kind, bool readOnly, bool withPrivateKey = false, bool keySigns = false);

    // Control names: every control is created with one of these identifiers and its name as
    // window name.
    static const wxWindowID ID_PANEL1, ID_STATICBITMAP1, ID_NOTEBOOK1;
    static const wxWindowID ID_PANEL4, ID_STATICTEXT13, ID_CHOICE1, ID_STATICTEXT14, ID_STATICTEXT22,
        ID_STATICTEXT23, ID_STATICTEXT24, ID_STATICTEXT25, ID_STATICTEXT26, ID_STATICTEXT27, ID_STATICTEXT28,
        ID_STATICTEXT29, ID_STATICTEXT30, ID_STATICTEXT31, ID_STATICTEXT32, ID_STATICTEXT33, ID_STATICTEXT4,
        ID_BUTTON2;
    static const wxWindowID ID_PANEL2, ID_COMBOBOX1, ID_STATICTEXT18, ID_STATICTEXT1, ID_TEXTCTRL1,
        ID_STATICTEXT20, ID_STATICTEXT2, ID_TEXTCTRL2, ID_STATICTEXT3, ID_TEXTCTRL3, ID_BUTTON7;
    static const wxWindowID ID_PANEL3, ID_COMBOBOX2, ID_STATICTEXT21, ID_STATICTEXT5, ID_TEXTCTRL4,
        ID_STATICTEXT34, ID_STATICTEXT12, ID_TEXTCTRL5, ID_STATICTEXT16, ID_TEXTCTRL12, ID_BUTTON9;
    static const wxWindowID ID_PANEL5, ID_TREECTRL1, ID_BUTTON12, ID_BUTTON10, ID_BUTTON11, ID_BUTTON1,
        ID_BUTTON8, ID_BUTTON6, ID_BUTTON5, ID_BUTTON13;
    static const wxWindowID ID_PANEL7, ID_STATICTEXT6, ID_TEXTCTRL6, ID_STATICTEXT7, ID_TEXTCTRL7,
        ID_STATICTEXT8, ID_TEXTCTRL8, ID_STATICTEXT9, ID_TEXTCTRL9, ID_STATICTEXT10, ID_TEXTCTRL10,
        ID_STATICTEXT11, ID_TEXTCTRL11, ID_STATICBITMAP2, ID_STATICTEXT19, ID_BUTTON4;
    static const wxWindowID ID_PANEL6, ID_STATICTEXT15, ID_RICHTEXTCTRL1, ID_STATICTEXT17, ID_RICHTEXTCTRL2,
        ID_STATICTEXT35, ID_RICHTEXTCTRL3, ID_STATICTEXT36, ID_RICHTEXTCTRL4;

private:
    // Chooses the interface language (before any labelled control exists).
    void SelectLanguage();

    // Marks a token operation (a handler and every box it shows) as running. Reader and card events
    // that arrive meanwhile (the boxes' event loops would run them nested, in the middle of the
    // operation) wait, and are handled in arrival order when the outermost operation ends.
    class OperationScope {
    public:
        explicit OperationScope(MainFrame& frame);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        MainFrame& frame;
    };
    // True when `event` was kept for later because an operation runs.
    bool DeferWhileBusy(const wxCommandEvent& event);
    void HandleDeferredEvents();
    // Closes the window once no operation, box or nested event loop is running; else tries later.
    void CloseIfIdle();
    // The window is closing: the module's sessions end while it still shows.
    void EndModuleSessions();

    void BuildLogoPanel(wxWindow* parent);
    wxPanel* BuildInformationPage();
    wxPanel* BuildChangePasswordPage();
    wxPanel* BuildUnlockPasswordPage();
    wxPanel* BuildContentPage();
    wxPanel* BuildResetTokenPage();
    wxPanel* BuildSpecificDataPage();
    wxBitmapButton* AddPictureButton(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& tip);
    void WireEvents();
    void LoadPictures();

    void OnClose(wxCloseEvent& event);
    void OnTreeContextMenu(wxDataViewEvent& event);
    void OnReaderSelected(wxCommandEvent& event);
    void OnCardInserted(wxCommandEvent& event);
    void OnCardRemoved(wxCommandEvent& event);
    void OnReaderAdded(wxCommandEvent& event);
    void OnReaderRemoved(wxCommandEvent& event);
    void OnClearPinFields(wxCommandEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnTreeSelChanged(wxDataViewEvent& event);
    void OnChangePin(wxCommandEvent& event);
    void OnUnlockPin(wxCommandEvent& event);
    void OnResetToken(wxCommandEvent& event);
    void OnShowPrivateObjects(wxCommandEvent& event);
    void OnEditLabel(wxCommandEvent& event);
    void OnTreeKeyDown(wxKeyEvent& event);
    void OnEndLabelEdit(wxDataViewEvent& event);
    void OnDeleteObject(wxCommandEvent& event);
    void OnViewCertificate(wxCommandEvent& event);
    void OnSaveObject(wxCommandEvent& event);
    void OnTreeItemActivated(wxDataViewEvent& event);
    void OnCreateKeypair(wxCommandEvent& event);
    void OnImportCertificate(wxCommandEvent& event);
    void OnCreateCertificateRequest(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);

    // What the token object tells the window.
    void SlotConnected(int index) override;
    void TokenInfoChanged() override;
    void ContentRead(const std::vector<ContentItem>& plan) override;
    void ContentForgotten() override;
    void TokenReinitialised() override;
    void ContentStateChanged() override;
    void ClearPinFieldsLater() override;

    // The content tree: the plan's items under the root, one item of `kind` for table entry `index`
    // under `parent` (`withChildren`: the plan puts items under it), and the bookkeeping forgotten
    // (the tree was emptied).
    void BuildContentTree(const std::vector<ContentItem>& plan);
    wxDataViewItem AddContentItem(int kind, size_t index, const wxDataViewItem& parent, bool withChildren);
    void ForgetTreeItems();

    // The data of a content tree item, nullptr for an item without.
    TreeClientData* ItemData(const wxDataViewItem& item) const;
    // Opens the label editor on `item` where a rename is allowed: a modifiable certificate, logged in.
    void RenameIfAllowed(const wxDataViewItem& item);
    // What the user chose to delete: nothing, the selected item's object (a key pair folder's two
    // keys), or a certificate with the keys the tree shows under it.
    enum class Deletion { Nothing, Object, WithKeys };
    // Asks what goes, naming it, before anything is deleted.
    Deletion AskWhatGoes(const wxDataViewItem& item, const TreeClientData& data) const;
    // Another certificate on the card that uses the keys shown under `certificate`; invalid when none.
    wxDataViewItem CertificateSharingKeys(const wxDataViewItem& certificate) const;
    // Deletion: a key pair folder's two keys, and the keys the tree shows under a certificate's
    // item (nothing else).
    void DestroyKeyPair(const wxDataViewItem& folder);
    void DestroyAssociatedObjects(const wxDataViewItem& certificate);
    // The item of the private key that belongs to `item`, invalid when the tree shows none.
    wxDataViewItem PrivateKeyItemFor(const wxDataViewItem& item) const;
    // The key of `item` (a key, a key pair, a certificate) is of a type the card signs requests with.
    bool KeySignsRequests(const wxDataViewItem& item) const;
    // The certificate dialog for the certificate shown by `item`, if any.
    void ShowCertificateInfo(const wxDataViewItem& item);
    // What activating `item` opens: a certificate's dialog or a public key's.
    void ShowItemDetails(const wxDataViewItem& item);
    // The label of a public key's pair, for the name its save suggests: the key's own, else its
    // certificate's, else its private key's; empty when none has one.
    wxString PairLabel(const wxDataViewItem& publicKey) const;

    // Registers a sentence that wraps onto more lines where the pages are narrower than it.
    wxStaticText* Wrappable(wxStaticText* sentence);
    // Sizes the notebook (and the window, never smaller than it is) to the pages it holds in the
    // interface language, the tabs side by side, the long sentences wrapped to the pages' width;
    // within the screen's work area, beyond which the tabs and the pages scroll.
    void FitToPages();
    // FitToPages only where the pages now need another size than at the last fit: a fit wraps
    // every sentence again and lays the whole window out.
    void FitWhenPagesChanged();
    // The largest of the minimum sizes of the notebook's pages.
    wxSize LargestPageNeed() const;
    // The largest client size whose window fits the display's work area.
    wxSize WorkAreaClientSize() const;
    // The largest notebook that fits the work area beside the logo.
    wxSize NotebookRoom();
    // Moves the window back inside the work area where it reaches past its edges.
    void KeepWithinWorkArea();
    // The room the notebook has for a page at its least.
    wxSize PageRoom() const;
    // Every page, in the notebook or kept aside.
    std::vector<wxWindow*> Pages() const;
    // Wraps the sentence (showing its whole text before) where its page would need more than
    // `pageWidth` for it.
    void WrapInto(wxStaticText& sentence, int pageWidth);

    // The no-token state after a refresh that found no token to show.
    void ShowNoTokenPresent();
    // Position of a reader in the reader list (name order), -1 when unknown.
    int ReaderPosition(const wxString& readerName) const;
    // Selects the chosen reader's item in the reader choice.
    void ShowChosenReader();
    // A new connection to the card in the chosen reader, if it holds one.
    void ReconnectChosenReader();

    // Logo and notebook, and the hidden panel that keeps the pages taken out of the notebook.
    wxPanel* pageShelf = nullptr;
    wxPanel* logoPanel = nullptr;
    wxStaticBitmap* logo = nullptr;
    wxNotebook* notebook = nullptr;
    // The sentences that wrap, with their whole texts.
    std::vector<std::pair<wxStaticText*, wxString>> longSentences;
    // LargestPageNeed() at the end of the last fit.
    wxSize fittedNeed;

    // Information page.
    wxPanel* informationPage = nullptr;
    wxChoice* readerChoice = nullptr;
    wxStaticText* labelValue = nullptr;
    wxStaticText* modelValue = nullptr;
    wxStaticText* appletValue = nullptr;
    wxStaticText* manufacturerValue = nullptr;
    wxStaticText* serialValue = nullptr;
    wxStaticText* freeMemoryCaption = nullptr;
    wxStaticText* freeMemoryValue = nullptr;
    wxStaticText* noCardText = nullptr;
    wxButton* aboutButton = nullptr;

    // Change Password page.
    wxPanel* changePasswordPage = nullptr;
    wxComboBox* pinKindChooser = nullptr;
    wxTextCtrl* currentPinEntry = nullptr;
    wxTextCtrl* newPinEntry = nullptr;
    wxTextCtrl* confirmPinEntry = nullptr;
    wxButton* changeButton = nullptr;

    // Unlock Password page.
    wxPanel* unlockPasswordPage = nullptr;
    // Which PIN the page unlocks, as a read-only text.
    wxTextCtrl* unlockKind = nullptr;
    wxTextCtrl* soPinEntry = nullptr;
    wxTextCtrl* unlockNewPinEntry = nullptr;
    wxTextCtrl* unlockConfirmPinEntry = nullptr;
    wxButton* unlockButton = nullptr;

    // Content page.
    wxPanel* contentPage = nullptr;
    ObjectTree* contentTree = nullptr;
    wxBitmapButton* viewCertificateButton = nullptr;
    wxBitmapButton* editLabelButton = nullptr;
    wxBitmapButton* saveObjectButton = nullptr;
    wxBitmapButton* createKeypairButton = nullptr;
    wxBitmapButton* importCertificateButton = nullptr;
    wxBitmapButton* deleteObjectButton = nullptr;
    wxBitmapButton* showPrivateButton = nullptr;
    wxButton* certificateRequestButton = nullptr;
    ContentTreeItems treeItems;

    // Reset Token page.
    wxPanel* resetTokenPage = nullptr;
    wxTextCtrl* resetSoPinEntry = nullptr;
    wxTextCtrl* resetLabelEntry = nullptr;
    wxTextCtrl* resetNewSoPinEntry = nullptr;
    wxTextCtrl* resetConfirmSoPinEntry = nullptr;
    wxTextCtrl* resetUserPinEntry = nullptr;
    wxTextCtrl* resetConfirmUserPinEntry = nullptr;
    wxStaticBitmap* warningBitmap = nullptr;
    wxButton* resetButton = nullptr;

    // Card-specific data page.
    wxPanel* specificDataPage = nullptr;
    wxStaticBoxSizer* specificDataBox = nullptr;
    wxStaticText* specificCaptions[4] = {};
    wxTextCtrl* specificTexts[4] = {};

    std::unique_ptr<wxLocale> locale;
    // The token operations' boxes; it outlives the token object.
    BoxConversation conversation;
    std::unique_ptr<KeyrionManagerMain> manager;
    std::unique_ptr<CSCNotifier> notifier;

    // Every reader the notifier reported, in name order, with true when a usable card is in it.
    std::map<wxString, bool> readerStates;
    // Readers are tied to the window's choice by name: positions move when readers come and go.
    wxString chosenReader;
    bool awaitingFirstCard = true;
    bool readerWasRemoved = false;

    bool shownBefore = false;
    int operationDepth = 0;
    bool handlingDeferred = false;
    std::deque<wxCommandEvent> deferredEvents;

    std::unique_ptr<ModalBoxWatch> boxWatch;
    std::unique_ptr<BusyLoop> busyLoop;
    wxTimer closeRetry;
};
