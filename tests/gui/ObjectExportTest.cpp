// From the content page to the certificate and public key dialogs and files.
#include "ContentTest.h"
#include "FileTypes.h"
#include "SaveChecks.h"
#include "TreeRows.h"

#include "platform/UserFolders.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/ViewPubKeyInfoDlg.h"
#include "ui/ObjectTree.h"

#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using tavro::test::CreatedObjects;
using tavro::test::NewCertificate;
using tavro::test::TokenContent;

// Passing the full length as the second argument asks for the whole value instead of a shortened
// one. The tests compare the result directly with HexUnder's output, so it has to be upper-case
// digits without separators.
std::string Hex(const tavro::test::Bytes& bytes)
{
    return ContentTest::Preview(bytes, bytes.size());
}

// A token with the certificate "Alice" and its key pair.
class ExportTest : public ContentTest {
protected:
    // Filled inside the ConnectWith callback, so its DER and modulus are usable only after
    // ConnectWithAlice has returned. The tests take them as the reference for what was really put
    // on the token.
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
            // The default argument is an empty std::function, and calling one throws
            // std::bad_function_call.
            if (beforeTheCard)
                beforeTheCard();
        });
    }

    // Only registers the expectation. It has to run before the activation or click that opens the
    // dialog, because the lambda inspects the dialog while it is open.
    void ExpectCertificateDialog()
    {
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [](CertInfoDialog* dialog) {
            auto* tree = Named<ObjectTree>(dialog, "ID_TREECTRL1");
            // The first field as the view shows it, under the root.
            const std::vector<ShownRow> rows = RowsShown(*tree);
            // Row 0 is the root, so the first field is row 1. With fewer than two rows the
            // comparison gets an empty string and fails, instead of indexing past the end.
            EXPECT_EQ(rows.size() > 1 ? tree->GetItemText(rows[1].item).utf8_string() : "", "SHA-256 fingerprint");
            return 4;
        });
    }
};

class ObjectExportTest : public ExportTest {
protected:
    // Tests on this fixture start with Alice already in the tree. Tests that need other labels or
    // module settings derive from ExportTest directly and connect themselves.
    void SetUp() override { ConnectWithAlice(); }
};

TEST_F(ObjectExportTest, SaveObjectWritesTheSelectedCertificate)
{
    // Selected once for all the file types below: the save button works on the current selection,
    // which must survive each save.
    Select(FindItem("Alice"));
    // The iterator pair copies zero bytes too, giving a string that can be compared directly with
    // file contents.
    const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
    for (const SavedFile& file : CertificateSaves(der, PemCertificateDer)) {
        SCOPED_TRACE(file.extension);
        // The save is handed over as a callable, so the checks decide when the button is pressed
        // and can set up their expected dialogs first.
        SaveChecks checks({"Save certificate to file", kCertificateFileTypes, "Certificate correctly saved",
                           "Error creating file", "Error writing on file"},
                          file, [&] { Click("ID_BUTTON11"); });
        checks.SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(ObjectExportTest, DialogsSavePemThatReadsBackAsTheCardHoldsIt)
{
    constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    ScratchFolder folder;
    // The chooser and the confirmation are registered inside the handler, just before the press
    // that triggers them, since they appear while the key dialog is still open.
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        Dialogs().ExpectFileDialog("Save public key to file", kKeyFileTypes, kSaveStyle, PathText(folder / "key.pem"),
                                   {}, 1);
        ExpectSavedBox("Public key correctly saved", folder / "key.pem");
        Press(dialog, "ID_BUTTON2");
        return 4;
    });
    Activate(FindItem("Public RSA Key"));
    Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
        // The last argument selects an entry of the file type list. Entry 2 is used with a .crt
        // name here, and the file is read back as PEM at the end of the test.
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, kSaveStyle,
                                   PathText(folder / "alice.crt"), {}, 2);
        ExpectSavedBox("Certificate correctly saved", folder / "alice.crt");
        Press(dialog, "ID_BUTTON1");
        return 4;
    });
    Activate(FindItem("Alice"));
    // Comes before the files are read: if a dialog did not appear, its file was not written, and
    // this reports the cause instead of a failed comparison.
    Dialogs().VerifyAllShown();

    // The exponent 65537 is 0x010001, hence the bytes 01 00 01. Comparing the numbers inside the
    // PEM checks the key itself and not the layout of the text.
    EXPECT_EQ(PemPublicKeyNumbers(ReadBytes(folder / "key.pem")), KeyNumbers(created.modulus, {0x01, 0x00, 0x01}));
    const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
    EXPECT_EQ(PemCertificateDer(ReadBytes(folder / "alice.crt")), der);
}

