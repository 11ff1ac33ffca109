// Certificate files onto the card: PKCS#12, DER and PEM, checked through the module afterwards.
#include "ContentTest.h"
#include "ProgressBoxes.h"
#include "SaveChecks.h"

#include "certificate_files.h"
#include "freed_secret_watch.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ImportCertDlg.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdint>

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;

const wxString kImported = "Certificate correctly imported";
const wxString kExists = "Certificate already exists";
const wxString kImportError = "Import error";
const wxString kPasswordInvalid = "Password invalid. Please insert a valid password.";
const wxString kCannotLoad = "Impossible to load certificate file from disk";
const wxString kPasswordPrompt = "To ensure confidentiality, files are protected";
const wxString kMissingImported = "The missing CA certificates were imported.";
const wxString kSkipped = "\n\nAlready on the card, not imported again:";

struct Made {
    Key key;
    Certificate certificate;
};

Made MakeIdentity(const NameEntries& subject, int bits = 1024)
{
    Made made{RsaKeyOf(bits), nullptr};
    made.certificate = IssueCertificate(*made.key, subject);
    return made;
}

class ImportTest : public ContentTest {
protected:
    void SetUp() override
    {
        ConnectWith([](const TokenContent&) {});
        ShowPrivateObjects();
    }

    // A fresh, empty token for the next case of a table.
    void Again()
    {
        TearDown();
        SetUp();
    }

    // Opens the import dialog, types `path` and presses Import. `password`: the prompt is expected
    // and answered (an empty optional: answered with Cancel); `pin`: the same for the user PIN's
    // prompt; `messages`: the "Message" boxes in order. A dialog that stays open is closed with
    // Cancel afterwards.
    void Import(const fs::path& path, std::optional<std::optional<wxString>> password,
                const std::vector<wxString>& messages, bool closes,
                std::optional<std::optional<wxString>> pin = std::nullopt)
    {
        Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
            Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(path));
            Press(dialog, "ID_BUTTON4");
            if (!closes && dialog->IsModal())
                Press(dialog, "ID_BUTTON3");
        });
        if (password)
            Dialogs().ExpectTextEntry("Enter Password", kPasswordPrompt, *password);
        if (pin)
            Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", *pin);
        for (const wxString& message : messages)
            Dialogs().ExpectMessage(message, "Message", wxICON_INFORMATION);
        Click("ID_BUTTON8");
        Dialogs().VerifyAllShown();
    }

    fs::path Write(const std::string& name, const Bytes& bytes)
    {
        fs::create_directories((folder / name).parent_path());
        WriteFileBytes(folder / name, bytes);
        return folder / name;
    }

    // The objects on the token as "class:label:ID", sorted (IDs in hex).
    std::vector<std::string> Objects()
    {
        std::vector<std::string> objects;
        for (const ObjectInfo& object : Content().ListObjects()) {
            const char* kind = object.objectClass == CKO_CERTIFICATE   ? "certificate"
                               : object.objectClass == CKO_PUBLIC_KEY  ? "public"
                               : object.objectClass == CKO_PRIVATE_KEY ? "private"
                                                                       : "other";
            objects.push_back(std::string(kind) + ":" + object.label + ":" + Preview(object.id, object.id.size()));
        }
        std::sort(objects.begin(), objects.end());
        return objects;
    }

    // The C_CreateObject calls since the journal was last cleared: the attribute types of each.
    std::vector<std::vector<CK_ATTRIBUTE_TYPE>> CreatedTemplates()
    {
        std::vector<std::vector<CK_ATTRIBUTE_TYPE>> templates;
        for (const TmCall& call : Calls("C_CreateObject")) {
            std::vector<CK_ATTRIBUTE_TYPE> types;
            for (CK_ULONG i = 0; i < call.attrCount; ++i)
                types.push_back(call.attrs[i].type);
            templates.push_back(types);
        }
        return templates;
    }

    // The full value of attribute `type` of the n-th journal entry of C_CreateObject.
    Bytes CreatedValue(size_t n, CK_ATTRIBUTE_TYPE type)
    {
        const std::vector<TmCall> journal = Module().Journal();
        size_t seen = 0;
        for (size_t index = 0; index < journal.size(); ++index) {
            if (std::string(journal[index].function) != "C_CreateObject" || seen++ != n)
                continue;
            for (CK_ULONG i = 0; i < journal[index].attrCount; ++i) {
                if (journal[index].attrs[i].type == type)
                    return Module().JournalValue(index, i);
            }
        }
        return {};
    }

    // The boolean attributes `types` of `object` as the module reports them.
    std::vector<CK_BBOOL> Flags(CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types)
    {
        std::vector<CK_BBOOL> values(types.size(), CK_BBOOL(0xFF));
        std::vector<CK_ATTRIBUTE> attributes;
        for (size_t i = 0; i < types.size(); ++i)
            attributes.push_back({types[i], &values[i], sizeof(CK_BBOOL)});
        EXPECT_EQ(Module().Functions()->C_GetAttributeValue(Manager().session, object, attributes.data(),
                                                            attributes.size()),
                  CKR_OK);
        return values;
    }

    CK_OBJECT_HANDLE PrivateKeyOnToken()
    {
        for (const ObjectInfo& object : Content().ListObjects()) {
            if (object.objectClass == CKO_PRIVATE_KEY)
                return object.handle;
        }
        return CK_INVALID_HANDLE;
    }

    ScratchFolder folder;
};

