// Certificate files onto the card: PKCS#12, DER and PEM, checked through the module afterwards.
#include "ContentTest.h"
#include "FileTypes.h"
#include "ProgressBoxes.h"
#include "SaveChecks.h"

#include "certificate_files.h"
#include "freed_secret_watch.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ImportCertDlg.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// A key pair and the certificate issued for it. The PKCS#12 builders take plain pointers from
// get(), so a Made has to stay alive until the file's bytes have been built.
struct Made {
    Key key;
    Certificate certificate;
};

// Issues a certificate for a fresh RSA key, naming no issuer. Each call generates its own key, so
// two identities never share a modulus and therefore get different identifiers on the card.
Made MakeIdentity(const NameEntries& subject, int bits = 1024)
{
    // The certificate starts out null because issuing it needs the finished key; it is filled in
    // on the next line from the key already held here.
    Made made{RsaKeyOf(bits), nullptr};
    made.certificate = IssueCertificate(*made.key, subject);
    return made;
}

// The kinds of key the import takes: RSA, and each named curve by OpenSSL's name (the tree's too),
// with the length of its private value on the card.
struct KeyKind {
    const char* name;
    size_t scalarLength = 0;  // 0: RSA

    bool Rsa() const { return scalarLength == 0; }
};
const KeyKind kRsa{"RSA"};
const KeyKind kKeyKinds[] = {kRsa,
                             {"P-256", 32},
                             {"P-384", 48},
                             {"P-521", 66},
                             {"brainpoolP256r1", 32},
                             {"brainpoolP384r1", 48},
                             {"brainpoolP512r1", 64}};

Key KeyOf(const KeyKind& kind)
{
    return kind.Rsa() ? RsaKeyOf(1024) : GenerateEcKey(kind.name);
}

Made MakeIdentityOf(const KeyKind& kind, const NameEntries& subject)
{
    Made made{KeyOf(kind), nullptr};
    made.certificate = IssueCertificate(*made.key, subject);
    return made;
}

// The CKA_ID the card's objects of `key` share: the SHA-1 of its modulus, or of its bare
// uncompressed point.
Bytes IdentifierOf(const EVP_PKEY& key)
{
    return IsRsa(key) ? Sha1Of(ModulusOf(key)) : Sha1Of(EcPartsOf(key).point);
}

// An EC key's point compressed, as some cards keep it.
Bytes CompressedPointOf(const EVP_PKEY& key)
{
    const EcKeyParts parts = EcPartsOf(key);
    const unsigned char* cursor = parts.params.data();
    ASN1_OBJECT* curve = d2i_ASN1_OBJECT(nullptr, &cursor, long(parts.params.size()));
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_obj2nid(curve));
    EC_POINT* point = EC_POINT_new(group);
    Bytes compressed(parts.point.size() / 2 + 1);
    const bool converted = EC_POINT_oct2point(group, point, parts.point.data(), parts.point.size(), nullptr) == 1 &&
                           EC_POINT_point2oct(group, point, POINT_CONVERSION_COMPRESSED, compressed.data(),
                                              compressed.size(), nullptr) == compressed.size();
    EC_POINT_free(point);
    EC_GROUP_free(group);
    ASN1_OBJECT_free(curve);
    EXPECT_TRUE(converted);
    return compressed;
}

// How a card gives an EC public key's CKA_EC_POINT: as PKCS#11 says (the uncompressed point in a
// DER OCTET STRING), the point bare, or compressed.
enum class PointForm { Wrapped, Bare, Compressed };

// CKA_EC_POINT of `key` in that form; none for the usual one.
std::optional<Bytes> CardPoint(PointForm form, const EVP_PKEY& key)
{
    if (form == PointForm::Bare)
        return EcPartsOf(key).point;
    if (form == PointForm::Compressed)
        return WrappedPoint(CompressedPointOf(key));
    return std::nullopt;
}

// The tree's lines of a key pair's two halves, each after `indent`.
std::vector<std::string> KeyLines(const EVP_PKEY& key, const std::string& indent)
{
    if (IsRsa(key)) {
        const std::string bits = std::to_string(EVP_PKEY_get_bits(&key));
        return {indent + "Public RSA Key (" + bits + " bit) " + ContentTest::Preview(ModulusOf(key)) + " #2 k2",
                indent + "Private RSA Key (" + bits + " bit) #3 k1"};
    }
    char curve[64] = {};
    EVP_PKEY_get_utf8_string_param(&key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr);
    const char* nist = EC_curve_nid2nist(OBJ_sn2nid(curve));
    const std::string name = nist ? nist : curve;
    return {indent + "Public EC Key (" + name + ") #2 k2", indent + "Private EC Key (" + name + ") #3 k1"};
}

// A certificate item with its key pair's two halves under it.
std::vector<std::string> CertifiedLines(const std::string& label, const EVP_PKEY& key)
{
    std::vector<std::string> lines = KeyLines(key, "  ");
    lines.insert(lines.begin(), label + " #4 k0");
    return lines;
}

