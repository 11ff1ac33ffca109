// From the content page to the certificate and public key dialogs and files.
#include "ContentTest.h"
#include "FileTypes.h"
#include "SaveChecks.h"
#include "TreeRows.h"

#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/ViewPubKeyInfoDlg.h"
#include "ui/ObjectTree.h"

#include <wx/textctrl.h>

#include <functional>

namespace {

using tavro::test::CreatedObjects;
using tavro::test::NewCertificate;
using tavro::test::TokenContent;

std::string Hex(const tavro::test::Bytes& bytes)
{
    return ContentTest::Preview(bytes, bytes.size());
}

// A token with the certificate "Alice" and its key pair.
class ExportTest : public ContentTest {
protected:
    CreatedObjects created;

    // `beforeTheCard` runs once the token is filled, before the window reads it.
    void ConnectWithAlice(const std::function<void()>& beforeTheCard = {})
    {
        ConnectWith([&](const TokenContent& token) {
            NewCertificate certificate;
            certificate.commonName = "Alice";
            certificate.label = "Alice";
            certificate.id = {0x01};
            created = token.AddCertificate(certificate);
            if (beforeTheCard)
                beforeTheCard();
        });
    }

    void ExpectCertificateDialog()
    {
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [](CertInfoDialog* dialog) {
            auto* tree = Named<ObjectTree>(dialog, "ID_TREECTRL1");
            // The first field as the view shows it, under the root.
            const std::vector<ShownRow> rows = RowsShown(*tree);
            EXPECT_EQ(rows.size() > 1 ? tree->GetItemText(rows[1].item).utf8_string() : "", "Version: 3 (0x2)");
            return 4;
        });
    }
};

class ObjectExportTest : public ExportTest {
protected:
    void SetUp() override { ConnectWithAlice(); }
};

TEST_F(ObjectExportTest, SaveObjectWritesTheSelectedCertificate)
{
    Select(FindItem("Alice"));
    const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
    for (const SavedFile& file : CertificateSaves(der, PemCertificateDer)) {
        SCOPED_TRACE(file.extension);
        SaveChecks checks({"Save certificate to file", kCertificateFileTypes, "", "Error creating file",
                           "Error writing on file"},
                          file, [&] { Click("ID_BUTTON11"); });
        checks.SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(ObjectExportTest, DialogsSavePemThatReadsBackAsTheCardHoldsIt)
{
    constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    ScratchFolder folder;
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        Dialogs().ExpectFileDialog("Save public key to file", kKeyFileTypes, kSaveStyle, PathText(folder / "key.pem"),
                                   {}, 1);
        Dialogs().ExpectMessage("Public key correctly saved", "Tavro Manager", wxICON_INFORMATION);
        Press(dialog, "ID_BUTTON2");
        return 4;
    });
    Activate(FindItem("Public RSA Key"));
    Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, kSaveStyle,
                                   PathText(folder / "alice.crt"), {}, 2);
        Dialogs().ExpectMessage("Certificate correctly saved", "Tavro Manager", wxICON_INFORMATION);
        Press(dialog, "ID_BUTTON1");
        return 4;
    });
    Activate(FindItem("Alice"));
    Dialogs().VerifyAllShown();

    EXPECT_EQ(PemPublicKeyNumbers(ReadBytes(folder / "key.pem")), KeyNumbers(created.modulus, {0x01, 0x00, 0x01}));
    const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
    EXPECT_EQ(PemCertificateDer(ReadBytes(folder / "alice.crt")), der);
}

TEST_F(ObjectExportTest, ActivatedItemsOpenTheirDialogs)
{
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        wxString digits = Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue();
        digits.Replace("\n", "");
        EXPECT_EQ(digits, Hex(created.modulus));
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL2")->GetValue(), "010001");
        return 4;
    });
    Activate(FindItem("Public RSA Key"));
    ExpectCertificateDialog();
    Activate(FindItem("Alice"));
    // A folder or the root opens nothing.
    ShowPrivateObjects();
    Activate(FindItem("Private RSA Key"));
}

TEST_F(ObjectExportTest, ViewCertificateShowsOnlyACertificate)
{
    Select(FindItem("Public RSA Key"));
    Click("ID_BUTTON12");
    Select(FindItem("Alice"));
    ExpectCertificateDialog();
    Click("ID_BUTTON12");
}

// A value the module could not deliver is never saved: the user's file keeps its bytes.
class UnreadValueTest : public ExportTest {
protected:
    static constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;

    // The module fails the `nth` attribute read of an object of `objectClass` once the card is in.
    void ConnectFailingRead(CK_OBJECT_CLASS objectClass, unsigned long nth)
    {
        ConnectWithAlice([&] { Module().AddFault("C_GetAttributeValue", CKR_DEVICE_ERROR, objectClass, nth); });
        WriteBytes(kept, kOld);
    }

    void ExpectFailedSave(const wxString& chooserMessage, const wxString& wildcard, const wxString& text)
    {
        Dialogs().ExpectFileDialog(chooserMessage, wildcard, kSaveStyle, PathText(kept));
        Dialogs().ExpectMessage(text, "Tavro Manager - Error", wxICON_ERROR);
    }

    void ExpectTheOldFileKept()
    {
        Dialogs().VerifyAllShown();
        EXPECT_EQ(ReadBytes(kept), kOld);
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"kept"});
    }

    const std::string kOld = "the user's old file\n";
    ScratchFolder folder;
    const std::filesystem::path kept = folder / "kept";
};

TEST_F(UnreadValueTest, CertificateWithoutItsValueIsNotSaved)
{
    // The certificate's reads: its identifier, its label (a size query and a value call each), then
    // its value: the size query (the 5th read) or the call that fetches it (the 6th) fails.
    for (unsigned long failing : {5ul, 6ul}) {
        SCOPED_TRACE(failing);
        ConnectFailingRead(CKO_CERTIFICATE, failing);
        ASSERT_EQ(Manager().certificateCount, 1u);
        EXPECT_TRUE(Manager().certificates[0].value.empty());
        const wxDataViewItem item = FindItem("Alice");
        ASSERT_TRUE(item.IsOk());

        Select(item);
        ExpectFailedSave("Save certificate to file", kCertificateFileTypes, "Error writing on file");
        Click("ID_BUTTON11");
        ExpectTheOldFileKept();

        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
            ExpectFailedSave("Save certificate to file", kCertificateFileTypes, "General Error");
            Press(dialog, "ID_BUTTON1");
            return 4;
        });
        Activate(item);
        ExpectTheOldFileKept();
        TearDown();
    }
}

TEST_F(UnreadValueTest, PublicKeyWithoutItsExponentIsNotSaved)
{
    // The public key's reads: its identifier, its modulus (a size query and a value call each), then
    // the size of its exponent.
    ConnectFailingRead(CKO_PUBLIC_KEY, 5);
    ASSERT_EQ(Manager().publicKeyCount, 1u);
    EXPECT_FALSE(Manager().publicKeys[0].modulus.empty());
    EXPECT_TRUE(Manager().publicKeys[0].exponent.empty());

    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL2")->GetValue(), "");
        ExpectFailedSave("Save public key to file", kKeyFileTypes, "Error writing key");
        Press(dialog, "ID_BUTTON2");
        return 4;
    });
    Activate(FindItem("Public RSA Key"));
    ExpectTheOldFileKept();
}

} // namespace