// While it lives no key can be derived: OpenSSL finds no implementation of anything, so a
// derivation that is attempted fails at once (and the password test says the password is wrong)
// instead of running for minutes.
class NoKeyDerivation {
public:
    NoKeyDerivation() { EVP_set_default_properties(nullptr, "provider=none-at-all"); }
    ~NoKeyDerivation()
    {
        EVP_set_default_properties(nullptr, nullptr);
        ERR_clear_error();
    }
    NoKeyDerivation(const NoKeyDerivation&) = delete;
    NoKeyDerivation& operator=(const NoKeyDerivation&) = delete;
};

constexpr std::uint64_t kIterationBound = 10'000'000;

const std::vector<CK_ATTRIBUTE_TYPE> kPrivateTemplate = {
    CKA_CLASS,       CKA_KEY_TYPE,   CKA_TOKEN,          CKA_LABEL,       CKA_ID,          CKA_SUBJECT,
    CKA_MODULUS,     CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
    CKA_EXPONENT_2,  CKA_COEFFICIENT, CKA_PRIVATE,       CKA_SIGN,        CKA_SIGN_RECOVER, CKA_DECRYPT,
    CKA_UNWRAP,      CKA_SENSITIVE};
const std::vector<CK_ATTRIBUTE_TYPE> kCertificateWithKeyTemplate = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN, CKA_VALUE, CKA_SUBJECT, CKA_LABEL, CKA_ID, CKA_ISSUER,
    CKA_SERIAL_NUMBER};
const std::vector<CK_ATTRIBUTE_TYPE> kCertificateTemplate = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN, CKA_VALUE, CKA_SUBJECT, CKA_LABEL, CKA_ISSUER, CKA_SERIAL_NUMBER};
const std::vector<CK_ATTRIBUTE_TYPE> kPublicTemplate = {
    CKA_CLASS,   CKA_KEY_TYPE, CKA_TOKEN,          CKA_LABEL,  CKA_ID,      CKA_SUBJECT, CKA_MODULUS,
    CKA_PUBLIC_EXPONENT, CKA_PRIVATE, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_ENCRYPT, CKA_WRAP};

TEST_F(ImportTest, Pkcs12BecomesItsThreeObjectsWithTheirTemplates)
{
    Made alice = MakeIdentity({{"CN", "Alice"}}, 2048);
    const Bytes id = Sha1Of(ModulusOf(*alice.key));
    const fs::path file = Write("alice.pfx", Pkcs12File({alice.key.get(), alice.certificate.get(), {}, "secret",
                                                         std::string("Alice's card")}));
    Module().ClearJournal();
    Import(file, wxString("secret"), {kImported}, true);

    EXPECT_EQ(CreatedTemplates(),
              (std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{kPrivateTemplate, kCertificateWithKeyTemplate,
                                                            kPublicTemplate}));
    EXPECT_EQ(CreatedValue(0, CKA_ID), id);
    EXPECT_EQ(CreatedValue(0, CKA_MODULUS), ModulusOf(*alice.key));
    EXPECT_EQ(CreatedValue(0, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(CreatedValue(1, CKA_VALUE), DerOf(*alice.certificate));
    EXPECT_EQ(CreatedValue(1, CKA_ID), id);
    EXPECT_EQ(CreatedValue(2, CKA_MODULUS), ModulusOf(*alice.key));
    EXPECT_EQ(CreatedValue(2, CKA_PRIVATE), Bytes{CK_FALSE});
    EXPECT_EQ(CreatedValue(2, CKA_DERIVE), Bytes{CK_TRUE});
    const std::string hexId = Preview(id, id.size());
    EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Alice's card:" + hexId, "private:Alice's card:" + hexId,
                                                   "public:Alice's card:" + hexId}));
    // The tree was rebuilt from the token.
    EXPECT_TRUE(FindItem("Alice's card").IsOk());
}

TEST_F(ImportTest, ImportedKeyIsPrivateAndSigns)
{
    Made bob = MakeIdentity({{"CN", "Bob"}});
    Import(Write("bob.p12", Pkcs12File({bob.key.get(), bob.certificate.get(), {}, "pw", std::nullopt})),
           wxString("pw"), {kImported}, true);

    CK_FUNCTION_LIST_PTR p11 = Module().Functions();
    const CK_OBJECT_HANDLE privateKey = PrivateKeyOnToken();
    ASSERT_NE(privateKey, CK_INVALID_HANDLE);
    // Private (seen only after a login) and sensitive, for signing, decryption and unwrapping.
    EXPECT_EQ(Flags(privateKey, {CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP}),
              std::vector<CK_BBOOL>(5, CK_TRUE));
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    unsigned char data[] = "signed on the card";
    unsigned char signature[512];
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(p11->C_SignInit(Manager().session, &mechanism, privateKey), CKR_OK);
    ASSERT_EQ(p11->C_Sign(Manager().session, data, sizeof data, signature, &length), CKR_OK);

    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(bob.certificate.get())), 1);
    EXPECT_EQ(EVP_DigestVerify(context, signature, length, data, sizeof data), 1);
    EVP_MD_CTX_free(context);
}