Bytes ULongBytes(CK_ULONG value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A big-endian number at `length` bytes, zero bytes in front.
Bytes Padded(const Bytes& number, size_t length)
{
    Bytes padded(length > number.size() ? length - number.size() : 0, 0);
    padded.insert(padded.end(), number.begin(), number.end());
    return padded;
}

// Whether `publicKey` verifies the signature the card made of `data` with `privateKey`: SHA-256
// with RSA, or ECDSA over a SHA-256 digest (the card's r and s turned into their DER form).
bool CardSignatureVerifies(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                           EVP_PKEY& publicKey)
{
    Bytes data = {'s', 'i', 'g', 'n', 'e', 'd'};
    const bool rsa = IsRsa(publicKey);
    Bytes input = rsa ? data : Bytes(32);
    if (!rsa)
        EVP_Digest(data.data(), data.size(), input.data(), nullptr, EVP_sha256(), nullptr);
    CK_MECHANISM mechanism{rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA, nullptr, 0};
    Bytes signature(1024);
    CK_ULONG length = signature.size();
    if (p11->C_SignInit(session, &mechanism, privateKey) != CKR_OK ||
        p11->C_Sign(session, input.data(), input.size(), signature.data(), &length) != CKR_OK)
        return false;
    signature.resize(length);
    if (rsa) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool verified = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, &publicKey) == 1 &&
                              EVP_DigestVerify(context, signature.data(), length, data.data(), data.size()) == 1;
        EVP_MD_CTX_free(context);
        return verified;
    }
    ECDSA_SIG* parsed = ECDSA_SIG_new();
    ECDSA_SIG_set0(parsed, BN_bin2bn(signature.data(), int(length / 2), nullptr),
                   BN_bin2bn(signature.data() + length / 2, int(length / 2), nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(parsed, &der);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(&publicKey, nullptr);
    const bool verified = EVP_PKEY_verify_init(context) == 1 &&
                          EVP_PKEY_verify(context, der, size_t(derLength), input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(context);
    OPENSSL_free(der);
    ECDSA_SIG_free(parsed);
    return verified;
}

class ImportTest : public ContentTest {
protected:
    void SetUp() override
    {
        // The empty callback puts nothing on the token, so object counts in the tests start at
        // zero. Tests that need existing objects call TearDown and then ConnectWith with a
        // callback of their own.
        ConnectWith([](const TokenContent&) {});
        // Without this step an import has to ask for the user PIN, as CancelledLoginCreatesNothing
        // shows; Import expects no such prompt unless pinPromptCancelled is set.
        ShowPrivateObjects();
    }

    // A fresh, empty token for the next case of a table.
    void Again()
    {
        // The old connection has to go before the new one is made. The scratch folder is a member
        // and is not renewed here, so files written for earlier cases are still on disk.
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

    // Writes a file below the scratch folder and returns its full path. `name` may contain
    // folders, as in "Mes Pièces/été/CERT.PFX"; they are created first, and folders that exist
    // already are no error.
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
            // A class the import is not meant to create is listed as "other" instead of being
            // dropped, so a stray object makes the comparison with the expected list fail.
            const char* kind = object.objectClass == CKO_CERTIFICATE   ? "certificate"
                               : object.objectClass == CKO_PUBLIC_KEY  ? "public"
                               : object.objectClass == CKO_PRIVATE_KEY ? "private"
                                                                       : "other";
            objects.push_back(std::string(kind) + ":" + object.label + ":" + Preview(object.id, object.id.size()));
        }
        // Sorting makes the result independent of the order in which the token lists its objects.
        // Expected lists must therefore be written in text order: certificate, private, public.
        std::sort(objects.begin(), objects.end());
        return objects;
    }

    // The C_CreateObject calls since the journal was last cleared: the attribute types of each.
    std::vector<std::vector<CK_ATTRIBUTE_TYPE>> CreatedTemplates()
    {
        // Keeps both the order of the calls and the order of the attributes within each call.
        // Comparing with the templates below thus fails on a reordered attribute as well as on a
        // missing one.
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
        // Walks the whole journal instead of using Calls, since JournalValue needs the entry's
        // index among all calls, while `n` counts C_CreateObject entries alone, from 0.
        const std::vector<TmCall> journal = Module().Journal();
        size_t seen = 0;
        for (size_t index = 0; index < journal.size(); ++index) {
            // `seen` goes up only for C_CreateObject entries, because the || stops at any other
            // function. With n = 1 the first creation compares 0 with 1 and is skipped; the second
            // compares 1 with 1 and is searched.
            if (std::string(journal[index].function) != "C_CreateObject" || seen++ != n)
                continue;
            for (CK_ULONG i = 0; i < journal[index].attrCount; ++i) {
                if (journal[index].attrs[i].type == type)
                    return Module().JournalValue(index, i);
            }
        }
        // Reached when there were too few creations or the n-th one lacks the attribute. Once the
        // n-th entry has been passed `seen` is above n, so no later creation can match in its
        // place.
        return {};
    }

    // The boolean attributes `types` of `object` as the module reports them.
    std::vector<CK_BBOOL> Flags(CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types)
    {
        // 0xFF is neither CK_TRUE nor CK_FALSE, so a flag the module leaves unwritten cannot pass
        // for a real answer. The vector gets its full size here because the attributes keep
        // pointers into it, which growing would invalidate.
        std::vector<CK_BBOOL> values(types.size(), CK_BBOOL(0xFF));
        std::vector<CK_ATTRIBUTE> attributes;
        for (size_t i = 0; i < types.size(); ++i)
            attributes.push_back({types[i], &values[i], sizeof(CK_BBOOL)});
        // A failed call is recorded and the values are still returned, so the caller's comparison
        // also fails and shows which flags were not filled in.
        EXPECT_EQ(Module().Functions()->C_GetAttributeValue(Manager().session, object, attributes.data(),
                                                            attributes.size()),
                  CKR_OK);
        return values;
    }

    // Gives the first private key listed, which is unambiguous only while the token holds a single
    // pair. Callers have to check for CK_INVALID_HANDLE before using the result.
    CK_OBJECT_HANDLE PrivateKeyOnToken()
    {
        for (const ObjectInfo& object : Content().ListObjects()) {
            if (object.objectClass == CKO_PRIVATE_KEY)
                return object.handle;
        }
        return CK_INVALID_HANDLE;
    }

    // Holds what Write creates. Paths it returned stay usable across Again, so one file can be
    // imported into several fresh tokens.
    ScratchFolder folder;
};

// While it lives no key can be derived: OpenSSL finds no implementation of anything, so a
// derivation that is attempted fails at once (and the password test says the password is wrong)
// instead of running for minutes.
class NoKeyDerivation {
public:
    // The null context is OpenSSL's default one, so this affects the whole process and not just
    // the import. Test files have to be built before such an object exists, as building them needs
    // the same algorithms.
    NoKeyDerivation() { EVP_set_default_properties(nullptr, "provider=none-at-all"); }
    ~NoKeyDerivation()
    {
        // Removes the property query again, so that algorithms can be found once more by whatever
        // runs next.
        EVP_set_default_properties(nullptr, nullptr);
        // The failed lookups leave entries in the thread's OpenSSL error queue; left there, they
        // could be taken for errors of a later operation.
        ERR_clear_error();
    }
    // A copy's destructor would restore the algorithms while the first object is still meant to
    // block them.
    NoKeyDerivation(const NoKeyDerivation&) = delete;
    NoKeyDerivation& operator=(const NoKeyDerivation&) = delete;
};

// The highest amount of derivation work the import accepts. The bound itself still passes and
// 10,000,001 is refused; the tests check both sides.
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
const std::vector<CK_ATTRIBUTE_TYPE> kEcPrivateTemplate = {
    CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_LABEL, CKA_ID,     CKA_SUBJECT,
    CKA_EC_PARAMS, CKA_VALUE, CKA_PRIVATE, CKA_SIGN, CKA_DERIVE, CKA_SENSITIVE};
const std::vector<CK_ATTRIBUTE_TYPE> kEcPublicTemplate = {
    CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_LABEL, CKA_ID, CKA_SUBJECT,
    CKA_EC_PARAMS, CKA_EC_POINT, CKA_PRIVATE, CKA_VERIFY, CKA_DERIVE};

// Checks the import twice: first the calls it made, with their attribute lists and values, then
// the objects that the token really ended up with.
TEST_F(ImportTest, Pkcs12BecomesItsThreeObjectsWithTheirTemplates)
{
    Made alice = MakeIdentity({{"CN", "Alice"}}, 2048);
    // The import derives the identifier as the SHA-1 hash of the modulus and gives it to all three
    // objects, which is how the keys and the certificate find each other.
    const Bytes id = Sha1Of(ModulusOf(*alice.key));
    // The friendly name differs from the subject's "Alice" on purpose of the check: the labels
    // expected below can come only from the friendly name.
    const fs::path file = Write("alice.pfx", Pkcs12File({alice.key.get(), alice.certificate.get(), {}, "secret",
                                                         std::string("Alice's card")}));
    // Makes the journal count from the import, so creation 0 is the private key, 1 the certificate
    // and 2 the public key.
    Module().ClearJournal();
    Import(file, wxString("secret"), {kImported}, true);

    EXPECT_EQ(CreatedTemplates(),
              (std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{kPrivateTemplate, kCertificateWithKeyTemplate,
                                                            kPublicTemplate}));
    EXPECT_EQ(CreatedValue(0, CKA_ID), id);
    EXPECT_EQ(CreatedValue(0, CKA_MODULUS), ModulusOf(*alice.key));
    // 65537 as a big-endian number without leading zeros.
    EXPECT_EQ(CreatedValue(0, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(CreatedValue(1, CKA_VALUE), DerOf(*alice.certificate));
    EXPECT_EQ(CreatedValue(1, CKA_ID), id);
    EXPECT_EQ(CreatedValue(2, CKA_MODULUS), ModulusOf(*alice.key));
    // The public key stays visible without a login, unlike the private key, whose CKA_PRIVATE is
    // checked in the next test.
    EXPECT_EQ(CreatedValue(2, CKA_PRIVATE), Bytes{CK_FALSE});
    EXPECT_EQ(CreatedValue(2, CKA_DERIVE), Bytes{CK_TRUE});
    const std::string hexId = Preview(id, id.size());
    EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Alice's card:" + hexId, "private:Alice's card:" + hexId,
                                                   "public:Alice's card:" + hexId}));
    // The tree was rebuilt from the token.
    EXPECT_TRUE(FindItem("Alice's card").IsOk());
}