TEST_F(ObjectExportTest, ActivatedItemsOpenTheirDialogs)
{
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
        wxString digits = Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue();
        // The field breaks the long modulus into lines, while Hex gives one unbroken run of
        // digits.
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
    // No expectation is registered for this activation, so a dialog opening for the private key
    // would fail the test. The private objects must be shown first for FindItem to reach the row.
    Activate(FindItem("Private RSA Key"));
}

TEST_F(ObjectExportTest, ViewCertificateShowsOnlyACertificate)
{
    Select(FindItem("Public RSA Key"));
    // Clicked before the certificate dialog is expected. With the expectation registered earlier,
    // a dialog wrongly opened for the public key could satisfy it.
    Click("ID_BUTTON12");
    Select(FindItem("Alice"));
    ExpectCertificateDialog();
    Click("ID_BUTTON12");
}

// Each save suggests what the card calls the object: the certificate's label; for a public key its
// own label, else its certificate's; the kind's word where the label gives no name.
TEST_F(ExportTest, SavesSuggestTheLabelsTheCardHolds)
{
    struct Case {
        const char* certificateLabel;
        const char* keyLabel;
        const char* certificateFile;
        const char* keyFile;
    };
    // In the third case the slash cannot stay in a file name and becomes a dash. The empty key
    // label then falls back to the certificate's, so both names start with "ACME-Signing".
    const Case cases[] = {
        {"Alice", "Alice", "Alice.cer", "Alice.pub"},
        {"Alice", "Alice's keys", "Alice.cer", "Alice's keys.pub"},
        {"ACME/Signing", "", "ACME-Signing.cer", "ACME-Signing.pub"},
        {"..", "", "certificate.cer", "public key.pub"},
    };
    constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const wxString documents = PathText(UserDocumentsFolder());
    // The answer cancels the chooser, so just the suggested folder and name are checked. Nothing
    // is written, and no confirmation box needs to be expected.
    const auto expectSave = [&](const wxString& message, const wxString& wildcard, const wxString& name) {
        FileDialogAnswer answer;
        answer.start = FileDialogStart{documents, name};
        answer.ok = false;
        Dialogs().ExpectFileDialog(message, wildcard, kSaveStyle, answer);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificateLabel + std::string(", ") + c.keyLabel);
        ConnectWith([&](const TokenContent& token) {
            NewCertificate certificate;
            certificate.commonName = "Holder";
            certificate.label = c.certificateLabel;
            certificate.keyLabel = c.keyLabel;
            certificate.id = {0x01};
            token.AddCertificate(certificate);
        });
        // The tree is searched for the label exactly as stored, even where the file name differs:
        // the row is "ACME/Signing" while the file is "ACME-Signing.cer".
        Select(FindItem(c.certificateLabel));
        expectSave("Save certificate to file", kCertificateFileTypes, c.certificateFile);
        Click("ID_BUTTON11");
        // The same certificate name is expected again from inside the dialog, so the button and
        // the dialog are held to the same suggestion.
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
            expectSave("Save certificate to file", kCertificateFileTypes, c.certificateFile);
            Press(dialog, "ID_BUTTON1");
            return 4;
        });
        Activate(FindItem(c.certificateLabel));
        Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
            expectSave("Save public key to file", kKeyFileTypes, c.keyFile);
            Press(dialog, "ID_BUTTON2");
            return 4;
        });
        Activate(FindItem("Public RSA Key"));
        Dialogs().VerifyAllShown();
        // GoogleTest does not renew the fixture between loop passes, so each case is closed by
        // hand before the next connects. The framework calls TearDown once more after the body, so
        // it has to tolerate being repeated.
        TearDown();
    }
}

// A value the module could not deliver is never saved: the user's file keeps its bytes.
class UnreadValueTest : public ExportTest {
protected:
    static constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;

