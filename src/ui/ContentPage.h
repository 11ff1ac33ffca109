// The Content page: the tree of the token's certificates and keys, the picture buttons that act on
// them and "Create certificate request...". Its handlers live in the files of their families
// (ContentTree.cpp, ObjectEditingHandlers.cpp, ObjectExportHandlers.cpp and the dialogs' files).
#pragma once

#include "token/ContentPlan.h"
#include "ui/NotebookPage.h"

#include <wx/dataview.h>

#include <vector>

class ObjectTree;
class TreeClientData;
class wxBitmapButton;
class wxButton;
struct CertificateEntry;

class ContentPage : public NotebookPage {
public:
    ContentPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL5, ID_TREECTRL1, ID_BUTTON12, ID_BUTTON10, ID_BUTTON11, ID_BUTTON1, ID_BUTTON8,
        ID_BUTTON6, ID_BUTTON5, ID_BUTTON13;

    // Object kinds of the tree's items; kNoObject for an item without data or no selection.
    static constexpr int kNoObject = 256;

    ObjectTree* Tree() const { return tree; }
    // The buttons' pictures, and the tree's.
    void LoadPictures();
    void BuildTreeImages();
    // The window goes: an edit the tree ends as it goes reaches nothing.
    void StopHearingEdits();

    // Enables the buttons from the token state and the selected item (see MainFrame::UpdateContentButtons).
    void UpdateButtons(int kind, bool readOnly, bool withPrivateKey, bool keySigns);
    // No token: every button that would reach one goes off.
    void DisableButtons();

    // The tree built from the token object's plan, emptied, and emptied and drawn.
    void ShowContent(const std::vector<ContentItem>& plan);
    void ForgetContent();
    void EmptyTree();

    // The certificate table's entry shown by `item`, nullptr when none.
    CertificateEntry* CertificateShownBy(const wxDataViewItem& item) const;
    // The tree's items that stand for table entries: each certificate's, by its position in the
    // certificate table, and the "Third-party certificates" folder once made.
    struct ContentTreeItems {
        std::vector<wxDataViewItem> certificates;
        wxDataViewItem folder;
    };
    const ContentTreeItems& TreeItems() const { return treeItems; }

private:
    wxBitmapButton* AddPictureButton(wxWindowID id, const wxString& name, const wxString& tip);
    void BindEvents();

    void OnTreeSelChanged(wxDataViewEvent& event);
    void OnTreeContextMenu(wxDataViewEvent& event);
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

    // The plan's items under the root, one item of `kind` for table entry `index` under `parent`
    // (`withChildren`: the plan puts items under it), and the bookkeeping forgotten (the tree was
    // emptied).
    void BuildContentTree(const std::vector<ContentItem>& plan);
    wxDataViewItem AddContentItem(int kind, size_t index, const wxDataViewItem& parent, bool withChildren);
    void ForgetTreeItems();

    // The data of an item, nullptr for an item without.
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

    ObjectTree* tree = nullptr;
    wxBitmapButton* viewCertificateButton = nullptr;
    wxBitmapButton* editLabelButton = nullptr;
    wxBitmapButton* saveObjectButton = nullptr;
    wxBitmapButton* createKeypairButton = nullptr;
    wxBitmapButton* importCertificateButton = nullptr;
    wxBitmapButton* deleteObjectButton = nullptr;
    wxBitmapButton* showPrivateButton = nullptr;
    wxButton* certificateRequestButton = nullptr;
    ContentTreeItems treeItems;
};