// The key and certificate files a user makes with the openssl command, for each kind of key: the
// PKCS#12 file becomes its three objects of one identifier, the certificate with both keys under
// it; the certificate's own DER and PEM files are then on the card already, and alone, on a card
// without the key, they are another party's certificate.
TEST_F(ImportTest, FilesMadeByOpensslBecomeTheirObjectsForEveryKeyType)
{
    for (const KeyKind& kind : kKeyKinds) {
        SCOPED_TRACE(kind.name);
        const OpensslFiles files = MakeFilesWithOpenssl(folder / kind.name, kind.name, "Holder", "pw");
        const Key key = ReadKeyFile(files.key);
        const Bytes id = IdentifierOf(*key);
        const std::string hexId = Preview(id, id.size());
        Module().ClearJournal();
        Import(files.pkcs12, wxString("pw"), {kImported}, true);

        EXPECT_EQ(CreatedTemplates(), (std::vector<std::vector<CK_ATTRIBUTE_TYPE>>{
                                          kind.Rsa() ? kPrivateTemplate : kEcPrivateTemplate,
                                          kCertificateWithKeyTemplate, kind.Rsa() ? kPublicTemplate : kEcPublicTemplate}));
        for (size_t object = 0; object < 3; ++object)
            EXPECT_EQ(CreatedValue(object, CKA_ID), id) << object;
        EXPECT_EQ(CreatedValue(1, CKA_VALUE), DerOf(*ReadCertificateFile(files.der)));
        if (!kind.Rsa()) {
            const EcKeyParts parts = EcPartsOf(*key);
            for (size_t object : {0, 2}) {
                EXPECT_EQ(CreatedValue(object, CKA_KEY_TYPE), ULongBytes(CKK_EC)) << object;
                EXPECT_EQ(CreatedValue(object, CKA_EC_PARAMS), parts.params) << object;
            }
            // The private value at the curve's whole length; the point uncompressed, in its DER
            // OCTET STRING.
            EXPECT_EQ(CreatedValue(0, CKA_VALUE), Padded(parts.privateValue, kind.scalarLength));
            ASSERT_EQ(parts.point.size(), 1 + 2 * kind.scalarLength);
            EXPECT_EQ(CreatedValue(2, CKA_EC_POINT), WrappedPoint(parts.point));
        }
        EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Holder:" + hexId, "private:Holder:" + hexId,
                                                       "public:Holder:" + hexId}));
        EXPECT_EQ(TreeLines(), CertifiedLines("Holder", *key));

        Import(files.der, std::nullopt, {kExists}, true);
        Import(files.pem, std::nullopt, {kExists}, true);
        Again();
        Import(files.pem, std::nullopt, {kImported}, true);
        EXPECT_EQ(Objects(), std::vector<std::string>{"certificate:Holder:"});
        EXPECT_EQ(TreeLines(), (std::vector<std::string>{"Third-party certificates #0 k4", "  Holder #4 k0"}));
        Import(files.der, std::nullopt, {kExists}, true);
        Again();
    }
}