    // Alice's certificate with its keys, or a certificate object labelled Alice whose value is too
    // long for the first read; the module's ways set before the card is in.
    void ConnectKeepingValues(bool longValue, const std::function<void()>& ways)
    {
        // The long value is 8192 bytes of 0x30, there for its length and not as a real
        // certificate. This branch leaves `created` untouched, so its tests cannot compare against
        // the DER there.
        if (longValue) {
            ConnectWith([&](const TokenContent& token) {
                token.AddCertificateObject("Alice", {0x01}, Bytes(8192, 0x30));
                ways();
            });
        } else {
            ConnectWithAlice(ways);
        }
        // Written anew on each call, so every case of a loop starts with the old contents in
        // place.
        WriteBytes(kept, kOld);
    }

    // Call this before the press that saves. The chooser answers with the path of the existing
    // file, so the error comes after the user has already picked that file as the target.
    void ExpectFailedSave(const wxString& chooserMessage, const wxString& wildcard, const wxString& text)
    {
        Dialogs().ExpectFileDialog(chooserMessage, wildcard, kSaveStyle, PathText(kept));
        Dialogs().ExpectMessage(text, "Tavro Manager - Error", wxICON_ERROR);
    }

    void ExpectTheOldFileKept()
    {
        Dialogs().VerifyAllShown();
        EXPECT_EQ(ReadBytes(kept), kOld);
        // An exact match on the folder's entries also catches a temporary or partly written file
        // left beside the old one.
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"kept"});
    }

    const std::string kOld = "the user's old file\n";
    ScratchFolder folder;
    // Must stay declared after `folder`: members are initialised in declaration order, and this
    // path is built from that one.
    const std::filesystem::path kept = folder / "kept";
};

