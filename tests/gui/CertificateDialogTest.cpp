// The certificate dialog: the printed certificate as a tree, Save to a ".cer" or PEM file, Close.
#include "FileTypes.h"
#include "GuiTest.h"
#include "SaveChecks.h"
#include "TreeRows.h"

#include "self_signed.h"
#include "ui/CertInfoDialog.h"
#include "ui/ObjectTree.h"

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/arrstr.h>

#include <memory>
#include <vector>

namespace {

const wxString kTitle = "Certificate information dialog";
const std::string kDer("\x30\x82\x01\x0A\x02\x82\x01\x01\x00\xC3\x5A\r\n\x00\xFF", 16);

ObjectTree* TreeOf(wxWindow* dialog)
{
    return Named<ObjectTree>(dialog, "ID_TREECTRL1");
}

// The tree's only top item.
wxDataViewItem RootOf(ObjectTree* tree)
{
    const std::vector<wxDataViewItem> top = tree->Children(wxDataViewItem());
    return top.size() == 1 ? top[0] : wxDataViewItem();
}

// The tree as its view shows it: one line per item, two blanks of indentation per level, "*" before
// bold labels.
std::string Outline(ObjectTree* tree)
{
    std::string text;
    for (const auto& [item, depth] : RowsShown(*tree))
        text += std::string(2 * size_t(depth), ' ') + (tree->ItemBold(item) ? "*" : "") +
                tree->GetItemText(item).utf8_string() + "\n";
    return text;
}

// The labels below the root as the view shows them, the first level only or every one.
std::vector<std::string> Shown(ObjectTree* tree, bool firstLevelOnly)
{
    std::vector<std::string> labels;
    for (const auto& [item, depth] : RowsShown(*tree))
        if (depth == 1 || (depth > 1 && !firstLevelOnly))
            labels.push_back(tree->GetItemText(item).utf8_string());
    return labels;
}

std::vector<std::string> FirstLevel(ObjectTree* tree)
{
    return Shown(tree, true);
}

// Every item with children is expanded.
bool AllExpanded(ObjectTree* tree, const wxDataViewItem& item)
{
    const std::vector<wxDataViewItem> children = tree->Children(item);
    if (!children.empty() && !tree->IsExpanded(item))
        return false;
    for (const wxDataViewItem& child : children)
        if (!AllExpanded(tree, child))
            return false;
    return true;
}

class CertificateDialogTest : public GuiTest {
protected:
    CertificateDialogTest()
    {
        dialog.SetCertificateData("Certificate:\n    Data:\n        Version: 3 (0x2)\n",
                                  reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size());
    }

    SaveChecks Saving(const SavedFile& file)
    {
        return SaveChecks({"Save certificate to file", kCertificateFileTypes, "Certificate correctly saved",
                           "General Error", "General Error"},
                          file, [this] { Press(&dialog, "ID_BUTTON1"); });
    }

    SaveChecks SavingDer() { return Saving(CertificateSaves(kDer, PemCertificateBytes).front()); }