// Private (seen only after a login) and sensitive; an RSA key signs, decrypts and unwraps, an EC key
// signs and agrees keys; and the card signs with what it was given.
TEST_F(ImportTest, ImportedKeyIsPrivateAndSigns)
{
    for (const KeyKind& kind : kKeyKinds) {
        SCOPED_TRACE(kind.name);
        Made bob = MakeIdentityOf(kind, {{"CN", "Bob"}});
        Import(Write("bob.p12", Pkcs12File({bob.key.get(), bob.certificate.get(), {}, "pw", std::nullopt})),
               wxString("pw"), {kImported}, true);

        const CK_OBJECT_HANDLE privateKey = PrivateKeyOnToken();
        ASSERT_NE(privateKey, CK_INVALID_HANDLE);
        const std::vector<CK_ATTRIBUTE_TYPE> flags =
            kind.Rsa() ? std::vector<CK_ATTRIBUTE_TYPE>{CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP}
                       : std::vector<CK_ATTRIBUTE_TYPE>{CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN, CKA_DERIVE};
        EXPECT_EQ(Flags(privateKey, flags), std::vector<CK_BBOOL>(flags.size(), CK_TRUE));
        EXPECT_TRUE(CardSignatureVerifies(Module().Functions(), Manager().session, privateKey,
                                          *X509_get0_pubkey(bob.certificate.get())));
        Again();
    }
}

TEST_F(ImportTest, ProgressBoxWhileTheFileIsImported)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    // Boxes recorded earlier, for instance while connecting, would otherwise count against the
    // single one expected.
    ProgressBoxes::Instance().Clear();
    Import(Write("holder.cer", DerOf(*holder.certificate)), std::nullopt, {kImported}, true);
    // Never advanced: the same message from start to end.
    ProgressBoxes::Instance().ExpectOnlyBox("Certificate import", "Import in progress...     ",
                                            "Import in progress...     ");
}

