// Showing and saving what the content tree lists: a certificate's fields and its .cer or
// PEM file, a public key's modulus and exponent (or its point and curve) and its .pub or PEM file.
#include "ui/ContentPage.h"

#include "token/HexString.h"
#include "token/KeyTypes.h"
#include "token/KeyrionManagerMain.h"
#include "token/Utf8Text.h"
#include "ui/CertInfoDialog.h"
#include "ui/CertificateFiles.h"
#include "ui/MainFrame.h"
#include "ui/ObjectTree.h"
#include "ui/OperationScope.h"
#include "ui/TreeClientData.h"
#include "ui/ViewPubKeyInfoDlg.h"

namespace {

// The dialog of an RSA key, or of a key on a curve (EC, Edwards); a key of another type opens
// nothing, as there is nothing the dialog could show or save of it. `label`: the name its save
// suggests.
void ShowPublicKeyInfo(const TreeClientData& data, KeyrionManagerMain& manager, const wxString& label)
{
    const auto inTable = [&](int index) { return index >= 0 && size_t(index) < manager.publicKeyCount; };
    if (!inTable(data.modulusIndex) || !inTable(data.exponentIndex))
        return;
    const PublicKeyEntry& key = manager.publicKeys[size_t(data.modulusIndex)];
    switch (key.keyType) {
    case CKK_RSA: {
        const PublicKeyEntry& exponentKey = manager.publicKeys[size_t(data.exponentIndex)];
        ShowPublicKeyDialog(HexString(key.modulus.data(), key.modulus.size()),
                            HexString(exponentKey.exponent.data(), exponentKey.exponent.size()), label);
        break;
    }
    case CKK_EC:
    case CKK_EC_EDWARDS:
        ShowPublicKeyDialog(CurvePublicKey{KeyTypeName(key.keyType, key.ecParams), key.ecParams, key.ecPoint}, label);
        break;
    default:
        break;
    }
}

} // namespace

void ContentPage::ShowCertificateInfo(const wxDataViewItem& item)
{
    if (const CertificateEntry* certificate = CertificateShownBy(item))
        ShowCertificateDialog(certificate->value.data(), certificate->value.size(),
                              Manager().CertificateValidityNote(*certificate), FromUtf8OrLatin1(certificate->label));
}

void ContentPage::OnViewCertificate(wxCommandEvent&)
{
    OperationScope operation(frame);
    ShowCertificateInfo(tree->GetSelection());
}

void ContentPage::OnSaveObject(wxCommandEvent&)
{
    OperationScope operation(frame);
    const wxDataViewItem item = tree->GetSelection();
    const TreeClientData* data = ItemData(item);
    if (data && data->kind == KIND_CERTIFICATE) {
        if (const CertificateEntry* certificate = CertificateShownBy(item))
            SaveCertificateToFile(certificate->value.data(), certificate->value.size(),
                                  FromUtf8OrLatin1(certificate->label));
    }
}

void ContentPage::OnTreeItemActivated(wxDataViewEvent& event)
{
    // Opened once the activation has returned: a screen reader that activates the row waits for
    // its answer, which a dialog's own loop would hold back. By then the tree may have been
    // rebuilt: only the row still selected is opened.
    frame.CallAfter([this, activated = event.GetItem()] {
        if (activated.IsOk() && tree->GetSelection() == activated)
            ShowItemDetails(activated);
    });
}

void ContentPage::ShowItemDetails(const wxDataViewItem& item)
{
    OperationScope operation(frame);
    const TreeClientData* data = ItemData(item);
    if (!data)
        return;
    if (data->kind == KIND_CERTIFICATE)
        ShowCertificateInfo(item);
    else if (data->kind == KIND_PUBLIC_KEY)
        ShowPublicKeyInfo(*data, Manager(), PairLabel(item));
}

wxString ContentPage::PairLabel(const wxDataViewItem& publicKey) const
{
    const TreeClientData* data = ItemData(publicKey);
    if (data && data->modulusIndex >= 0 && size_t(data->modulusIndex) < Manager().publicKeyCount &&
        !Manager().publicKeys[size_t(data->modulusIndex)].label.empty())
        return FromUtf8OrLatin1(Manager().publicKeys[size_t(data->modulusIndex)].label);
    // Its pair is what the tree shows it under: a certificate or a key pair folder.
    const wxDataViewItem parent = tree->GetItemParent(publicKey);
    const TreeClientData* parentData = parent.IsOk() ? ItemData(parent) : nullptr;
    if (!parentData || (parentData->kind != KIND_CERTIFICATE && parentData->kind != KIND_KEY_PAIR_FOLDER))
        return {};
    if (const CertificateEntry* certificate = CertificateShownBy(parent)) {
        if (!certificate->label.empty())
            return FromUtf8OrLatin1(certificate->label);
    }
    const TreeClientData* privateKey = ItemData(PrivateKeyItemFor(publicKey));
    const PrivateKeyEntry* privateEntry = privateKey ? Manager().PrivateKeyOfHandle(privateKey->handle) : nullptr;
    return privateEntry ? FromUtf8OrLatin1(privateEntry->label) : wxString();
}
