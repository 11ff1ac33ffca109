// From the content page to the certificate and public key dialogs and files.
#include "ContentTest.h"
#include "SaveChecks.h"

#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/ViewPubKeyInfoDlg.h"

#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace {

using tavro::test::CreatedObjects;
using tavro::test::NewCertificate;
using tavro::test::TokenContent;

std::string Hex(const tavro::test::Bytes& bytes)
{
    return ContentTest::Preview(bytes, bytes.size());
}

class ObjectExportTest : public ContentTest {
protected:
    CreatedObjects created;

    void SetUp() override
    {
        ConnectWith([&](const TokenContent& token) {
            NewCertificate certificate;
            certificate.commonName = "Alice";
            certificate.label = "Alice";
            certificate.id = {0x01};
            created = token.AddCertificate(certificate);
        });
    }

    void Activate(const wxTreeItemId& item)
    {
        wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, Tree(), item);
        Tree()->ProcessWindowEvent(activated);
        PumpPending();
    }

    void ExpectCertificateDialog()
    {
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [](CertInfoDialog* dialog) {
            auto* tree = Named<wxTreeCtrl>(dialog, "ID_TREECTRL1");
            wxTreeItemIdValue cookie;
            EXPECT_EQ(tree->GetItemText(tree->GetFirstChild(tree->GetRootItem(), cookie)), "Version: 3 (0x2)");
            return 4;
        });
    }
};

TEST_F(ObjectExportTest, SaveObjectWritesTheSelectedCertificate)
{
    Select(FindItem("Alice"));
    const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
    SaveChecks checks({"Save certificate to file", "*.cer", "", "Error creating file", "Error writing on file"}, der,
                      [&] { Click("ID_BUTTON11"); });
    checks.SavesUnderTheChosenNameReplacingAnyFile();
}

TEST_F(ObjectExportTest, ActivatedItemsOpenTheirDialogs)
{
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue(), Hex(created.modulus));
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

} // namespace