// Imports one file per combination of protection and password. A right password must be accepted
// whatever algorithms protect the file, and also when it has letters outside ASCII.
TEST_F(ImportTest, PasswordForms)
{
    struct Case {
        const char* name;
        Pkcs12Protection protection;
        // Optional because PKCS#12 distinguishes a password that is absent from one that is
        // present as text; the files differ, though the user types the same in both cases.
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
        // The typed text is converted as UTF-8, so the two bytes C3 A9 reach the prompt as the one
        // letter é and not as two characters.
        Import(Write("card.pfx", file), wxString::FromUTF8(c.typed), {kImported}, true);
        // The private key, the certificate and the public key. The count is a total, which is why
        // the token has to be renewed before the next case.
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

// Imports the same name in several encodings and file forms and expects the same UTF-8 label each
// time, both in the creation call and as read back from the token.
TEST_F(ImportTest, LabelsComeFromTheFriendlyNameOrTheSubjectsLastEntry)
{
    // "Jürgen Müller" in each of the string types a name may use.
    const std::string utf8 = "J\xC3\xBCrgen M\xC3\xBCller";
    // A BMPString has two bytes per character, high byte first: 13 characters make 26 bytes. The
    // length is given because the text would otherwise end at its very first byte, a zero.
    const std::string bmp("\0J\0\xFC\0r\0g\0e\0n\0 \0M\0\xFC\0l\0l\0e\0r", 26);
    const std::string latin1 = "J\xFCrgen M\xFCller";
    // Labels hold 255 bytes: 127 two-byte letters, or 85 three-byte ones, cut between characters.
    std::string longUtf8, longBmp, cutUtf8, cutBmp;
    // Both names have 150 characters, well over a label's limit. 127 times the two-byte é is 254
    // bytes and one more would make 256; 85 times the three-byte euro sign is exactly 255. The
    // BMPString holds that sign as 20 AC, the label as E2 82 AC.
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
        // Set only for the PKCS#12 case. The checks after the import also use it to tell a file
        // with a key from one with just a certificate.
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
    // The second certificate of the two-certificate PEM file. Its label must not turn up on the
    // token.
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
            // The extension brings up the password prompt, but the content is a plain DER
            // certificate, so any answer will do.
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
        // A PKCS#12 import creates the private key first, which makes the certificate creation 1;
        // the other forms create just the certificate, as creation 0.
        const Bytes created = CreatedValue(c.friendlyName ? 1 : 0, CKA_LABEL);
        EXPECT_EQ(std::string(created.begin(), created.end()), c.label);
        std::vector<std::string> stored;
        for (const ObjectInfo& object : Content().ListObjects())
            stored.push_back(object.label);
        // All objects of a PKCS#12 file carry the same label, so three equal entries are expected
        // there, and a single one for a bare certificate.
        EXPECT_EQ(stored, std::vector<std::string>(c.friendlyName ? 3 : 1, c.label));
        Again();
    }
}

// The cases share one token and build on each other: the totals grow by one for each bare
// certificate and by three for each PKCS#12 file, giving 1, 2, 5 and 8. Reordering the table means
// recomputing them.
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
    // All the files are written while this table is built, before the first import. Each case has
    // a holder of its own, because a repeated key or certificate would be reported as already
    // existing.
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
    // The second certificate of a PEM file is left out without a message.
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
    // A key of a type the import does not take: refused before anything reaches the card, named.
    Key edwardsKey = GenerateEd25519Key();
    const Bytes edwardsDer = MakeSelfSignedCertificate(*edwardsKey, "Edwards").der;
    const unsigned char* cursor = edwardsDer.data();
    Certificate edwardsCertificate(d2i_X509(nullptr, &cursor, long(edwardsDer.size())));
    Module().ClearJournal();
    Import(Write("ed25519.pfx", Pkcs12File({edwardsKey.get(), edwardsCertificate.get(), {}, "pw", std::nullopt})),
           wxString("pw"),
           {"The file's key (Ed25519) cannot be imported: only RSA keys and elliptic-curve keys on a named curve can."},
           false);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
    EXPECT_TRUE(Content().ListObjects().empty());
}

TEST_F(ImportTest, AnythingAlreadyOnTheCardIsNotImportedAgain)
{
    for (const KeyKind& kind : {kRsa, kKeyKinds[2], kKeyKinds[6]}) {
        SCOPED_TRACE(kind.name);
        Made holder = MakeIdentityOf(kind, {{"CN", "Holder"}});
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
        Again();
    }
}

