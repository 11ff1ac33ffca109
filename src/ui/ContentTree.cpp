// The Content page's tree: built from the token object's plan and tables, the bookkeeping of the
// items that stand for table entries, and the "Show Private Objects" button that logs in and shows
// the private keys.
#include "ui/ContentPage.h"

#include "token/HexString.h"
#include "token/KeyTypes.h"
#include "token/KeyrionManagerMain.h"
#include "token/Utf8Text.h"
#include "ui/CertInfoDialog.h"
#include "ui/ObjectTree.h"
#include "ui/OperationScope.h"
#include "ui/ReadableColour.h"
#include "ui/TreeClientData.h"

#include <wx/bmpbuttn.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>
#include <optional>

namespace {

// Images of the tree's image list.
enum TreeImage : int {
    // The values are positions in the image list, so they must follow the order of the pictures
    // there.
    IMAGE_FOLDER = 0,
    IMAGE_KEY_PAIR = 1,
    IMAGE_PUBLIC_KEY = 2,
    IMAGE_PRIVATE_KEY = 3,
    IMAGE_CERTIFICATE = 4,
    IMAGE_QUALIFIED_CERTIFICATE = 5,
};

// How many leading modulus bytes a public key's item shows.
constexpr size_t kModulusPreviewBytes = 10;

// The tree's text of a key of `kind` (private key, public key, key pair): an RSA key with its size
// in bits, an elliptic-curve key with its curve, any other by its type's name.
wxString KeyText(int kind, const KeyEntry& key, const wxString& rsaBits, const wxString& preview)
{
    if (key.keyType == CKK_RSA) {
        if (kind == KIND_PRIVATE_KEY)
            return wxString::Format(_("Private RSA Key (%s bit)"), rsaBits);
        if (kind == KIND_PUBLIC_KEY)
            return wxString::Format(_("Public RSA Key (%s bit) %s"), rsaBits, preview);
        return wxString::Format(_("RSA Keypair (%s bit)"), rsaBits);
    }
    const std::optional<EcCurve> curve = CurveOfParams(key.ecParams);
    if (key.keyType == CKK_EC && curve) {
        if (kind == KIND_PRIVATE_KEY)
            return wxString::Format(_("Private EC Key (%s)"), curve->name);
        if (kind == KIND_PUBLIC_KEY)
            return wxString::Format(_("Public EC Key (%s)"), curve->name);
        return wxString::Format(_("EC Keypair (%s)"), curve->name);
    }
    const wxString type = KeyTypeName(key.keyType, key.ecParams);
    if (type.empty()) {
        if (kind == KIND_PRIVATE_KEY)
            return _("Private Key");
        if (kind == KIND_PUBLIC_KEY)
            return _("Public Key");
        return _("Keypair");
    }
    if (kind == KIND_PRIVATE_KEY)
        return wxString::Format(_("Private %s Key"), type);
    if (kind == KIND_PUBLIC_KEY)
        return wxString::Format(_("Public %s Key"), type);
    return wxString::Format(_("%s Keypair"), type);
}

bool IsCertificateItem(const ObjectTree* objects, const wxDataViewItem& item)
{
    const auto* data = dynamic_cast<const TreeClientData*>(objects->GetItemData(item));
    return data && data->kind == KIND_CERTIFICATE;
}

} // namespace

void ContentPage::ShowContent(const std::vector<ContentItem>& plan)
{
    tree->Clear();
    ForgetTreeItems();
    // Built and expanded unseen, then drawn once by the event loop.
    tree->Freeze();
    BuildContentTree(plan);
    tree->ExpandEverything();
    tree->Thaw();
    tree->Refresh();
}

void ContentPage::ForgetContent()
{
    tree->Clear();
    ForgetTreeItems();
}

void ContentPage::EmptyTree()
{
    tree->Clear();
    ForgetTreeItems();
    tree->Refresh();
}

void ContentPage::ForgetTreeItems()
{
    treeItems = ContentTreeItems{};
}