TEST_F(ImportTest, ProgressBoxWhileTheFileIsImported)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    ProgressBoxes::Instance().Clear();
    Import(Write("holder.cer", DerOf(*holder.certificate)), std::nullopt, {kImported}, true);
    // Never advanced: the same message from start to end.
    ProgressBoxes::Instance().ExpectOnlyBox("Certificate import", "Import in progress...     ",
                                            "Import in progress...     ");
}

TEST_F(ImportTest, PasswordForms)
{
    struct Case {
        const char* name;
        Pkcs12Protection protection;
        std::optional<std::string> password;  // as the file was made
        const char* typed;
    };
    const Case cases[] = {
        {"AES", Pkcs12Protection::Aes, std::string("s3cr\xC3\xA9t"), "s3cr\xC3\xA9t"},
        {"legacy RC2 and 3DES", Pkcs12Protection::Legacy, std::string("old"), "old"},
        {"empty password as text", Pkcs12Protection::Aes, std::string(""), ""},
        {"empty password as nothing", Pkcs12Protection::Aes, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made holder = MakeIdentity({{"CN", c.name}});
        const Bytes file = Pkcs12File({holder.key.get(), holder.certificate.get(), {}, c.password, std::nullopt,
                                       c.protection});
        Import(Write("card.pfx", file), wxString::FromUTF8(c.typed), {kImported}, true);
        EXPECT_EQ(Content().ListObjects().size(), 3u);
        Again();
    }
}

TEST_F(ImportTest, CaCertificatesFollowInTheirOrder)
{
    Key rootKey = RsaKeyOf(1024), middleKey = RsaKeyOf(1024);
    Certificate root = IssueCertificate(*rootKey, {{"CN", "Root CA"}}, nullptr, nullptr, true);
    Certificate middle = IssueCertificate(*middleKey, {{"CN", "Middle CA"}}, rootKey.get(), root.get(), true);
    Key key = RsaKeyOf(1024);
    Certificate holder = IssueCertificate(*key, {{"CN", "Holder"}}, middleKey.get(), middle.get());
    const Bytes file = Pkcs12File({key.get(), holder.get(), {middle.get(), root.get()}, "pw", std::nullopt});
    Module().ClearJournal();
    Import(Write("chain.pfx", file), wxString("pw"), {kImported}, true);
    EXPECT_EQ(CreatedTemplates(), (std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{
                                      kPrivateTemplate, kCertificateWithKeyTemplate, kPublicTemplate,
                                      kCertificateTemplate, kCertificateTemplate}));
    EXPECT_EQ(CreatedValue(3, CKA_LABEL), (Bytes{'M', 'i', 'd', 'd', 'l', 'e', ' ', 'C', 'A'}));
    EXPECT_EQ(CreatedValue(4, CKA_VALUE), DerOf(*root));

    // Another holder's file from the same CA: imported, its CA certificates (on the card already)
    // skipped.
    Key otherKey = RsaKeyOf(1024);
    Certificate other = IssueCertificate(*otherKey, {{"CN", "Other"}}, middleKey.get(), middle.get());
    Module().ClearJournal();
    Import(Write("other.pfx", Pkcs12File({otherKey.get(), other.get(), {middle.get(), root.get()}, "pw", std::nullopt})),
           wxString("pw"),
           {kImported + kSkipped + "\n- the CA certificate \"Middle CA\"\n- the CA certificate \"Root CA\""}, true);
    EXPECT_EQ(CreatedTemplates(), (std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{
                                      kPrivateTemplate, kCertificateWithKeyTemplate, kPublicTemplate}));
    EXPECT_EQ(Content().ListObjects().size(), 8u);
    EXPECT_TRUE(FindItem("Other").IsOk()) << "the tree shows what the card holds";
}

// How the file that carries a certificate is written.
enum class FileForm { Pkcs12, Cer, DerNamedP12, PemOfTwo, NonAsciiFolders };

TEST_F(ImportTest, LabelsComeFromTheFriendlyNameOrTheSubjectsLastEntry)
{
    // "Jürgen Müller" in each of the string types a name may use.
    const std::string utf8 = "J\xC3\xBCrgen M\xC3\xBCller";
    const std::string bmp("\0J\0\xFC\0r\0g\0e\0n\0 \0M\0\xFC\0l\0l\0e\0r", 26);
    const std::string latin1 = "J\xFCrgen M\xFCller";
    // Labels hold 255 bytes: 127 two-byte letters, or 85 three-byte ones, cut between characters.
    std::string longUtf8, longBmp, cutUtf8, cutBmp;
    for (int i = 0; i < 150; ++i) {
        longUtf8 += "\xC3\xA9";
        longBmp += std::string("\x20\xAC", 2);
        cutUtf8 += i < 127 ? "\xC3\xA9" : "";
        cutBmp += i < 85 ? "\xE2\x82\xAC" : "";
    }
    struct Case {
        const char* name;
        NameEntries subject;
        FileForm form;
        std::string label;  // on the token, as the module gives it back
        std::optional<std::string> friendlyName = std::nullopt;
    };
    const Case cases[] = {
        {"friendly name with non-ASCII letters", {{"CN", "Zo\xC3\xAB"}}, FileForm::Pkcs12,
         "Zo\xC3\xAB \xE2\x82\xAC card", std::string("Zo\xC3\xAB \xE2\x82\xAC card")},
        {"common name last", {{"O", "Org"}, {"CN", "Carol"}}, FileForm::Cer, "Carol"},
        {"e-mail address last", {{"CN", "Dave"}, {"emailAddress", "dave@example.org"}}, FileForm::Cer,
         "dave@example.org"},
        {"no entry at all", {}, FileForm::Cer, ""},
        {"UTF8String, .cer", {{"CN", utf8}}, FileForm::Cer, utf8},
        {"UTF8String, DER named .p12", {{"CN", utf8}}, FileForm::DerNamedP12, utf8},
        {"UTF8String, first of two PEM certificates", {{"CN", utf8}}, FileForm::PemOfTwo, utf8},
        {"UTF8String, non-ASCII folders", {{"CN", utf8}}, FileForm::NonAsciiFolders, utf8},
        {"BMPString", {{"CN", bmp, V_ASN1_BMPSTRING}}, FileForm::Cer, utf8},
        {"T61String of Latin-1 letters", {{"CN", latin1, V_ASN1_T61STRING}}, FileForm::Cer, utf8},
        {"PrintableString", {{"C", "PT"}, {"CN", "Carol Smith", V_ASN1_PRINTABLESTRING}}, FileForm::Cer,
         "Carol Smith"},
        {"IA5String", {{"CN", "Dave"}, {"emailAddress", "dave@example.org", V_ASN1_IA5STRING}}, FileForm::Cer,
         "dave@example.org"},
        {"UTF8String longer than a label", {{"CN", longUtf8, V_ASN1_UTF8STRING}}, FileForm::Cer, cutUtf8},
        {"BMPString longer than a label", {{"CN", longBmp, V_ASN1_BMPSTRING}}, FileForm::Cer, cutBmp},
    };
    const Made other = MakeIdentity({{"CN", "Other"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made holder = MakeIdentity(c.subject);
        Module().ClearJournal();
        const Bytes der = DerOf(*holder.certificate);
        switch (c.form) {
        case FileForm::Pkcs12:
            Import(Write("named.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", c.friendlyName})),
                   wxString("pw"), {kImported}, true);
            break;
        case FileForm::Cer:
            Import(Write("plain.cer", der), std::nullopt, {kImported}, true);
            break;
        case FileForm::DerNamedP12:
            Import(Write("plain.p12", der), wxString("anything"), {kImported}, true);
            break;
        case FileForm::PemOfTwo: {
            const std::string pem = PemOf(*holder.certificate) + PemOf(*other.certificate);
            Import(Write("two.pem", Bytes(pem.begin(), pem.end())), std::nullopt, {kImported}, true);
            break;
        }
        case FileForm::NonAsciiFolders:
            Import(Write("J\xC3\xBCrgen M\xC3\xBCller/Zertifikate \xC3\xA4\xC3\xB6/plain.cer", der), std::nullopt,
                   {kImported}, true);
            break;
        }
        const Bytes created = CreatedValue(c.friendlyName ? 1 : 0, CKA_LABEL);
        EXPECT_EQ(std::string(created.begin(), created.end()), c.label);
        std::vector<std::string> stored;
        for (const ObjectInfo& object : Content().ListObjects())
            stored.push_back(object.label);
        EXPECT_EQ(stored, std::vector<std::string>(c.friendlyName ? 3 : 1, c.label));
        Again();
    }
}

TEST_F(ImportTest, FilesAreReadByContentTheExtensionOnlyAsksForThePassword)
{
    Made one = MakeIdentity({{"CN", "One"}});
    Made two = MakeIdentity({{"CN", "Two"}});
    Made three = MakeIdentity({{"CN", "Three"}});
    Made four = MakeIdentity({{"CN", "Four"}});
    Made five = MakeIdentity({{"CN", "Five"}});
    struct Case {
        const char* name;
        fs::path file;
        std::optional<std::optional<wxString>> password;
        size_t objects;  // on the token afterwards, in total
    };
    const Case cases[] = {
        {"PEM holding two certificates: the first",
         Write("two.pem", [&] {
             const std::string pem = PemOf(*one.certificate) + PemOf(*two.certificate);
             return Bytes(pem.begin(), pem.end());
         }()),
         std::nullopt, 1},
        {"DER certificate named .p12: any password", Write("cert.p12", DerOf(*three.certificate)),
         std::optional<wxString>("anything"), 2},
        {"PKCS#12 named .bin: no prompt, the empty password",
         Write("bundle.bin", Pkcs12File({four.key.get(), four.certificate.get(), {}, std::string(""), std::nullopt})),
         std::nullopt, 5},
        {"upper-case extension, a folder with blanks and accents",
         Write("Mes Pi\xC3\xA8" "ces/\xC3\xA9t\xC3\xA9/CERT.PFX",
               Pkcs12File({five.key.get(), five.certificate.get(), {}, "pw", std::nullopt})),
         std::optional<wxString>("pw"), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(c.file, c.password, {kImported}, true);
        EXPECT_EQ(Content().ListObjects().size(), c.objects);
    }
    EXPECT_TRUE(FindItem("One").IsOk());
    EXPECT_FALSE(FindItem("Two").IsOk());
}

TEST_F(ImportTest, WhatCannotBeReadOrOpenedIsRefused)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const Bytes file = Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "right", std::nullopt});
    // Garbage with a PKCS#12 name: the password test finds nothing to read.
    Import(Write("garbage.pfx", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'e'}), wxString("x"),
           {kCannotLoad, kPasswordInvalid}, false);
    Import(Write("card.pfx", file), wxString("wrong"), {kPasswordInvalid}, false);
    Import(Write("nomac.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "right", std::nullopt,
                                          Pkcs12Protection::NoMac})),
           wxString("right"), {kPasswordInvalid}, false);
    // A cancelled prompt says nothing.
    Import(folder / "card.pfx", std::optional<wxString>(), {}, false);
    Import(folder / "missing.cer", std::nullopt, {"Please insert a valid path"}, false);
    Import("", std::nullopt, {"Please insert a valid path"}, false);
    // Not a certificate at all, under a certificate's name.
    Import(Write("garbage.cer", Bytes{1, 2, 3}), std::nullopt, {kCannotLoad, kImportError}, false);
    // An EC key: refused before anything reaches the card.
    Key ecKey = EcKey();
    Certificate ecCertificate = IssueCertificate(*ecKey, {{"CN", "Elliptic"}});
    Module().ClearJournal();
    Import(Write("ec.pfx", Pkcs12File({ecKey.get(), ecCertificate.get(), {}, "pw", std::nullopt})), wxString("pw"),
           {kImportError}, false);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
    EXPECT_TRUE(Content().ListObjects().empty());
}