// A certificate a CA issued for a key pair on the card joins it: created with the pair's identifier,
// shown with both keys under it. A pair without identifier gets the one of its modulus or point
// first, on both keys (logged in for the private key), so that tools that match by identifier see
// the three as one; where a key does not let it change, none of them gets it (they then pair by
// their modulus or point). The key is found by its numbers, whatever zero bytes the card puts before
// them, and by its point, whatever form the card gives it in. An EC private key (which holds no
// point on this card) is found by its signature; one that cannot be, as it does not sign or asks for
// the PIN at every use, leaves the three without identifier too.
TEST_F(ImportTest, IssuedCertificateJoinsItsKeyPairOnTheCard)
{
    struct Case {
        const char* name;
        Bytes pairId;
        bool pem = false;
        unsigned hostile = 0;
        std::optional<CK_OBJECT_CLASS> unchangeable = std::nullopt;  // keys of this class keep their identifier
        bool loggedIn = true;
        KeyKind kind = kRsa;
        PointForm point = PointForm::Wrapped;
        bool privateKeyDoesNotSign = false;
        bool alwaysAuthenticate = false;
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
        {"P-256, DER, pair with identifier", {0x42, 0x43}, false, 0, std::nullopt, true, kKeyKinds[1]},
        {"P-384, PEM, pair with identifier", {0x42, 0x43}, true, 0, std::nullopt, true, kKeyKinds[2]},
        {"P-256 pair with identifier, the point bare", {0x42}, false, 0, std::nullopt, true, kKeyKinds[1], PointForm::Bare},
        {"P-256, DER, pair without identifier", {}, false, 0, std::nullopt, true, kKeyKinds[1]},
        {"P-384, PEM, pair without identifier", {}, true, 0, std::nullopt, true, kKeyKinds[2]},
        {"P-521, DER, pair without identifier", {}, false, 0, std::nullopt, true, kKeyKinds[3]},
        {"brainpoolP256r1, PEM, pair without identifier", {}, true, 0, std::nullopt, true, kKeyKinds[4]},
        {"brainpoolP384r1, DER, pair without identifier", {}, false, 0, std::nullopt, true, kKeyKinds[5]},
        {"brainpoolP512r1, PEM, pair without identifier", {}, true, 0, std::nullopt, true, kKeyKinds[6]},
        {"P-384 pair without identifier, logged out: the PIN is asked", {}, false, 0, std::nullopt, false, kKeyKinds[2]},
        {"P-256 pair without identifier, the point bare", {}, false, 0, std::nullopt, true, kKeyKinds[1], PointForm::Bare},
        {"P-521 pair without identifier, the point compressed", {}, false, 0, std::nullopt, true, kKeyKinds[3],
         PointForm::Compressed},
        {"P-256 pair without identifier whose private key does not change", {}, false, 0, CKO_PRIVATE_KEY, true,
         kKeyKinds[1]},
        {"P-256 pair without identifier whose public key does not change", {}, false, 0, CKO_PUBLIC_KEY, true,
         kKeyKinds[1]},
        {"P-256 pair without identifier whose private key does not sign", {}, false, 0, std::nullopt, true, kKeyKinds[1],
         PointForm::Wrapped, true},
        {"P-256 pair without identifier whose private key asks for the PIN at every use", {}, false, 0, std::nullopt,
         true, kKeyKinds[1], PointForm::Wrapped, false, true},
    };
    Key caKey = RsaKeyOf(1024);
    Certificate ca = IssueCertificate(*caKey, {{"CN", "Issuing CA"}}, nullptr, nullptr, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key key = KeyOf(c.kind);
        TearDown();
        ConnectWith([&](const TokenContent& content) {
            NewKeyPair pair;
            pair.label = "Made here";
            pair.id = c.pairId;
            pair.key = key.get();
            pair.alwaysAuthenticate = c.alwaysAuthenticate;
            pair.ecPoint = CardPoint(c.point, *key);
            content.AddKeyPair(pair);
            Module().SetHostile(c.hostile);
        });
        if (c.loggedIn)
            ShowPrivateObjects();
        if (c.unchangeable)
            Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY, *c.unchangeable);
        if (c.privateKeyDoesNotSign)
            Module().AddFault("C_SignInit", CKR_KEY_FUNCTION_NOT_PERMITTED);
        Certificate issued = IssueCertificate(*key, {{"CN", "Issued"}}, caKey.get(), ca.get());
        const std::string pem = PemOf(*issued);
        const fs::path file = c.pem ? Write("issued.pem", Bytes(pem.begin(), pem.end()))
                                    : Write("issued.cer", DerOf(*issued));
        Import(file, std::nullopt, {kImported}, true,
               c.loggedIn ? std::nullopt : std::optional<std::optional<wxString>>(wxString(kUserPin)));
        const bool privateKeyFound = c.kind.Rsa() || (!c.privateKeyDoesNotSign && !c.alwaysAuthenticate);
        const Bytes expected = !c.pairId.empty()                    ? c.pairId
                               : c.unchangeable || !privateKeyFound ? Bytes{}
                                                                    : IdentifierOf(*key);
        const std::string id = Preview(expected, expected.size());
        EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Issued:" + id, "private:Made here:" + id,
                                                       "public:Made here:" + id}));
        // An EC private key without identifier pairs with nothing here: it stands alone.
        std::vector<std::string> lines = CertifiedLines("Issued", *key);
        if (!c.kind.Rsa() && expected.empty())
            lines.back() = lines.back().substr(2);
        if (c.hostile == TM_HOSTILE_PADDED_MODULUS) {
            const Bytes modulus = ModulusOf(*key);
            lines[1] = "  Public RSA Key (1024 bit) " + Preview(Padded(modulus, modulus.size() + 4)) + " #2 k2";
        }
        EXPECT_EQ(TreeLines(), lines);
        // The same certificate again is what it was.
        Module().ClearFaults();
        Import(file, std::nullopt, {kExists}, true);
        EXPECT_EQ(Content().ListObjects().size(), 3u);
    }
}

