#include "ui/ContentPage.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitButtons.h"
#include "token/KeyrionManagerMain.h"
#include "ui/MainFrame.h"
#include "ui/Mnemonics.h"
#include "ui/ObjectTree.h"
#include "ui/PageParts.h"
#include "ui/Pictures.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <cstring>
#include <utility>

const wxWindowID ContentPage::ID_PANEL5 = wxNewId();
const wxWindowID ContentPage::ID_TREECTRL1 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON12 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON10 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON11 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON1 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON8 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON6 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON5 = wxNewId();
const wxWindowID ContentPage::ID_BUTTON13 = wxNewId();

namespace {

constexpr int kTreeImageSize = 16;

} // namespace

ContentPage::ContentPage(MainFrame& frame, wxWindow* notebook) : NotebookPage(frame, notebook, ID_PANEL5, "ID_PANEL5")
{
    tree = new ObjectTree(this, ID_TREECTRL1, wxSize(-1, 300), wxDV_ROW_LINES, "ID_TREECTRL1");
    // A card may hold thousands of objects.
    tree->UseUniformRows();
    SetAccessibleName(*tree, _("Content"));

    viewCertificateButton = AddPictureButton(ID_BUTTON12, "ID_BUTTON12", _("View Certificate Information"));
    editLabelButton = AddPictureButton(ID_BUTTON10, "ID_BUTTON10", _("Click to edit label"));
    saveObjectButton = AddPictureButton(ID_BUTTON11, "ID_BUTTON11", _("Save Object"));
    createKeypairButton = AddPictureButton(ID_BUTTON1, "ID_BUTTON1", _("Create keypair"));
    importCertificateButton = AddPictureButton(ID_BUTTON8, "ID_BUTTON8", _("Import certificate"));
    deleteObjectButton = AddPictureButton(ID_BUTTON6, "ID_BUTTON6", _("Delete object"));
    showPrivateButton = AddPictureButton(ID_BUTTON5, "ID_BUTTON5", _("Show Private Objects"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow* button : {static_cast<wxWindow*>(viewCertificateButton), static_cast<wxWindow*>(editLabelButton),
                             static_cast<wxWindow*>(saveObjectButton), static_cast<wxWindow*>(createKeypairButton),
                             static_cast<wxWindow*>(importCertificateButton),
                             static_cast<wxWindow*>(deleteObjectButton)})
        buttons->Add(button, 0, wxALL, kPageBorder);
    buttons->AddStretchSpacer();
    buttons->Add(showPrivateButton, 0, wxALL, kPageBorder);
    // A row of its own below the pictures, whose text would not fit beside them; the two rows share
    // the room below the tree that the pictures had, so the page needs no more height.
    certificateRequestButton = new wxButton(this, ID_BUTTON13, _("Create certificate request..."), wxDefaultPosition,
                                            wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON13");
    auto* textButtons = new wxBoxSizer(wxHORIZONTAL);
    textButtons->Add(certificateRequestButton, 0, wxLEFT | wxRIGHT, kPageBorder);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(tree, 2, wxALL | wxEXPAND, kPageBorder);
    page->Add(buttons, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, kPageBorder);
    page->Add(textButtons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, kPageBorder);
    SetSizer(page);
    AssignMnemonics(*this);
    BindEvents();
}

wxBitmapButton* ContentPage::AddPictureButton(wxWindowID id, const wxString& name, const wxString& tip)
{
    // As large as its picture and the theme's border around it, whatever the theme and the
    // screen's scale: a fixed 64 x 64 would leave the picture less room than its size.
    auto* button = new wxBitmapButton(this, id, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW,
                                      wxDefaultValidator, name);
    FitButtonToPicture(*button);
    button->SetToolTip(tip);
    SetAccessibleName(*button, tip);
    return button;
}

void ContentPage::BindEvents()
{
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnShowPrivateObjects, this, ID_BUTTON5);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnEditLabel, this, ID_BUTTON10);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnDeleteObject, this, ID_BUTTON6);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnViewCertificate, this, ID_BUTTON12);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnSaveObject, this, ID_BUTTON11);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnCreateKeypair, this, ID_BUTTON1);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnImportCertificate, this, ID_BUTTON8);
    frame.Bind(wxEVT_BUTTON, &ContentPage::OnCreateCertificateRequest, this, ID_BUTTON13);
    // The tree's events come up to the window after the tree's own handling; its keys do not.
    frame.Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &ContentPage::OnTreeSelChanged, this, ID_TREECTRL1);
    frame.Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &ContentPage::OnTreeContextMenu, this, ID_TREECTRL1);
    frame.Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &ContentPage::OnTreeItemActivated, this, ID_TREECTRL1);
    frame.Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &ContentPage::OnEndLabelEdit, this, ID_TREECTRL1);
    tree->Bind(wxEVT_KEY_DOWN, &ContentPage::OnTreeKeyDown, this);
}

void ContentPage::StopHearingEdits()
{
    frame.Unbind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &ContentPage::OnEndLabelEdit, this, ID_TREECTRL1);
}

void ContentPage::LoadPictures()
{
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
}

void ContentPage::BuildTreeImages()
{
    const char* files[] = {"folder.png", "key.png", "pubkey.png", "privkey.png", "cert.png", "certqual.png"};
    std::vector<wxBitmapBundle> images;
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
    tree->SetPictures(images);
}

void ContentPage::UpdateButtons(int kind, bool readOnly, bool withPrivateKey, bool keySigns)
{
    // Each control is set once: a picture button that goes off and on again is laid out and
    // drawn again for nothing.
    bool viewCertificate = false, editLabel = false, save = false, createKeypair = false, import = false,
         remove = false, showPrivate = false, request = false;
    const KeyrionManagerMain* manager = frame.Manager();
    if (manager && manager->cardPresent) {
        // Before the login no private key is listed: a certificate's or public key's may be on the card.
        if (manager->CanSign() && keySigns)
            request = manager->loggedIn ? withPrivateKey : kind == KIND_CERTIFICATE || kind == KIND_PUBLIC_KEY;
        viewCertificate = true;
        if (!manager->loggedIn) {
            showPrivate = true;
        } else {
            createKeypair = true;
            import = true;
            editLabel = kind == KIND_CERTIFICATE && !readOnly;
            remove = kind != KIND_NONE && kind != KIND_THIRD_PARTY_FOLDER && !readOnly;
        }
        if (kind == KIND_CERTIFICATE)
            save = true;
    }
    viewCertificateButton->Enable(viewCertificate);
    editLabelButton->Enable(editLabel);
    saveObjectButton->Enable(save);
    createKeypairButton->Enable(createKeypair);
    importCertificateButton->Enable(import);
    deleteObjectButton->Enable(remove);
    showPrivateButton->Enable(showPrivate);
    certificateRequestButton->Enable(request);
}

void ContentPage::DisableButtons()
{
    for (wxWindow* button : {createKeypairButton, importCertificateButton, saveObjectButton, deleteObjectButton,
                             viewCertificateButton})
        button->Disable();
}

void ContentPage::OnTreeSelChanged(wxDataViewEvent&)
{
    const wxDataViewItem item = tree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (!data) {
        frame.UpdateContentButtons(kNoObject, false);
        return;
    }
    frame.UpdateContentButtons(data->kind, !data->modifiable, PrivateKeyItemFor(item).IsOk(), KeySignsRequests(item));
}

void ContentPage::OnTreeContextMenu(wxDataViewEvent&)
{
    // The tree has no menu: a right click only selects.
}