    CertInfoDialog dialog;
};

TEST_F(CertificateDialogTest, LinesBecomeItemsByTheirIndentation)
{
    const std::string header = "Certificate:\n    Data:\n";
    struct Case {
        const char* what;
        std::string text;
        const char* outline;
    };
    const Case cases[] = {
        {"same indentation: siblings in order", header + "        Version: 3 (0x2)\n        Serial Number: 4660 (0x1234)\n",
         "Certificate\n  *Version: 3 (0x2)\n  *Serial Number: 4660 (0x1234)\n"},
        {"deeper: under the last item; shallower: one level up",
         header + "        Serial Number:\n            01:02\n    Signature Algorithm: sha1WithRSAEncryption\n"
                  "        Issuer:\n",
         "Certificate\n  *Serial Number:\n    01:02\n  *Signature Algorithm: sha1WithRSAEncryption\n    Issuer:\n"},
        {"a step back of several levels climbs only one",
         header + "        A\n            B\n                C\n                    D\n        E\n",
         "Certificate\n  *A\n    B\n      C\n        D\n      E\n"},
        {"last line without a line feed", header + "        Version: 3 (0x2)\n        Subject: CN=x",
         "Certificate\n  *Version: 3 (0x2)\n  *Subject: CN=x\n"},
        {"empty lines change nothing", header + "        A\n\n            B\n\n", "Certificate\n  *A\n    B\n"},
        {"tabs are indentation, trailing blanks stay", header + "\tTabbed  \n\t\tInner \n",
         "Certificate\n  *Tabbed  \n    Inner \n"},
        {"empty text: one empty item", "", "Certificate\n  *\n"},
        {"a single header line", "Certificate:\n        Version: 1", "Certificate\n  *Version: 1\n"},
    };
    for (const Case& c : cases) {
        CertInfoDialog fresh;
        fresh.SetCertificateText(wxString::FromUTF8(c.text));
        ObjectTree* tree = TreeOf(&fresh);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(Outline(tree), c.outline) << c.what;
        EXPECT_TRUE(AllExpanded(tree, RootOf(tree))) << c.what;
        EXPECT_EQ(tree->GetSelection(), RootOf(tree)) << c.what;
    }
}

TEST_F(CertificateDialogTest, ASecondTextJoinsTheSameRoot)
{
    dialog.SetCertificateText("Certificate:\n    Data:\n        A\n");
    dialog.SetCertificateText("Certificate:\n    Data:\n        B\n");
    EXPECT_EQ(Outline(TreeOf(&dialog)), "Certificate\n  *A\n  *B\n");
}

// A real certificate printed by OpenSSL as the window prints it.
struct PrintedCertificate {
    std::string der;
    wxString text;
};

PrintedCertificate PrintCertificate()
{
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string commonName = "Tavro Jo\xC3\xA3o";
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quorvel"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    PrintedCertificate printed;
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(cert.get(), &encoded);
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> der(encoded,
                                                                      [](unsigned char* bytes) { OPENSSL_free(bytes); });
    EXPECT_GT(length, 0);
    if (der && length > 0)
        printed.der.assign(reinterpret_cast<const char*>(der.get()), static_cast<size_t>(length));

    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    X509_print_ex(bio.get(), cert.get(), XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | ASN1_STRFLGS_UTF8_CONVERT, 0);
    char chunk[1024];
    while (BIO_gets(bio.get(), chunk, sizeof chunk) > 0)
        printed.text += wxString::FromUTF8(chunk);
    return printed;
}

// The printed lines after the two headings, without their indentation, in the text's order.
std::vector<std::string> PrintedLines(const wxString& text)
{
    std::vector<std::string> lines;
    for (const wxString& line : wxSplit(text.AfterFirst('\n').AfterFirst('\n'), '\n', '\0'))
        if (!line.empty())
            lines.push_back(wxString(line).Trim(false).utf8_string());
    return lines;
}

// Every field shows in the certificate's own order: the version, serial number and signature
// algorithm first, the key's size before its modulus, the signature last.
TEST_F(CertificateDialogTest, RealCertificateShowsItsHeadingsFirst)
{
    const PrintedCertificate printed = PrintCertificate();
    Dialogs().ExpectDialog<CertInfoDialog>(kTitle, [&](CertInfoDialog* shown) {
        ObjectTree* tree = TreeOf(shown);
        EXPECT_EQ(Shown(tree, false), PrintedLines(printed.text)) << Outline(tree);
        const std::vector<std::string> expected = {
            "Version: 3 (0x2)", "Serial Number: 4660 (0x1234)", "Signature Algorithm: sha256WithRSAEncryption",
            "Issuer:",          "Validity",                     "Subject:",
            "Subject Public Key Info:"};
        EXPECT_EQ(FirstLevel(tree), expected) << printed.text;
        const std::string outline = Outline(tree);
        EXPECT_NE(outline.find("\n  *Subject:\n    organizationName=Quorvel\n    commonName=Tavro Jo\xC3\xA3o\n"),
                  std::string::npos)
            << outline;
        EXPECT_NE(outline.find("\n      Modulus:\n        00:"), std::string::npos) << outline;
        return 4;
    });
    ShowCertificateDialog(printed.text, reinterpret_cast<const unsigned char*>(printed.der.data()), printed.der.size());
}

TEST_F(CertificateDialogTest, LayoutNamesAndTexts)
{
    EXPECT_EQ(dialog.GetTitle(), kTitle);
    EXPECT_EQ(dialog.GetParent(), nullptr);
    EXPECT_EQ(dialog.GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, long(wxDEFAULT_DIALOG_STYLE));
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dialog.GetClientSize(), wxSize(550, 600));
    auto* panel = Named<wxPanel>(&dialog, "ID_PANEL1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(Named<wxStaticBox>(panel, "ID_STATICBOX1")->GetLabel(), "Certificate Information");
    ObjectTree* tree = TreeOf(panel);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetSize(), wxSize(510, 500));
    EXPECT_TRUE(tree->HasFlag(wxBORDER_SIMPLE));
    EXPECT_TRUE(tree->AllItems().empty()) << "no root before the first text";

    auto* save = Named<wxButton>(panel, "ID_BUTTON1");
    auto* close = Named<wxButton>(panel, "ID_BUTTON6");
    ASSERT_TRUE(save && close);
    EXPECT_EQ(save->GetLabelText(), "Save to file...");
    EXPECT_EQ(close->GetLabelText(), "Close");
    EXPECT_LT(save->GetPosition().x, close->GetPosition().x);
    EXPECT_EQ(dialog.GetDefaultItem(), close);
}

TEST_F(CertificateDialogTest, SavingKeepsTheDialogOpenAndCloseEndsItWithFour)
{
    ScratchFolder folder;
    Dialogs().ExpectModalRun<CertInfoDialog>(kTitle, [&](CertInfoDialog* shown) {
        EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == Named<wxButton>(shown, "ID_BUTTON6"); },
                              std::chrono::seconds(2)))
            << "Close does not have the focus";
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                                   PathText(folder / "kept open.cer"));
        ExpectSavedBox("Certificate correctly saved", folder / "kept open.cer");
        Press(shown, "ID_BUTTON1");
        EXPECT_TRUE(shown->IsModal());
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                                   PathText(folder.Path()));
        Dialogs().ExpectMessage("General Error", "Tavro Manager - Error", wxICON_ERROR);
        Press(shown, "ID_BUTTON1");
        EXPECT_TRUE(shown->IsModal());
        Press(shown, "ID_BUTTON6");
    });
    EXPECT_EQ(dialog.ShowModal(), 4);
    EXPECT_EQ(ReadBytes(folder / "kept open.cer"), kDer);
}

TEST_F(CertificateDialogTest, SaveWritesEachFileTypeUnderTheChosenName)
{
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        SCOPED_TRACE(file.extension);
        Saving(file).SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(CertificateDialogTest, FailedSaveKeepsTheOldFile)
{
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        SCOPED_TRACE(file.extension);
        Saving(file).FailuresKeepTheOldFileAndLeaveNothing();
    }
}

TEST_F(CertificateDialogTest, FullOrReadOnlyDiskKeepsTheOldFile)
{
    SavingDer().FullOrReadOnlyDiskKeepsTheOldFile();
}

TEST_F(CertificateDialogTest, CancelWritesNothing)
{
    SavingDer().CancelWritesNothing();
}

} // namespace