// Among other EC pairs without identifier, on the same curve and on another, the certificate's
// private key is the one whose signature its key verifies: only its pair takes the identifier.
TEST_F(ImportTest, EcPrivateKeyWithoutIdentifierIsFoundByItsSignature)
{
    Key key = GenerateEcKey("P-256"), sameCurve = GenerateEcKey("P-256"), otherCurve = GenerateEcKey("P-384");
    TearDown();
    ConnectWith([&](const TokenContent& content) {
        for (const auto& [label, pairKey] : {std::pair{"Same curve", sameCurve.get()}, std::pair{"Its pair", key.get()},
                                             std::pair{"Other curve", otherCurve.get()}}) {
            NewKeyPair pair;
            pair.label = label;
            pair.key = pairKey;
            content.AddKeyPair(pair);
        }
    });
    ShowPrivateObjects();
    Module().ClearJournal();
    Import(Write("issued.cer", DerOf(*IssueCertificate(*key, {{"CN", "Issued"}}))), std::nullopt, {kImported}, true);
    const std::string id = Preview(IdentifierOf(*key), 20);
    EXPECT_EQ(Objects(), (std::vector<std::string>{"certificate:Issued:" + id, "private:Its pair:" + id,
                                                   "private:Other curve:", "private:Same curve:",
                                                   "public:Its pair:" + id, "public:Other curve:",
                                                   "public:Same curve:"}));
    // Keys on another curve are not asked to sign.
    EXPECT_LE(Calls("C_SignInit").size(), 2u);
    const std::vector<std::string> lines = TreeLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), CertifiedLines("Issued", *key));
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
// before them, or by its point, whatever form the card gives it in: the file's key is not made a
// second time.
TEST_F(ImportTest, KeyPairOnTheCardIsFoundByItsNumbers)
{
    struct Case {
        const char* name;
        KeyKind kind;
        unsigned hostile;
        PointForm point;
    };
    const Case cases[] = {
        {"exponent padded", kRsa, TM_HOSTILE_LONG_EXPONENT, PointForm::Wrapped},
        {"modulus padded", kRsa, TM_HOSTILE_PADDED_MODULUS, PointForm::Wrapped},
        {"point in its OCTET STRING", kKeyKinds[2], 0, PointForm::Wrapped},
        {"point bare", kKeyKinds[2], 0, PointForm::Bare},
        {"point compressed", kKeyKinds[4], 0, PointForm::Compressed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made holder = MakeIdentityOf(c.kind, {{"CN", "Holder"}});
        TearDown();
        ConnectWith([&](const TokenContent& content) {
            NewKeyPair pair;
            pair.label = "Made here";
            pair.id = {0x42};
            pair.key = holder.key.get();
            pair.ecPoint = CardPoint(c.point, *holder.key);
            content.AddKeyPair(pair);
            Module().SetHostile(c.hostile);
        });
        ShowPrivateObjects();
        Module().ClearJournal();
        Import(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
               wxString("pw"), {kExists}, true);
        EXPECT_TRUE(Calls("C_CreateObject").empty());
        EXPECT_EQ(Content().ListObjects().size(), 2u);
    }
}

// Fills the card with 41 certificates, so that a duplicate can be recognized only if the program
// has read the whole list and compares the new file with its far end too.
TEST_F(ImportTest, CertificateAmongMoreThanAFewDozenIsFoundOnTheCard)
{
    constexpr size_t kCertificates = 41;
    Key key = RsaKeyOf(1024);
    TearDown();
    ConnectWith([&](const TokenContent& content) {
        for (size_t i = 0; i < kCertificates; ++i) {
            Certificate certificate = IssueCertificate(*key, {{"CN", "Holder " + std::to_string(i)}});
            // The running number is also the one-byte identifier; at 40 or less it fits. All
            // certificates share one key, so they differ in their subject and not in their
            // modulus.
            content.AddCertificateObject("Holder " + std::to_string(i), {static_cast<unsigned char>(i)},
                                         DerOf(*certificate));
        }
    });
    ShowPrivateObjects();
    // Checks that the program read all of them, and guards the call of back() below, which needs a
    // list that is not empty.
    ASSERT_EQ(Manager().certificateCount, kCertificates);
    // The module's last one, whatever it is, is found already there.
    const Bytes last = Manager().certificates.back().value;
    Module().ClearJournal();
    Import(Write("last.cer", last), std::nullopt, {kExists}, true);
    EXPECT_TRUE(Calls("C_CreateObject").empty());
}

TEST_F(ImportTest, PrivateKeyWithTheSameIdentifierCountsAsPresent)
{
    for (const KeyKind& kind : {kRsa, kKeyKinds[1]}) {
        SCOPED_TRACE(kind.name);
        Made holder = MakeIdentityOf(kind, {{"CN", "Holder"}});
        // Another key pair whose CKA_ID is the identifier the file's key would get: neither the
        // certificate nor its public key is on the card.
        TearDown();
        ConnectWith([&](const TokenContent& content) { content.AddKeyPair({"Same identifier", IdentifierOf(*holder.key)}); });
        ShowPrivateObjects();
        Module().ClearJournal();
        Import(Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt})),
               wxString("pw"), {kExists}, true);
        EXPECT_TRUE(Calls("C_CreateObject").empty());
        EXPECT_EQ(Content().ListObjects().size(), 2u);
    }
}

// Tells by the message whether a file got past the bound: kImportError means it was refused
// beforehand, kPasswordInvalid that a derivation was tried and failed, although "pw" is right.
TEST_F(ImportTest, IterationCountsBeyondTheBoundAreRefusedBeforeAnyDerivation)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    // Both base files are built while OpenSSL still works normally; the cases then change just one
    // count in a copy of them.
    const Bytes aes = Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt});
    const Bytes legacy =
        Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt, Pkcs12Protection::Legacy});
    const auto count = [](const Bytes& file, Pkcs12Part part, std::uint64_t iterations) {
        return WithIterationCount(file, part, iterations);
    };
    // For scrypt the product of the three numbers is held against the bound: 16384 * 8 * 77 =
    // 10,092,544 is refused, while 128 * 1 * 78125 = 10,000,000 just passes.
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
        // Lives for one import only, so the algorithms are back before the next case starts.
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