// The module keeps the certificate's value from the program: secret, unknown, or the value, too
// long for the first read, fails its own read (its size query or its fetch).
TEST_F(UnreadValueTest, CertificateWithoutItsValueIsNotSaved)
{
    struct Case {
        const char* name;
        bool longValue;
        std::function<void()> ways;
    };
    // The last argument of AddFault picks the read that fails. The first read finds the value too
    // long, the second asks for its size and the third fetches it, so 2 and 3 hit the last two
    // steps.
    const Case cases[] = {
        {"kept secret", false, [this] { Module().AddSensitiveAttribute(CKA_VALUE, CKO_CERTIFICATE); }},
        {"unknown", false, [this] { Module().AddUnknownAttribute(CKA_VALUE, CKO_CERTIFICATE); }},
        {"its size query fails", true,
         [this] { Module().AddFault("C_GetAttributeValue", CKR_DEVICE_ERROR, CKO_CERTIFICATE, 2); }},
        {"its fetch fails", true, [this] { Module().AddFault("C_GetAttributeValue", CKR_DEVICE_ERROR, CKO_CERTIFICATE, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectKeepingValues(c.longValue, c.ways);
        // An ASSERT, because the next line indexes the array. The certificate has to be listed
        // even though its value could not be read.
        ASSERT_EQ(Manager().certificateCount, 1u);
        EXPECT_TRUE(Manager().certificates[0].value.empty());
        const wxDataViewItem item = FindItem("Alice");
        ASSERT_TRUE(item.IsOk());

        Select(item);
        // The two ways of saving report the same missing value differently: "Error writing on
        // file" from the main window's button, "General Error" from the dialog below.
        ExpectFailedSave("Save certificate to file", kCertificateFileTypes, "Error writing on file");
        Click("ID_BUTTON11");
        // Checked after each of the two saves, so damage to the file is pinned to the path that
        // caused it.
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

// A module that does not know the public exponent.
TEST_F(UnreadValueTest, PublicKeyWithoutItsExponentIsNotSaved)
{
    ConnectKeepingValues(false, [this] { Module().AddUnknownAttribute(CKA_PUBLIC_EXPONENT, CKO_PUBLIC_KEY); });
    ASSERT_EQ(Manager().publicKeyCount, 1u);
    // One unreadable attribute must not blank the other: the modulus is still there while the
    // exponent is empty. The dialog therefore opens, shows an empty exponent field and refuses
    // only the save.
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

// What the openssl command prints of a PEM public key file (`openssl pkey -pubin -noout -text`).
struct OpensslReading {
    // Stays -1 when the command could not be started. Otherwise it is what pclose returns, a wait
    // status and not a plain exit code, so compare it with 0 for success.
    int status = -1;
    std::string text;
};

OpensslReading ReadWithOpenssl(const std::filesystem::path& file)
{
    OpensslReading reading;
    // Error output is merged into the same pipe, so when openssl rejects a file its message lands
    // in `text` and is printed with the failed expectation. The quotes keep a path with spaces in
    // one piece.
    const std::string command = "openssl pkey -pubin -noout -text -in '" + file.string() + "' 2>&1";
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return reading;
    char chunk[512];
    // Appends exactly the count read, since the buffer is not zero-terminated and the last chunk
    // is usually short. The loop ends when fread returns 0.
    for (size_t read; (read = std::fread(chunk, 1, sizeof chunk, output)) > 0;)
        reading.text.append(chunk, read);
    // Waits for the command to end, which is safe to do here because its output has been read to
    // the end.
    reading.status = pclose(output);
    return reading;
}

// The hex digits openssl prints under `heading` ("pub:", "Modulus:"), in upper case without the
// colons, and without the zero byte it puts before a number whose first bit is set.
std::string HexUnder(const std::string& text, const std::string& heading)
{
    std::istringstream lines(text);
    std::string line, digits;
    bool under = false;
    while (std::getline(lines, line)) {
        if (!under) {
            under = line == heading;
            continue;
        }
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("    ", 0) != 0)
            break;
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += char(std::toupper(static_cast<unsigned char>(c)));
    }
    // Limited to the modulus, a number printed with a sign byte. What stands under "pub:" is a raw
    // byte string, and an Ed25519 key may really begin with 00, which must be kept.
    if (heading == "Modulus:" && digits.rfind("00", 0) == 0)
        digits.erase(0, 2);
    return digits;
}

// The public key dialog of each kind of key the card holds, and both its saves as the openssl
// command reads them: RSA as before, an EC key on each curve cards use, Ed25519.
class KeyKindsExportTest : public ContentTest {};

TEST_F(KeyKindsExportTest, EveryPublicKeyShowsAndSavesWhatTheCardHolds)
{
    struct Case {
        const char* curve;       // OpenSSL's name of the curve; nullptr for RSA
        const char* item;        // the start of the public key's text in the tree
        const char* box;
        const char* curveText;   // the dialog's curve
        const char* fileLine;    // the curve's line in the ".pub" file
        const char* opensslOid;  // what openssl names the curve ("ASN1 OID: ...")
    };
    // The null entries steer the checks below: a null curve selects the RSA branches, and a null
    // OID selects the test for openssl's "ED25519 Public-Key:" line.
    const Case cases[] = {
        {nullptr, "Public RSA Key (1024 bit)", "RSA Public Key information", nullptr, nullptr, nullptr},
        {"P-256", "Public EC Key (P-256)", "EC Public Key information", "P-256 (1.2.840.10045.3.1.7), 256 bits",
         "P-256 1.2.840.10045.3.1.7", "prime256v1"},
        {"P-384", "Public EC Key (P-384)", "EC Public Key information", "P-384 (1.3.132.0.34), 384 bits",
         "P-384 1.3.132.0.34", "secp384r1"},
        {"P-521", "Public EC Key (P-521)", "EC Public Key information", "P-521 (1.3.132.0.35), 521 bits",
         "P-521 1.3.132.0.35", "secp521r1"},
        {"brainpoolP256r1", "Public EC Key (brainpoolP256r1)", "EC Public Key information",
         "brainpoolP256r1 (1.3.36.3.3.2.8.1.1.7), 256 bits", "brainpoolP256r1 1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1"},
        {"brainpoolP384r1", "Public EC Key (brainpoolP384r1)", "EC Public Key information",
         "brainpoolP384r1 (1.3.36.3.3.2.8.1.1.11), 384 bits", "brainpoolP384r1 1.3.36.3.3.2.8.1.1.11",
         "brainpoolP384r1"},
        {"brainpoolP512r1", "Public EC Key (brainpoolP512r1)", "EC Public Key information",
         "brainpoolP512r1 (1.3.36.3.3.2.8.1.1.13), 512 bits", "brainpoolP512r1 1.3.36.3.3.2.8.1.1.13",
         "brainpoolP512r1"},
        {"Ed25519", "Public Ed25519 Key", "Ed25519 Public Key information", "Ed25519 (1.3.101.112), 255 bits",
         "Ed25519 1.3.101.112", nullptr},
    };
    constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    for (const Case& c : cases) {
        const bool rsa = c.curve == nullptr;
        SCOPED_TRACE(rsa ? "RSA" : c.curve);
        // RSA is decided first because building a std::string from the null curve would be
        // undefined behaviour. Despite its name, the RsaKey type holds the EC and Ed25519 keys as
        // well.
        const tavro::test::RsaKey key = rsa                              ? tavro::test::GenerateRsaKey(1024)
                                        : std::string(c.curve) == "Ed25519" ? tavro::test::GenerateEd25519Key()
                                                                           : tavro::test::GenerateEcKey(c.curve);
        CreatedObjects created;
        ConnectWith([&](const TokenContent& token) {
            tavro::test::NewKeyPair pair;
            pair.label = "Pair";
            pair.id = {0x21};
            // Passes a plain pointer, with `key` declared outside the callback so that it still
            // owns the key while the pair is added.
            pair.key = key.get();
            created = token.AddKeyPair(pair);
        });
        // The card's value as OpenSSL gives it: the modulus, or the bare uncompressed point.
        const std::string value = Hex(rsa ? created.modulus : created.ecPoint);
        // Without this, an empty value would equal an empty text field and an empty HexUnder
        // result, and the comparisons would pass while proving nothing.
        ASSERT_FALSE(value.empty());

        ScratchFolder folder;
        Dialogs().ExpectDialog<ViewPubKeyInfoDlg>("Public Key", [&](ViewPubKeyInfoDlg* dialog) {
            EXPECT_EQ(Named<wxStaticBox>(dialog, "ID_STATICBOX1")->GetLabel(), c.box);
            EXPECT_EQ(Named<wxStaticText>(dialog, "ID_STATICTEXT1")->GetLabelText(), rsa ? "Modulus:" : "Point:");
            EXPECT_EQ(Named<wxStaticText>(dialog, "ID_STATICTEXT2")->GetLabelText(), rsa ? "Exponent:" : "Curve:");
            wxString digits = Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue();
            digits.Replace("\n", "");
            EXPECT_EQ(digits, value);
            EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL2")->GetValue(), rsa ? "010001" : c.curveText);
            // Curve keys are offered their own list of file types, but in both lists entry 0
            // writes the ".pub" text and entry 1 the PEM file.
            const wxString& types = rsa ? kKeyFileTypes : kCurveKeyFileTypes;
            // Both saves are made from one opened dialog, so a save must leave the dialog open and
            // usable.
            for (const auto& [name, fileType] : {std::pair{"key.pub", 0}, std::pair{"key.pem", 1}}) {
                Dialogs().ExpectFileDialog("Save public key to file", types, kSaveStyle, PathText(folder / name), {},
                                           fileType);
                ExpectSavedBox("Public key correctly saved", folder / name);
                Press(dialog, "ID_BUTTON2");
            }
            return 4;
        });
        Activate(FindItem(c.item));
        Dialogs().VerifyAllShown();

        // The whole file is compared byte for byte: the inner line breaks are "\n" and only the
        // last is "\r\n". The conditional also keeps the null file line of the RSA case from being
        // turned into a string.
        EXPECT_EQ(ReadBytes(folder / "key.pub"),
                  rsa ? "PUBLIC KEY MODULUS\n\n" + value + "\n\nPUBLIC KEY EXPONENT\n\n010001\r\n"
                      : "PUBLIC KEY CURVE\n\n" + std::string(c.fileLine) + "\n\nPUBLIC KEY POINT\n\n" + value + "\r\n");
        const std::string pem = ReadBytes(folder / "key.pem");
        EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
        // Reading the file with a separate program shows that the PEM is usable outside the
        // application, and not merely by the tests' own parser.
        const OpensslReading read = ReadWithOpenssl(folder / "key.pem");
        EXPECT_EQ(read.status, 0) << read.text;
        EXPECT_EQ(HexUnder(read.text, rsa ? "Modulus:" : "pub:"), value) << read.text;
        // The exponent the dialog shows as 010001 is printed by openssl as 65537 (0x10001).
        if (rsa)
            EXPECT_NE(read.text.find("Exponent: 65537 (0x10001)"), std::string::npos) << read.text;
        else if (c.opensslOid)
            EXPECT_NE(read.text.find("ASN1 OID: " + std::string(c.opensslOid)), std::string::npos) << read.text;
        else
            EXPECT_EQ(read.text.rfind("ED25519 Public-Key:", 0), 0u) << read.text;
        TearDown();
    }
}

// An EC or Ed25519 certificate shows in the certificate dialog and saves, from there and with
// "Save Object", as the card holds it.
TEST_F(KeyKindsExportTest, EllipticCurveCertificatesShowAndSaveAsTheCardHoldsThem)
{
    const struct {
        const char* curve;
        const char* keyLine;  // the dialog's line that names the key
    } cases[] = {
        {"P-256", "Curve: P-256 (1.2.840.10045.3.1.7)"},
        {"P-384", "Curve: P-384 (1.3.132.0.34)"},
        {"brainpoolP512r1", "Curve: brainpoolP512r1 (1.3.36.3.3.2.8.1.1.13)"},
        {"Ed25519", "Algorithm: ED25519"},
    };
    constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        const tavro::test::RsaKey key = std::string(c.curve) == "Ed25519" ? tavro::test::GenerateEd25519Key()
                                                                          : tavro::test::GenerateEcKey(c.curve);
        CreatedObjects created;
        ConnectWith([&](const TokenContent& token) {
            NewCertificate certificate;
            certificate.commonName = "Holder";
            certificate.label = "Holder";
            certificate.id = {0x31};
            certificate.key = key.get();
            created = token.AddCertificate(certificate);
        });
        const std::string der(created.certificateParts.der.begin(), created.certificateParts.der.end());
        ScratchFolder folder;
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
            auto* tree = Named<ObjectTree>(dialog, "ID_TREECTRL1");
            std::vector<std::string> shown;
            // Gathers the text of all shown rows, because the test asks whether the key's line is
            // present and not where it stands.
            for (const ShownRow& row : RowsShown(*tree))
                shown.push_back(tree->GetItemText(row.item).utf8_string());
            EXPECT_NE(std::find(shown.begin(), shown.end(), c.keyLine), shown.end());
            Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, kSaveStyle,
                                       PathText(folder / "dialog.pem"), {}, 1);
            ExpectSavedBox("Certificate correctly saved", folder / "dialog.pem");
            Press(dialog, "ID_BUTTON1");
            return 4;
        });
        Activate(FindItem("Holder"));
        // No file type is given here, and the result is compared with the raw DER. The dialog's
        // save above uses entry 1 and has to be decoded from PEM first.
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, kSaveStyle,
                                   PathText(folder / "object.cer"));
        ExpectSavedBox("Certificate correctly saved", folder / "object.cer");
        // There is no Select before this click: it relies on the activation above leaving the
        // certificate selected once its dialog has closed.
        Click("ID_BUTTON11");
        Dialogs().VerifyAllShown();
        EXPECT_EQ(PemCertificateDer(ReadBytes(folder / "dialog.pem")), der);
        EXPECT_EQ(ReadBytes(folder / "object.cer"), der);
        TearDown();
    }
}