CertificateEntry* ContentPage::CertificateShownBy(const wxDataViewItem& item) const
{
    if (!item.IsOk())
        return nullptr;
    const size_t shown = std::min<size_t>(Manager().certificateCount, treeItems.certificates.size());
    for (size_t i = 0; i < shown; ++i) {
        if (treeItems.certificates[i] == item)
            return &Manager().certificates[i];
    }
    return nullptr;
}

void ContentPage::BuildContentTree(const std::vector<ContentItem>& plan)
{
    treeItems.certificates.assign(Manager().certificateCount, wxDataViewItem());
    const std::vector<bool> parents = EntriesWithChildren(plan, kContentRoot);
    std::vector<wxDataViewItem> items;
    for (size_t i = 0; i < plan.size(); ++i) {
        const ContentItem& item = plan[i];
        const wxDataViewItem parent = item.parent == kContentRoot ? wxDataViewItem() : items[item.parent];
        items.push_back(AddContentItem(item.kind, item.index, parent, parents[i]));
    }
}

wxDataViewItem ContentPage::AddContentItem(int kind, size_t index, const wxDataViewItem& parent, bool withChildren)
{
        auto* data = new TreeClientData(kind);
    wxDataViewItem item;
    switch (kind) {
    case KIND_CERTIFICATE: {
        const CertificateEntry& certificate = Manager().certificates[index];
        data->handle = certificate.handle;
        data->id = certificate.id;
        data->modifiable = certificate.modifiable;
        // Labels that other tools wrote in another encoding show too.
        item = tree->Add(parent, FromUtf8OrLatin1(certificate.label), IMAGE_CERTIFICATE, data, withChildren);
        treeItems.certificates[index] = item;
        if (!Manager().CertificateValidityNote(certificate).empty())
            tree->SetItemColour(item, ReadableOn(kCertificateWarningColour, tree->GetBackgroundColour()));
        break;
    }
    case KIND_PRIVATE_KEY: {
        const PrivateKeyEntry& key = Manager().privateKeys[index];
        data->handle = key.handle;
        data->id = key.id;
        data->alwaysAuth = key.alwaysAuth;
        data->modifiable = key.modifiable;
        item = tree->Add(parent, KeyText(kind, key, Manager().PrivateKeyBitsText(key), {}), IMAGE_PRIVATE_KEY, data,
                         withChildren);
        // A key that asks for the PIN at every use marks its certificate as a qualified one; a key
        // pair folder keeps its own picture.
        if (key.alwaysAuth && IsCertificateItem(tree, parent))
            tree->SetItemPicture(parent, IMAGE_QUALIFIED_CERTIFICATE);
        break;
    }
    case KIND_PUBLIC_KEY: {
        const PublicKeyEntry& key = Manager().publicKeys[index];
        data->handle = key.handle;
        data->id = key.id;
        data->modifiable = key.modifiable;
        data->modulusIndex = data->exponentIndex = int(index);
        const wxString preview = HexString(key.modulus.data(), std::min(key.modulus.size(), kModulusPreviewBytes));
        item = tree->Add(parent, KeyText(kind, key, key.modulusBitsText, preview), IMAGE_PUBLIC_KEY, data,
                         withChildren);
        break;
    }
    case KIND_KEY_PAIR_FOLDER: {
        const PublicKeyEntry& key = Manager().publicKeys[index];
        item = tree->Add(wxDataViewItem(), KeyText(kind, key, key.modulusBitsText, {}), IMAGE_KEY_PAIR, data, true);
        break;
    }
    case KIND_THIRD_PARTY_FOLDER:
        if (treeItems.folder.IsOk()) {
            delete data;
            return treeItems.folder;
        }
        item = treeItems.folder =
            tree->Add(wxDataViewItem(), _("Third-party certificates"), IMAGE_FOLDER, data, true);
        break;
    default:
        delete data;
        break;
    }
    return item;
}

void ContentPage::OnShowPrivateObjects(wxCommandEvent&)
{
    OperationScope operation(frame);
    showPrivateButton->Disable();
    if (Manager().loggedIn)
        return;
    if (Manager().Login(nullptr, 0, CKU_USER) != CKR_OK) {
        showPrivateButton->Enable();
        return;
    }
    wxBusyCursor busy;
    Manager().ClearContent();
    Manager().contentLoaded = Manager().LoadContent(true);
}