TEST_F(ImportTest, AnythingAlreadyOnTheCardIsNotImportedAgain)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const fs::path cer = Write("holder.cer", DerOf(*holder.certificate));
    Import(cer, std::nullopt, {kImported}, true);
    Import(cer, std::nullopt, {kExists}, true);
    Again();
    // A file whose key is on the card already, with another certificate.
    Import(Write("key.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
           wxString("pw"), {kImported}, true);
    Certificate reissued = IssueCertificate(*holder.key, {{"CN", "Holder again"}});
    Import(Write("reissued.pfx", Pkcs12File({holder.key.get(), reissued.get(), {}, "pw", std::nullopt})),
           wxString("pw"), {kExists}, true);
    EXPECT_EQ(Content().ListObjects().size(), 3u);
}

// A certificate a CA issued for a key pair on the card joins it: created with the pair's identifier,
// shown with both keys under it. A pair without identifier gets the one of its modulus first, on
// both keys (logged in for the private key), so that tools that match by identifier see the three
// as one; where a key does not let it change, none of them gets it (they then pair by their
// modulus). The key is found by its numbers, whatever zero bytes the card puts before them.
TEST_F(ImportTest, IssuedCertificateJoinsItsKeyPairOnTheCard)
{
    struct Case {
        const char* name;
        Bytes pairId;
        bool pem = false;
        unsigned hostile = 0;
        std::optional<CK_OBJECT_CLASS> unchangeable = std::nullopt;  // keys of this class keep their identifier
        bool loggedIn = true;
    };
    const Case cases[] = {
        {"DER, pair with identifier", {0x42, 0x43}},
        {"PEM, pair with identifier", {0x42, 0x43}, true},
        {"pair with identifier, exponent padded by the card", {0x42, 0x43}, false, TM_HOSTILE_LONG_EXPONENT},
        {"pair without identifier", {}},
        {"pair without identifier, logged out: the PIN is asked", {}, false, 0, std::nullopt, false},
        {"pair without identifier, modulus padded by the card", {}, false, TM_HOSTILE_PADDED_MODULUS},
        {"pair without identifier, exponent padded by the card", {}, false, TM_HOSTILE_LONG_EXPONENT},
        {"pair without identifier whose private key does not change", {}, false, 0, CKO_PRIVATE_KEY},
        {"pair without identifier whose public key does not change", {}, false, 0, CKO_PUBLIC_KEY},
    };
    Key caKey = RsaKeyOf(1024);
    Certificate ca = IssueCertificate(*caKey, {{"CN", "Issuing CA"}}, nullptr, nullptr, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key key = RsaKeyOf(1024);
        TearDown();
        ConnectWith([&](const TokenContent& content) {
            NewKeyPair pair;
            pair.label = "Made here";
            pair.id = c.pairId;
            pair.key = key.get();
            content.AddKeyPair(pair);
            Module().SetHostile(c.hostile);
        });
        if (c.loggedIn)
            ShowPrivateObjects();
        if (c.unchangeable)
            Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY, *c.unchangeable);
        Certificate issued = IssueCertificate(*key, {{"CN", "Issued"}}, caKey.get(), ca.get());
        const std::string pem = PemOf(*issued);
        const fs::path file = c.pem ? Write("issued.pem", Bytes(pem.begin(), pem.end()))
                                    : Write("issued.cer", DerOf(*issued));
        Import(file, std::nullopt, {kImported}, true,
               c.loggedIn ? std::nullopt : std::optional<std::optional<wxString>>(wxString(kUserPin)));
        const Bytes expected = !c.pairId.empty() ? c.pairId : c.unchangeable ? Bytes{} : Sha1Of(ModulusOf(*key));
        const std::string id = Preview(expected, expected.size());
        EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Issued:" + id, "private:Made here:" + id,
                                                       "public:Made here:" + id}));
        const std::vector<std::string> lines = TreeLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Issued #4 k0");
        EXPECT_EQ(lines[1].rfind("  Public RSA Key", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "  Private RSA Key (1024 bit) #3 k1");
        // The same certificate again is what it was.
        Import(file, std::nullopt, {kExists}, true);
        EXPECT_EQ(Content().ListObjects().size(), 3u);
    }
}