// A key of a type the dialog cannot show (DSA) opens nothing when activated, and the buttons offer
// only what works on it: deleting it, not saving or relabelling it.
TEST_F(KeyKindsExportTest, KeyOfATypeTheDialogCannotShowOpensNothing)
{
    const tavro::test::RsaKey key = tavro::test::GenerateDsaKey();
    ConnectWith([&](const TokenContent& token) {
        tavro::test::NewKeyPair pair;
        pair.label = "Pair";
        pair.id = {0x41};
        pair.key = key.get();
        token.AddKeyPair(pair);
    });
    // Needed before the tree is compared and the private key is looked up, as both count on its
    // row being shown.
    ShowPrivateObjects();
    EXPECT_EQ(TreeLines(), (std::vector<std::string>{"DSA Keypair #1 k3", "  Public DSA Key #2 k2",
                                                     "  Private DSA Key #3 k1"}));
    // The pair's parent row is included, so the folder is held to the same rules as the two keys
    // under it.
    for (const char* item : {"Public DSA Key", "Private DSA Key", "DSA Keypair"}) {
        SCOPED_TRACE(item);
        // Any dialog would fail the test.
        Activate(FindItem(item));
        // IsThisEnabled reads the control's own flag, whereas IsEnabled would also depend on its
        // parents. The three checks rely on the activation having made the item current.
        EXPECT_FALSE(Control<wxWindow>("ID_BUTTON11")->IsThisEnabled()) << "Save Object";
        EXPECT_FALSE(Control<wxWindow>("ID_BUTTON10")->IsThisEnabled()) << "Click to edit label";
        EXPECT_TRUE(Control<wxWindow>("ID_BUTTON6")->IsThisEnabled()) << "Delete object";
    }
}

} // namespace