// Here the key's count lies inside an encrypted container and can be checked only after that has
// been opened. Derivation therefore has to work, and NoKeyDerivation is not used.
TEST_F(ImportTest, KeySealedWithTheCertificatesIsBoundedToo)
{
    Made holder = MakeIdentity({{"CN", "Holder"}});
    // Borrows the key and the certificate from `holder`, and serves for both files, so that the
    // iteration count is the only thing that differs between them.
    const Pkcs12Contents contents{holder.key.get(), holder.certificate.get(), {}, "pw", std::nullopt};
    // Its container opens with the password; the key inside asks for more than the bound. Left
    // unchecked, the import would spend seconds deriving the key's secret (then fail to decrypt
    // it, the count being edited: "Certificate parsing error" before "Import error").
    Import(Write("sealed.pfx", Pkcs12WithSealedKey(contents, kIterationBound + 1)), wxString("pw"), {kImportError},
           false);
    EXPECT_TRUE(Content().ListObjects().empty());
    // The same layout with the usual count imports.
    Import(Write("sealed.pfx", Pkcs12WithSealedKey(contents, PKCS12_DEFAULT_ITER)), wxString("pw"), {kImported}, true);
    // Shows that the refusal above was due to the count and not to the unusual layout.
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
    // Import is not used here: the password has to be typed into the prompt, and the watch must
    // cover just the click. No Cancel is pressed, so the import has to close the dialog.
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(path);
        Press(dialog, "ID_BUTTON4");
    });
    Dialogs().ExpectTyping("Enter Password", kPasswordPrompt, kPassword);
    Dialogs().ExpectMessage(kImported, "Message", wxICON_INFORMATION);
    {
        // Begins after the file and the expectations have been prepared, so copies of the password
        // made by the test itself while building the file are not counted.
        FreedSecretWatch watch(kPassword);
        Click("ID_BUTTON8");
        // Read while the watch still exists but after the click has returned, when the dialog and
        // the prompt are gone and their memory has been released.
        EXPECT_EQ(watch.Found(), 0u);
    }
    Dialogs().VerifyAllShown();
    // Makes sure the password was really used: an import that broke off early could also leave no
    // copies behind.
    EXPECT_EQ(Content().ListObjects().size(), 3u);
}

// A step the card refuses undoes those before it. A curve the card does not take is named; the
// other refusals of an EC key are told as for RSA.
TEST_F(ImportTest, FailedStepsAreUndone)
{
    const auto curveRefused = [](const char* curve) {
        return wxString::Format("The card does not accept keys on the curve %s. Nothing was imported.", curve);
    };
    struct Case {
        const char* name;
        KeyKind kind;
        CK_RV rv;
        CK_OBJECT_CLASS refused;
        wxString message;
        bool closes;
    };
    const Case cases[] = {
        {"public key refused: certificate and private key go again", kRsa, CKR_DEVICE_ERROR, CKO_PUBLIC_KEY,
         kImportError, false},
        {"certificate refused: private key goes again", kRsa, CKR_DEVICE_ERROR, CKO_CERTIFICATE, kImportError, false},
        {"private key refused", kRsa, CKR_DEVICE_ERROR, CKO_PRIVATE_KEY, "Error creating private key", true},
        {"RSA private key's value refused", kRsa, CKR_ATTRIBUTE_VALUE_INVALID, CKO_PRIVATE_KEY,
         "Error creating private key", true},
        {"EC public key refused", kKeyKinds[1], CKR_DEVICE_ERROR, CKO_PUBLIC_KEY, kImportError, false},
        {"EC certificate refused", kKeyKinds[1], CKR_DEVICE_ERROR, CKO_CERTIFICATE, kImportError, false},
        {"EC private key refused", kKeyKinds[1], CKR_DEVICE_ERROR, CKO_PRIVATE_KEY, "Error creating private key", true},
        {"curve not supported", kKeyKinds[5], CKR_CURVE_NOT_SUPPORTED, CKO_PRIVATE_KEY, curveRefused("brainpoolP384r1"),
         true},
        {"curve's domain parameters refused", kKeyKinds[3], CKR_DOMAIN_PARAMS_INVALID, CKO_PRIVATE_KEY,
         curveRefused("P-521"), true},
        {"curve refused as an attribute's value", kKeyKinds[4], CKR_ATTRIBUTE_VALUE_INVALID, CKO_PRIVATE_KEY,
         curveRefused("brainpoolP256r1"), true},
        {"curve refused for the public key: certificate and private key go again", kKeyKinds[2],
         CKR_CURVE_NOT_SUPPORTED, CKO_PUBLIC_KEY, curveRefused("P-384"), true},
        {"EC public key's point refused as a value: certificate and private key go again", kKeyKinds[2],
         CKR_ATTRIBUTE_VALUE_INVALID, CKO_PUBLIC_KEY, kImportError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made holder = MakeIdentityOf(c.kind, {{"CN", "Holder"}});
        const fs::path file = Write("holder.pfx", Pkcs12File({holder.key.get(), holder.certificate.get(), {}, "pw",
                                                              std::nullopt}));
        Module().AddFault("C_CreateObject", c.rv, c.refused);
        Module().ClearJournal();
        Import(file, wxString("pw"), {c.message}, c.closes);
        Module().ClearFaults();
        EXPECT_EQ(Calls("C_DestroyObject").size(), Calls("C_CreateObject").size() - 1);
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

// A failing CA certificate is not rolled back like the holder's own objects: the import goes on
// with the next one and reports the failure at the end.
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
    const wxString& filter = kImportFileTypes;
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