// Logged out, the private key of a pair without identifier can change only after a login: a
// cancelled PIN prompt imports nothing and changes nothing.
TEST_F(ImportTest, CancelledLoginForAPairWithoutIdentifierChangesNothing)
{
    Key key = RsaKeyOf(1024);
    TearDown();
    ConnectWith([&](const TokenContent& content) {
        NewKeyPair pair;
        pair.label = "Made here";
        pair.key = key.get();
        content.AddKeyPair(pair);
    });
    Module().ClearJournal();
    Import(Write("issued.cer", DerOf(*IssueCertificate(*key, {{"CN", "Issued"}}))), std::nullopt, {kImportError},
           false, /*pin=*/std::optional<wxString>());
    EXPECT_TRUE(Calls("C_CreateObject").empty());
    EXPECT_TRUE(Calls("C_SetAttributeValue").empty());
    EXPECT_EQ(Objects(), (std::vector<std::string>{"private:Made here:", "public:Made here:"}));
}

// The duplicate rules find a key pair on the card by its numbers, whatever zero bytes the card puts
// before them: the file's key is not made a second time.
TEST_F(ImportTest, KeyPairOnTheCardIsFoundByItsNumbers)
{
    for (const unsigned hostile : {unsigned(TM_HOSTILE_LONG_EXPONENT), unsigned(TM_HOSTILE_PADDED_MODULUS)}) {
        SCOPED_TRACE(hostile == TM_HOSTILE_LONG_EXPONENT ? "exponent padded" : "modulus padded");
        Made holder = MakeIdentity({{"CN", "Holder"}});
        TearDown();
        ConnectWith([&](const TokenContent& content) {
            NewKeyPair pair;
            pair.label = "Made here";
            pair.id = {0x42};
            pair.key = holder.key.get();
            content.AddKeyPair(pair);
            Module().SetHostile(hostile);
        });
        ShowPrivateObjects();
        Module().ClearJournal();
        Import(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
               wxString("pw"), {kExists}, true);
        EXPECT_TRUE(Calls("C_CreateObject").empty());
        EXPECT_EQ(Content().ListObjects().size(), 2u);
    }
}

TEST_F(ImportTest, CertificateAmongMoreThanAFewDozenIsFoundOnTheCard)
{
    constexpr size_t kCertificates = 41;
    Key key = RsaKeyOf(1024);
    TearDown();
    ConnectWith([&](const TokenContent& content) {
        for (size_t i = 0; i < kCertificates; ++i) {
            Certificate certificate = IssueCertificate(*key, {{"CN", "Holder " + std::to_string(i)}});
            content.AddCertificateObject("Holder " + std::to_string(i), {static_cast<unsigned char>(i)},
                                         DerOf(*certificate));
        }
    });
    ShowPrivateObjects();
    ASSERT_EQ(Manager().certificateCount, kCertificates);
    // The module's last one, whatever it is, is found already there.
    const Bytes last = Manager().certificates.back().value;
    Module().ClearJournal();
    Import(Write("last.cer", last), std::nullopt, {kExists}, true);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
}

TEST_F(ImportTest, PrivateKeyWithTheSameIdentifierCountsAsPresent)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    // Another key pair whose CKA_ID is the identifier the file's key would get: neither the
    // certificate nor its public key is on the card.
    TearDown();
    ConnectWith([&](const TokenContent& content) {
        content.AddKeyPair({"Same identifier", Sha1Of(ModulusOf(*holder.key))});
    });
    ShowPrivateObjects();
    Module().ClearJournal();
    Import(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
           wxString("pw"), {kExists}, true);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
    EXPECT_EQ(Content().ListObjects().size(), 2u);
}

TEST_F(ImportTest, IterationCountsBeyondTheBoundAreRefusedBeforeAnyDerivation)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const Bytes aes = Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt});
    const Bytes legacy =
        Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt, Pkcs12Protection::Legacy});
    const auto count = [](const Bytes& file, Pkcs12Part part, std::uint64_t iterations) {
        return WithIterationCount(file, part, iterations);
    };
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    };
    // Files within the bound go on to their MAC, whose derivation fails here: the password test
    // answers that the password is wrong. Files beyond it are refused without a derivation.
    const Case cases[] = {
        {"MAC one above the bound", count(aes, Pkcs12Part::Mac, kIterationBound + 1), true},
        {"MAC at the largest 32-bit count", count(aes, Pkcs12Part::Mac, 0xFFFFFFFF), true},
        {"MAC count too long for 64 bits", count(aes, Pkcs12Part::Mac, UINT64_MAX), true},
        {"certificates' container one above", count(aes, Pkcs12Part::Certificates, kIterationBound + 1), true},
        {"legacy certificates' container one above", count(legacy, Pkcs12Part::Certificates, kIterationBound + 1),
         true},
        {"key one above", count(aes, Pkcs12Part::Key, kIterationBound + 1), true},
        {"legacy key one above", count(legacy, Pkcs12Part::Key, kIterationBound + 1), true},
        {"key with scrypt work above", WithScryptKey(aes, 1 << 14, 8, 77), true},
        {"MAC at the bound", count(aes, Pkcs12Part::Mac, kIterationBound), false},
        {"certificates' container at the bound", count(aes, Pkcs12Part::Certificates, kIterationBound), false},
        {"legacy certificates' container at the bound", count(legacy, Pkcs12Part::Certificates, kIterationBound),
         false},
        {"key at the bound", count(aes, Pkcs12Part::Key, kIterationBound), false},
        {"key with scrypt work at the bound", WithScryptKey(aes, 128, 1, 78125), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NoKeyDerivation noDerivation;
        Import(Write("counted.pfx", c.file), wxString("pw"), {c.refused ? kImportError : kPasswordInvalid}, false);
    }
    // Without a password prompt (a name of no PKCS#12 file) the import refuses it alike.
    {
        const NoKeyDerivation noDerivation;
        Import(Write("counted.bin", count(aes, Pkcs12Part::Mac, kIterationBound + 1)), std::nullopt, {kImportError},
               false);
    }
    EXPECT_TRUE(Content().ListObjects().empty());
}

TEST_F(ImportTest, KeySealedWithTheCertificatesIsBoundedToo)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const Pkcs12Contents contents{holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt};
    // Its container opens with the password; the key inside asks for more than the bound. Left
    // unchecked, the import would spend seconds deriving the key's secret (then fail to decrypt
    // it, the count being edited: "Certificate parsing error" before "Import error").
    Import(Write("sealed.pfx", Pkcs12WithSealedKey(contents, kIterationBound + 1)), wxString("pw"), {kImportError},
           false);
    EXPECT_TRUE(Content().ListObjects().empty());
    // The same layout with the usual count imports.
    Import(Write("sealed.pfx", Pkcs12WithSealedKey(contents, PKCS12_DEFAULT_ITER)), wxString("pw"), {kImported}, true);
    EXPECT_EQ(Content().ListObjects().size(), 3u);
}

TEST_F(ImportTest, PasswordLeavesNoCopyInReleasedMemory)
{
    if (!FreedSecretWatch::Available())
        GTEST_SKIP() << "released memory cannot be watched under the sanitizers' allocator";
    // Long enough that every copy lives on the heap; one letter outside ASCII.
    static constexpr const char* kPassword = "Zq7-w\xC3\xA9rd-P4ss-9xK2";
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const wxString path =
        PathText(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, std::string(kPassword),
                                                 std::nullopt})));
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(path);
        Press(dialog, "ID_BUTTON4");
    });
    Dialogs().ExpectTyping("Enter Password", kPasswordPrompt, kPassword);
    Dialogs().ExpectMessage(kImported, "Message", wxICON_INFORMATION);
    {
        FreedSecretWatch watch(kPassword);
        Click("ID_BUTTON8");
        EXPECT_EQ(watch.Found(), 0u);
    }
    Dialogs().VerifyAllShown();
    EXPECT_EQ(Content().ListObjects().size(), 3u);
}

TEST_F(ImportTest, FailedStepsAreUndone)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const fs::path file = Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw",
                                                          std::nullopt}));
    struct Case {
        const char* name;
        CK_OBJECT_CLASS refused;
        wxString message;
        bool closes;
    };
    const Case cases[] = {
        {"public key refused: certificate and private key go again", CKO_PUBLIC_KEY, kImportError, false},
        {"certificate refused: private key goes again", CKO_CERTIFICATE, kImportError, false},
        {"private key refused", CKO_PRIVATE_KEY, "Error creating private key", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Module().AddFault("C_CreateObject", CKR_DEVICE_ERROR, c.refused);
        Import(file, wxString("pw"), {c.message}, c.closes);
        Module().ClearFaults();
        EXPECT_TRUE(Content().ListObjects().empty());
    }
}

TEST_F(ImportTest, EndAskedForDuringTheImportLeavesNothingHalfImported)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const fs::path file = Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw",
                                                          std::nullopt}));
    // The program is asked to end (a signal, say) while the card creates the private key: the
    // certificate is not created any more, and the key goes again.
    Module().SetFunctionDelay("C_CreateObject", 1500000);
    wxTimer request;
    request.Bind(wxEVT_TIMER, [](wxTimerEvent&) { CardThread::Instance().AskToEnd(); });
    request.StartOnce(700);
    Import(file, wxString("pw"), {kImportError}, false);
    EXPECT_EQ(Calls("C_CreateObject").size(), 1u);
    EXPECT_EQ(Calls("C_DestroyObject").size(), 1u);
    EXPECT_TRUE(Content().ListObjects().empty());
}

TEST_F(ImportTest, FailedCaCertificateInTheMiddleIsReported)
{
    Key rootKey = RsaKeyOf(1024), middleKey = RsaKeyOf(1024);
    Certificate root = IssueCertificate(*rootKey, {{"CN", "Root CA"}}, nullptr, nullptr, true);
    Certificate middle = IssueCertificate(*middleKey, {{"CN", "Middle CA"}}, rootKey.get(), root.get(), true);
    Key key = RsaKeyOf(1024);
    Certificate holder = IssueCertificate(*key, {{"CN", "Holder"}}, middleKey.get(), middle.get());
    // The second certificate created is the first CA certificate.
    Module().AddFault("C_CreateObject", CKR_DEVICE_ERROR, CKO_CERTIFICATE, 2);
    Import(Write("chain.pfx", Pkcs12File({key.get(), holder.get(), {middle.get(), root.get()}, "pw", std::nullopt})),
           wxString("pw"), {kImportError}, false);
    // What was created stays: the holder's three objects and the last CA certificate.
    EXPECT_EQ(Content().ListObjects().size(), 4u);
}

// A second attempt after an import cut short by a CA certificate imports what is missing, skips what
// the card holds and says which; once everything is there the file is what exists already.
TEST_F(ImportTest, SecondAttemptAfterAPartialImportImportsWhatIsMissing)
{
    Key rootKey = RsaKeyOf(1024), middleKey = RsaKeyOf(1024);
    Certificate root = IssueCertificate(*rootKey, {{"CN", "Root CA"}}, nullptr, nullptr, true);
    Certificate middle = IssueCertificate(*middleKey, {{"CN", "Middle CA"}}, rootKey.get(), root.get(), true);
    Key key = RsaKeyOf(1024);
    Certificate holder = IssueCertificate(*key, {{"CN", "Holder"}}, middleKey.get(), middle.get());
    const fs::path file =
        Write("chain.pfx", Pkcs12File({key.get(), holder.get(), {middle.get(), root.get()}, "pw", std::nullopt}));
    // The middle CA's certificate is refused once; the holder's three objects and the root CA's
    // certificate are on the card by then.
    Module().AddFault("C_CreateObject", CKR_DEVICE_ERROR, CKO_CERTIFICATE, 2);
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(file));
        Press(dialog, "ID_BUTTON4");
        ASSERT_TRUE(dialog->IsModal());
        Module().ClearJournal();
        Press(dialog, "ID_BUTTON4");
    });
    Dialogs().ExpectTextEntry("Enter Password", kPasswordPrompt, wxString("pw"));
    Dialogs().ExpectMessage(kImportError, "Message", wxICON_INFORMATION);
    Dialogs().ExpectTextEntry("Enter Password", kPasswordPrompt, wxString("pw"));
    Dialogs().ExpectMessage(kMissingImported + kSkipped + "\n- the certificate \"Holder\" with its keys" +
                                "\n- the CA certificate \"Root CA\"",
                            "Message", wxICON_INFORMATION);
    Click("ID_BUTTON8");
    Dialogs().VerifyAllShown();
    EXPECT_EQ(CreatedTemplates(), std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{kCertificateTemplate});
    EXPECT_EQ(CreatedValue(0, CKA_VALUE), DerOf(*middle));
    const std::string hexId = Preview(Sha1Of(ModulusOf(*key)), 20);
    EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Holder:" + hexId, "certificate:Middle CA:",
                                                   "certificate:Root CA:", "private:Holder:" + hexId,
                                                   "public:Holder:" + hexId}));
    EXPECT_TRUE(FindItem("Middle CA").IsOk()) << "the tree shows what the card holds";

    // Everything of the file is on the card now.
    Module().ClearJournal();
    Import(file, wxString("pw"), {kExists}, true);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
}

TEST_F(ImportTest, CancelledLoginCreatesNothing)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    // A fresh token, logged out this time.
    TearDown();
    ConnectWith([](const TokenContent&) {});
    Import(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
           wxString("pw"), {kImportError}, false, /*pin=*/std::optional<wxString>());
    EXPECT_TRUE(Content().ListObjects().empty());
}

TEST_F(ImportTest, OpenChoosesAnExistingFile)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    const fs::path file = Write("chosen.cer", DerOf(*holder.certificate));
    const fs::path vanishing = Write("vanishing.cer", DerOf(*holder.certificate));
    const wxString filter = "PFX files (*.pfx)|*.pfx|P12 files (*.p12)|*.p12|CER files (*.cer)|*.cer|CRT files "
                            "(*.crt)|*.crt|PEM files (*.pem)|*.pem";
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        Press(dialog, "ID_BUTTON1");
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue(), PathText(file));
        Press(dialog, "ID_BUTTON1");
        EXPECT_EQ(Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->GetValue(), PathText(file));
        Press(dialog, "ID_BUTTON4");
    });
    Dialogs().ExpectFileDialog("Choose a certificate", filter, wxFD_OPEN, PathText(file));
    Dialogs().ExpectFileDialog("Choose a certificate", filter, wxFD_OPEN, PathText(vanishing),
                               [&] { fs::remove(vanishing); });
    Dialogs().ExpectMessage("The selected file does not exist.", "Tavro Manager - Error", wxICON_ERROR);
    Dialogs().ExpectMessage(kImported, "Message", wxICON_INFORMATION);
    Click("ID_BUTTON8");
}

} // namespace
