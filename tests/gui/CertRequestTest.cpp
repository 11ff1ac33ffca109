// Certificate requests from the Content page: which items allow one, the subject dialog, the
// signature the card makes (RSA and ECDSA on each curve, both mechanisms, the PIN asked again for
// an always-authenticate key), the PEM file, and what every failure shows and leaves on disk.
#include "ContentTest.h"
#include "SaveChecks.h"
#include "certificate_files.h"

#include "platform/UserFolders.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertRequestDlg.h"
#include "ui/CertificateFiles.h"
#include "ui/ImportCertDlg.h"
#include "ui/ObjectTree.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

using tavro::test::Bytes;
using tavro::test::CreatedObjects;
using tavro::test::NewCertificate;
using tavro::test::NewKeyPair;
using tavro::test::TokenContent;

const wxString kSaveMessage = "Save certificate request";
const wxString kSavedText = "Certificate request correctly saved";
const wxString kWildcard = "Certificate request (*.csr)|*.csr|Certificate request (*.pem)|*.pem";
constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
constexpr const char* kPin = "1234";  // the test token's user PIN
// Index i names the control for entry i of Typed: 0 is the common name, 5 the country and 6 the
// e-mail address. ExpectRequestDialog relies on both arrays having this order.
const char* const kFieldNames[kSubjectFieldCount] = {"ID_TEXTCTRL1", "ID_TEXTCTRL2", "ID_TEXTCTRL3", "ID_TEXTCTRL4",
                                                     "ID_TEXTCTRL5", "ID_TEXTCTRL6", "ID_TEXTCTRL7"};

// What the user types: one text per field, in the dialog's order; nullptr leaves the field as it is.
using Typed = std::array<const char*, kSubjectFieldCount>;
// Two literals are split because a hex escape swallows every hex digit that follows it: in
// "\x91and" the a would be read as part of the escape, and so would the b of "\xBAblico".
const Typed kZoe = {"Zo\xC3\xAB \xC3\x91" "and\xC3\xBA", "\xC3\x93rg\xC3\xA3o P\xC3\xBA" "blico", "TI", "S\xC3\xA3o Paulo",
                    "SP", "BR", "zoe@example.org"};

// With this deleter a Request frees itself on every way out, including an ASSERT that leaves the
// function early.
struct RequestFree {
    void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
using Request = std::unique_ptr<X509_REQ, RequestFree>;

// Gives null when the file holds no PEM request that OpenSSL can parse, so callers check the
// result before using it.
Request ReadRequest(const std::filesystem::path& file)
{
    const std::string pem = ReadBytes(file);
    // The memory BIO reads pem's own bytes without copying them, so pem has to outlive it. The
    // parsed request is independent of both.
    BIO* memory = BIO_new_mem_buf(pem.data(), int(pem.size()));
    Request request(PEM_read_bio_X509_REQ(memory, nullptr, nullptr, nullptr));
    BIO_free(memory);
    return request;
}

// What `openssl req -verify` says of the request in `file`: it exits with 0 whether the signature
// verifies or not, so its words tell.
std::string OpensslVerifies(const std::filesystem::path& file)
{
    const std::string command = "openssl req -noout -verify -in '" + file.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        pclose(pipe);
    }
    return output;
}

// An elliptic-curve key's group name and its public point as OpenSSL encodes it.
std::string GroupOf(EVP_PKEY* key)
{
    char group[80] = {};
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) ? group : "";
}

// The group name OpenSSL gives a curve known by its NIST or its own name.
std::string GroupNamed(const char* curve)
{
    int nid = EC_curve_nist2nid(curve);
    if (nid == NID_undef)
        nid = OBJ_sn2nid(curve);
    return OBJ_nid2sn(nid);
}

Bytes PointOf(EVP_PKEY* key)
{
    size_t length = 0;
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length))
        return {};
    Bytes point(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return point;
}

// Gives the number as big-endian bytes without leading zeros, the form the token's moduli are
// compared in: 65537 becomes 01 00 01. A key without that parameter gives an empty vector, which
// then fails the comparison.
Bytes RsaNumber(EVP_PKEY* key, const char* name)
{
    // A null pointer makes OpenSSL allocate the number, so it has to be freed below.
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number))
        return {};
    Bytes bytes(size_t(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

// The subject's entries as "type:text" by field name, in the name's order.
std::vector<std::string> SubjectEntries(X509_REQ* request)
{
    std::vector<std::string> entries;
    const X509_NAME* name = X509_REQ_get_subject_name(request);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        // The name, its entries and their strings belong to the request, so none of them is freed
        // here.
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // The string type is part of the result because it is encoded in the request: a country
        // written as UTF-8 instead of printable text would read the same and still be a different
        // request.
        const char* type = ASN1_STRING_type(value) == V_ASN1_UTF8STRING       ? "UTF8"
                           : ASN1_STRING_type(value) == V_ASN1_PRINTABLESTRING ? "Printable"
                           : ASN1_STRING_type(value) == V_ASN1_IA5STRING       ? "IA5"
                                                                               : "other";
        // The length is passed explicitly because an ASN.1 string is counted, not ended by a zero.
        // Country BR gives "C=Printable:BR".
        entries.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" + type + ":" +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                      size_t(ASN1_STRING_length(value))));
    }
    return entries;
}

// The common name comes last, after the e-mail address: the last entry names the issued certificate.
const std::vector<std::string> kZoeEntries = {
    "C=Printable:BR",    "ST=UTF8:SP", "L=UTF8:S\xC3\xA3o Paulo", "O=UTF8:\xC3\x93rg\xC3\xA3o P\xC3\xBA" "blico",
    "OU=UTF8:TI",        "emailAddress=IA5:zoe@example.org", "CN=UTF8:Zo\xC3\xAB \xC3\x91" "and\xC3\xBA"};

// A name on one line in its order: RDNs apart with ",", the values of a multi-valued RDN joined with "+".
std::string NameLine(const X509_NAME* name)
{
    std::string line;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (i > 0)
            line += X509_NAME_ENTRY_set(entry) == X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i - 1)) ? "+" : ",";
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        line += std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
                std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), size_t(ASN1_STRING_length(value)));
    }
    return line;
}

Bytes NameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    Bytes bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return bytes;
}

// A key pair's curve (by OpenSSL's name), the tree's text of its pair, the request's signature
// algorithm and the hashing mechanism the card offers for it; RSA where the curve is null.
struct PairKind {
    const char* curve;
    const char* pairText;
    int algorithm;
    CK_MECHANISM_TYPE hashing;
};
constexpr PairKind kRsa = {nullptr, "RSA Keypair", NID_sha256WithRSAEncryption, CKM_SHA256_RSA_PKCS};
constexpr PairKind kP256 = {"P-256", "EC Keypair (P-256)", NID_ecdsa_with_SHA256, CKM_ECDSA_SHA256};
constexpr PairKind kCurves[] = {
    kP256,
    {"P-384", "EC Keypair (P-384)", NID_ecdsa_with_SHA384, CKM_ECDSA_SHA384},
    {"P-521", "EC Keypair (P-521)", NID_ecdsa_with_SHA512, CKM_ECDSA_SHA512},
    {"brainpoolP256r1", "EC Keypair (brainpoolP256r1)", NID_ecdsa_with_SHA256, CKM_ECDSA_SHA256},
    {"brainpoolP384r1", "EC Keypair (brainpoolP384r1)", NID_ecdsa_with_SHA384, CKM_ECDSA_SHA384},
    {"brainpoolP512r1", "EC Keypair (brainpoolP512r1)", NID_ecdsa_with_SHA512, CKM_ECDSA_SHA512},
};

class CertRequestTest : public ContentTest {
protected:
    // A token with the certificate "Alice" and its key pair (identifier 01), the key pair "Pair"
    // (02) without certificate, of `kind`, and the third party's certificate "Bob" (03) without key.
    void ConnectWithKeys(const std::function<void()>& beforeTheCard = {}, bool alwaysAuthenticate = false,
                         const PairKind& kind = kRsa)
    {
        pairKey = kind.curve ? tavro::test::GenerateEcKey(kind.curve) : tavro::test::RsaKey();
        ConnectWith([&](const TokenContent& token) {
            NewCertificate alice;
            alice.commonName = "Alice";
            alice.label = "Alice";
            alice.id = {0x01};
            aliceKeys = token.AddCertificate(alice);
            NewKeyPair pair;
            pair.label = "Pair";
            pair.id = {0x02};
            pair.alwaysAuthenticate = alwaysAuthenticate;
            pair.key = pairKey.get();
            pairKeys = token.AddKeyPair(pair);
            token.AddThirdPartyCertificate("Bob", "Bob", {0x03});
            if (beforeTheCard)
                beforeTheCard();
        });
    }

    // The dialog, filled with `typed` and confirmed; `prefilled` is what it showed first.
    void ExpectRequestDialog(const Typed& typed, std::vector<wxString>* prefilled = nullptr)
    {
        Dialogs().ExpectModalRun<CertRequestDlg>("Certificate request", [=](CertRequestDlg* dialog) {
            for (size_t i = 0; i < kSubjectFieldCount; ++i) {
                auto* field = Named<wxTextCtrl>(dialog, kFieldNames[i]);
                if (prefilled)
                    prefilled->push_back(field->GetValue());
                if (typed[i])
                    field->ChangeValue(wxString::FromUTF8(typed[i]));
            }
            Press(dialog, "ID_BUTTON1");
        });
    }

    void ExpectSaveTo(const std::filesystem::path& file)
    {
        Dialogs().ExpectFileDialog(kSaveMessage, kWildcard, kSaveStyle, PathText(file));
        ExpectSavedBox(kSavedText, file);
    }

    void ExpectError(const wxString& text)
    {
        Dialogs().ExpectMessage(text, "Tavro Manager - Error", wxICON_ERROR);
    }

    // The request for the key pair folder "Pair", logged in through "Show Private Objects".
    void RequestForPair(const std::filesystem::path& file)
    {
        ShowPrivateObjects();
        Select(FindItem("RSA Keypair"));
        // Cleared after the login, so that the journal holds the calls of the request and not
        // those that led up to it.
        Module().ClearJournal();
        ExpectRequestDialog(kZoe);
        ExpectSaveTo(file);
        Click("ID_BUTTON13");
        Dialogs().VerifyAllShown();
    }

    // The file holds a request whose signature verifies and whose public key has this modulus.
    void ExpectRequestFor(const std::filesystem::path& file, const Bytes& modulus)
    {
        // rfind with position 0 can match only at the very start, so this is a prefix test. It
        // pins the label as well, because the PEM reader would also accept the older "NEW
        // CERTIFICATE REQUEST".
        EXPECT_EQ(ReadBytes(file).rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
        const Request request = ReadRequest(file);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(request);
        // The key still belongs to the request and is not freed here.
        EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
        ASSERT_NE(key, nullptr);
        // Checking the signature with the request's own key shows that the two belong together. It
        // would also pass for a request made with another key pair, which is why the modulus is
        // compared below.
        EXPECT_EQ(X509_REQ_verify(request.get(), key), 1);
        EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_sha256WithRSAEncryption);
        EXPECT_EQ(RsaNumber(key, OSSL_PKEY_PARAM_RSA_N), modulus);
        EXPECT_EQ(RsaNumber(key, OSSL_PKEY_PARAM_RSA_E), (Bytes{0x01, 0x00, 0x01}));
    }

    // The file holds a request that `openssl req -verify` verifies, signed with the algorithm of
    // `kind`, for the card's key: its modulus and exponent, or its curve and point.
    void ExpectRequestOf(const std::filesystem::path& file, const CreatedObjects& keys, const PairKind& kind)
    {
        EXPECT_NE(OpensslVerifies(file).find("verify OK"), std::string::npos) << OpensslVerifies(file);
        const Request request = ReadRequest(file);
        ASSERT_TRUE(request);
        EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(X509_REQ_verify(request.get(), key), 1);
        EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), kind.algorithm);
        if (!kind.curve) {
            EXPECT_EQ(RsaNumber(key, OSSL_PKEY_PARAM_RSA_N), keys.modulus);
            EXPECT_EQ(RsaNumber(key, OSSL_PKEY_PARAM_RSA_E), (Bytes{0x01, 0x00, 0x01}));
            return;
        }
        EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
        EXPECT_EQ(GroupOf(key), GroupNamed(kind.curve));
        EXPECT_EQ(PointOf(key), keys.ecPoint);
        // ecdsa-with-SHA* identifiers carry no parameters.
        const X509_ALGOR* algorithm = nullptr;
        X509_REQ_get0_signature(request.get(), nullptr, &algorithm);
        int parameterType = 0;
        X509_ALGOR_get0(nullptr, &parameterType, nullptr, algorithm);
        EXPECT_EQ(parameterType, V_ASN1_UNDEF);
    }

    // IsThisEnabled reads the button's own state; IsEnabled would also be false when a parent
    // window is disabled.
    bool RequestButtonOn() { return Control<wxWindow>("ID_BUTTON13")->IsThisEnabled(); }

    // The key of `kind` asks for the PIN at every use: cancelled, then typed.
    void AlwaysAuthenticateKeyAsksForThePinAgainFor(const PairKind& kind);

    // The journal's signing calls and logins, in order.
    std::vector<std::string> SigningCalls()
    {
        // Order and repetitions are kept, so a login in the wrong place or one C_Sign too many
        // fails a comparison with the expected list.
        std::vector<std::string> names;
        for (const std::string& name : CallSequence())
            if (name == "C_SignInit" || name == "C_Sign" || name == "C_Login")
                names.push_back(name);
        return names;
    }

    CreatedObjects aliceKeys;
    CreatedObjects pairKeys;
    tavro::test::RsaKey pairKey;  // the pair's key where the test makes it (an EC one)
};

// "Bob" shows the difference the login makes: his button is on while a key might still turn up,
// and off once the private keys are listed and none of them is his.
TEST_F(CertRequestTest, ButtonFollowsTheItemsPrivateKey)
{
    ConnectWithKeys();
    struct Case {
        const char* item;
        bool on;
    };
    // Before the login no private key is listed: a certificate or public key may have one.
    const Case before[] = {{"Alice", true}, {"Public RSA Key", true}, {"Bob", true}, {"Third-party certificates", false}};
    for (const Case& c : before) {
        Select(FindItem(c.item));
        EXPECT_EQ(RequestButtonOn(), c.on) << "before the login: " << c.item;
    }
    ShowPrivateObjects();
    // Showing the private objects leaves no item selected, so the button is off until the loop
    // below selects one.
    EXPECT_FALSE(RequestButtonOn()) << "nothing selected";
    const Case after[] = {{"Alice", true}, {"Public RSA Key", true}, {"Private RSA Key", true},
                          {"RSA Keypair", true}, {"Bob", false},         {"Third-party certificates", false}};
    for (const Case& c : after) {
        Select(FindItem(c.item));
        EXPECT_EQ(RequestButtonOn(), c.on) << "logged in: " << c.item;
    }
    PostCardRemoval();
    // The removal takes effect while events are processed, so the test waits for the manager to
    // notice it before looking at the button.
    PumpUntil([&] { return !Manager().cardPresent; });
    EXPECT_FALSE(RequestButtonOn()) << "no token";
}

// Only keys the card can sign a request with have the button: RSA and ECDSA, not Ed25519; before
// the login too (a certificate, a public key), and whatever the module's mechanisms.
TEST_F(CertRequestTest, ButtonFollowsTheKeysType)
{
    const tavro::test::RsaKey ecKey = tavro::test::GenerateEcKey("P-384");
    const tavro::test::RsaKey edKey = tavro::test::GenerateEd25519Key();
    const tavro::test::RsaKey edPairKey = tavro::test::GenerateEd25519Key();
    ConnectWith([&](const TokenContent& token) {
        NewCertificate rsa;
        rsa.commonName = rsa.label = "Rsa";
        rsa.id = {0x01};
        token.AddCertificate(rsa);
        NewCertificate ec;
        ec.commonName = ec.label = "Ec";
        ec.id = {0x02};
        ec.key = ecKey.get();
        token.AddCertificate(ec);
        NewCertificate ed;
        ed.commonName = ed.label = "Ed";
        ed.id = {0x03};
        ed.key = edKey.get();
        token.AddCertificate(ed);
        NewKeyPair edPair;
        edPair.label = "Ed pair";
        edPair.id = {0x04};
        edPair.key = edPairKey.get();
        token.AddKeyPair(edPair);
    });
    struct Case {
        const char* item;
        bool on;
    };
    const Case before[] = {{"Rsa", true},           {"Public RSA Key", true},       {"Ec", true},
                           {"Public EC Key (P-384)", true}, {"Ed", false}, {"Public Ed25519 Key", false}};
    for (const Case& c : before) {
        ASSERT_TRUE(FindItem(c.item).IsOk()) << c.item;
        Select(FindItem(c.item));
        EXPECT_EQ(RequestButtonOn(), c.on) << "before the login: " << c.item;
    }
    ShowPrivateObjects();
    // The Ed25519 pair without certificate: its folder and both keys.
    const Case after[] = {{"Rsa", true},
                          {"Private RSA Key", true},
                          {"Ec", true},
                          {"Private EC Key (P-384)", true},
                          {"Public EC Key (P-384)", true},
                          {"Ed", false},
                          {"Private Ed25519 Key", false},
                          {"Ed25519 Keypair", false},
                          {"Public Ed25519 Key", false}};
    for (const Case& c : after) {
        ASSERT_TRUE(FindItem(c.item).IsOk()) << c.item;
        Select(FindItem(c.item));
        EXPECT_EQ(RequestButtonOn(), c.on) << "logged in: " << c.item;
    }
    EXPECT_EQ(Tree()->Children(FindItem("Ed25519 Keypair")).size(), 2u);
}

// An EC pair whose public key object is missing: the certificate's key goes into the request; with
// neither, the user is told before the subject is asked.
TEST_F(CertRequestTest, EcKeyWithoutPublicKeyObjectTakesItsCertificatesKey)
{
    const tavro::test::RsaKey withCertificate = tavro::test::GenerateEcKey("P-256");
    const tavro::test::RsaKey alone = tavro::test::GenerateEcKey("brainpoolP384r1");
    CreatedObjects certified;
    ConnectWith([&](const TokenContent& token) {
        NewCertificate certificate;
        certificate.commonName = certificate.label = "Certified";
        certificate.id = {0x01};
        certificate.key = withCertificate.get();
        certificate.withPublicKey = false;
        certified = token.AddCertificate(certificate);
        // A private key of its own identifier, beside a certificate of another key.
        NewCertificate other;
        other.commonName = other.label = "Other";
        other.id = {0x02};
        other.keyId = Bytes{0x03};
        other.key = alone.get();
        other.withPublicKey = false;
        token.AddCertificate(other);
    });
    ShowPrivateObjects();
    ScratchFolder folder;
    Select(FindItem("Certified"));
    ExpectRequestDialog(Typed{});
    ExpectSaveTo(folder / "certified.csr");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
    ExpectRequestOf(folder / "certified.csr", certified, kP256);

    Select(FindItem("Private EC Key (brainpoolP384r1)"));
    ASSERT_TRUE(RequestButtonOn());
    Module().ClearJournal();
    ExpectError("The selected item has no public key on the card.");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
    EXPECT_TRUE(Calls("C_SignInit").empty());
}

// The card hashes when its mechanism list offers the hashing mechanism of the key (SHA-256 with RSA,
// ECDSA with the hash of the curve's size); otherwise it signs the program's hash (for RSA, its
// DigestInfo) with the plain mechanism.
struct MechanismCase {
    std::string name;
    PairKind kind;
    bool hashingHidden;

    CK_MECHANISM_TYPE Used() const { return !hashingHidden ? kind.hashing : kind.curve ? CKM_ECDSA : CKM_RSA_PKCS; }
};

// Googletest finds this overload through the parameter's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const MechanismCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<MechanismCase> MechanismCases()
{
    std::vector<MechanismCase> cases = {{"HashOnCard", kRsa, false}, {"DigestInfo", kRsa, true}};
    for (const PairKind& curve : kCurves) {
        std::string name = curve.curve;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        cases.push_back({name + "HashOnCard", curve, false});
        cases.push_back({name + "ProgramHash", curve, true});
    }
    return cases;
}

class CertRequestMechanismTest : public CertRequestTest, public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(CertRequestMechanismTest, KeyPairsRequestIsSignedOnTheCard)
{
    const MechanismCase& c = GetParam();
    // The module offers ECDSA with hashing too, which SoftHSM alone does not.
    const auto offer = [&] {
        Module().SetEcdsaHashing(true);
        Module().HideMechanism(c.hashingHidden ? c.kind.hashing : CK_UNAVAILABLE_INFORMATION);
    };
    CreatedObjects keys;
    if (c.kind.curve) {
        // An EC pair as an imported file's.
        ConnectWithKeys(offer, false, c.kind);
        keys = pairKeys;
        ShowPrivateObjects();
        for (size_t i = 0; i < Manager().privateKeyCount; ++i) {
            if (Manager().privateKeys[i].id == Bytes{0x02})
                keys.privateKey = Manager().privateKeys[i].handle;
        }
    } else {
        // The card makes the key pair: no identifier, its own numbers.
        ConnectWith([&](const TokenContent&) { offer(); });
        ShowPrivateObjects();
        ASSERT_EQ(Manager().GenerateKeyPair(1024), CKR_OK);
        Manager().ClearContent();
        Manager().contentLoaded = Manager().LoadContent(false);
        ASSERT_EQ(Manager().publicKeyCount, 1u);
        keys.modulus = Manager().publicKeys[0].modulus;
        keys.privateKey = Manager().privateKeys[0].handle;
    }
    ScratchFolder folder;
    Select(FindItem(c.kind.pairText));
    Module().ClearJournal();
    ExpectRequestDialog(kZoe);
    ExpectSaveTo(folder / "pair.csr");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();

    ExpectRequestOf(folder / "pair.csr", keys, c.kind);
    EXPECT_EQ(SubjectEntries(ReadRequest(folder / "pair.csr").get()), kZoeEntries);
    const std::vector<TmCall> init = Calls("C_SignInit");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].mechanism, c.Used());
    EXPECT_EQ(init[0].object, keys.privateKey);
    // The length, then the signature; both on the card thread.
    const std::vector<TmCall> sign = Calls("C_Sign");
    ASSERT_EQ(sign.size(), 2u);
    for (const TmCall& call : sign) {
        EXPECT_EQ(call.rv, CKR_OK);
        EXPECT_NE(call.thread, static_cast<unsigned long>(gettid()));
    }
    EXPECT_TRUE(Calls("C_Login").empty());
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"pair.csr"}));

    // A throw-away CA issues the request's certificate; imported, it joins the pair's two keys.
    const tavro::test::Key caKey = tavro::test::RsaKeyOf(2048);
    const tavro::test::Certificate ca =
        tavro::test::IssueCertificate(*caKey, {{"CN", "Throw-away CA"}}, nullptr, nullptr, true);
    const Request request = ReadRequest(folder / "pair.csr");
    ASSERT_TRUE(request);
    const tavro::test::Certificate issued =
        tavro::test::IssueCertificate(*X509_REQ_get0_pubkey(request.get()), {{"CN", "Zoe"}}, caKey.get(), ca.get());
    tavro::test::WriteFileBytes(folder / "issued.cer", tavro::test::DerOf(*issued));
    Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(folder / "issued.cer"));
        Press(dialog, "ID_BUTTON4");
    });
    Dialogs().ExpectMessage("Certificate correctly imported", "Message", wxICON_INFORMATION);
    Click("ID_BUTTON8");
    Dialogs().VerifyAllShown();
    const std::vector<std::string> lines = TreeLines();
    const auto certificate = std::find(lines.begin(), lines.end(), "Zoe #4 k0");
    ASSERT_NE(certificate, lines.end());
    ASSERT_GE(lines.end() - certificate, 3);
    EXPECT_EQ(certificate[1].rfind("  Public", 0), 0u) << certificate[1];
    EXPECT_EQ(certificate[2].rfind("  Private", 0), 0u) << certificate[2];
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(c.kind.pairText, 0) == 0; }))
        << "the pair still has a folder of its own";
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, CertRequestMechanismTest, ::testing::ValuesIn(MechanismCases()),
                         [](const auto& info) { return info.param.name; });

// A module older than PKCS#11 2.20 knows no CKA_ALWAYS_AUTHENTICATE, and one older than 2.40 need
// not keep CKA_PUBLIC_EXPONENT on private keys: only that attribute is missing. The private keys
// are read with their identifiers (each joins its certificate or its public key), and the request
// is made, its exponent taken from the pair's public key where the private key has none.
TEST_F(CertRequestTest, AttributesAnOlderModuleLacksAreMissingAlone)
{
    struct Case {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
        CK_OBJECT_CLASS objectClass;
    };
    const Case cases[] = {
        {"no CKA_ALWAYS_AUTHENTICATE", CKA_ALWAYS_AUTHENTICATE, TM_ANY_CLASS},
        {"no CKA_PUBLIC_EXPONENT on private keys", CKA_PUBLIC_EXPONENT, CKO_PRIVATE_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWithKeys([&] { Module().AddUnknownAttribute(c.type, c.objectClass); });
        ScratchFolder folder;
        RequestForPair(folder / "pair.csr");
        ExpectRequestFor(folder / "pair.csr", pairKeys.modulus);
        const std::vector<std::string> lines = TreeLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Alice #4 k0");
        EXPECT_EQ(lines[2], "  Private RSA Key (1024 bit) #3 k1");
        TearDown();
    }
}

// Starting from a certificate whose private key is still hidden, the request first has to log in.
// That is why the PIN prompt is queued ahead of the request dialog.
TEST_F(CertRequestTest, CertificateBeforeTheLoginLogsInAndStartsFromItsSubject)
{
    ConnectWithKeys();
    ScratchFolder folder;
    Select(FindItem("Alice"));
    std::vector<wxString> prefilled;
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    Typed typed = {"Alice", "", "", "", "", "", ""};
    ExpectRequestDialog(typed, &prefilled);
    ExpectSaveTo(folder / "alice.pem");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();

    // The certificate was made with a common name alone, so the other six fields start empty.
    EXPECT_EQ(prefilled, (std::vector<wxString>{"Alice", "", "", "", "", "", ""}));
    ExpectRequestFor(folder / "alice.pem", aliceKeys.modulus);
    // Fields left empty are not written as empty entries: the request's subject has the common
    // name and nothing else.
    EXPECT_EQ(SubjectEntries(ReadRequest(folder / "alice.pem").get()), (std::vector<std::string>{"CN=UTF8:Alice"}));
    // The login made for the request shows the private objects.
    EXPECT_TRUE(Manager().loggedIn);
    EXPECT_TRUE(FindItem("Private RSA Key").IsOk());
}

// A renewal's request from the certificate: the certificate's subject whole and in its order (every
// RDN, multi-valued ones too), unless a field is changed: its value then takes the place of the
// attribute's values, is added beside its neighbours where the name has none, or, emptied, removes
// the attribute.
TEST_F(CertRequestTest, RequestFromACertificateKeepsItsSubject)
{
    using tavro::test::NameEntries;
    // Beyond the dialog's fields: domain components, a user ID and a title, two units, a
    // multi-valued RDN, a serial number.
    const NameEntries wide = {{"DC", "org"},
                              {"DC", "example"},
                              {"O", "\xC3\x93rg\xC3\xA3o"},
                              {"OU", "Unit A"},
                              {"OU", "Unit B"},
                              {"CN", "Zo\xC3\xAB"},
                              {"UID", "zoe", MBSTRING_UTF8, true},
                              {"serialNumber", "12345"},
                              {"title", "Engineer"}};
    const NameEntries commonNameFirst = {{"CN", "Zo\xC3\xAB"}, {"OU", "TI"}, {"O", "Org"}, {"C", "BR"}};
    const NameEntries countryFirst = {{"C", "BR"}, {"O", "Org"}, {"CN", "Zo\xC3\xAB"}};
    constexpr const char* kept = nullptr;
    struct Case {
        const char* name;
        const NameEntries* subject;
        Typed typed;
        std::string expected;  // empty: the certificate's name, byte for byte
    };
    const Case cases[] = {
        {"nothing changed", &wide, {kept, kept, kept, kept, kept, kept, kept}, ""},
        {"blanks around a value change nothing", &wide, {" Zo\xC3\xAB ", kept, kept, kept, kept, kept, kept}, ""},
        {"common name first, nothing changed", &commonNameFirst, {kept, kept, kept, kept, kept, kept, kept}, ""},
        {"a unit changed: in the first one's place, the second goes", &wide,
         {kept, kept, "Unit C", kept, kept, kept, kept},
         "DC=org,DC=example,O=\xC3\x93rg\xC3\xA3o,OU=Unit C,CN=Zo\xC3\xAB+UID=zoe,serialNumber=12345,title=Engineer"},
        {"the units emptied", &wide, {kept, kept, "", kept, kept, kept, kept},
         "DC=org,DC=example,O=\xC3\x93rg\xC3\xA3o,CN=Zo\xC3\xAB+UID=zoe,serialNumber=12345,title=Engineer"},
        {"the common name changed inside its RDN", &wide, {"Zo\xC3\xA9", kept, kept, kept, kept, kept, kept},
         "DC=org,DC=example,O=\xC3\x93rg\xC3\xA3o,OU=Unit A,OU=Unit B,CN=Zo\xC3\xA9+UID=zoe,serialNumber=12345,"
         "title=Engineer"},
        {"common name first, the organisation changed", &commonNameFirst, {kept, "Other", kept, kept, kept, kept, kept},
         "CN=Zo\xC3\xAB,OU=TI,O=Other,C=BR"},
        {"common name first, a locality added", &commonNameFirst, {kept, kept, kept, "Lisboa", kept, kept, kept},
         "CN=Zo\xC3\xAB,OU=TI,O=Org,L=Lisboa,C=BR"},
        {"an e-mail address added goes before the common name", &countryFirst,
         {kept, kept, kept, kept, kept, kept, "zoe@example.org"}, "C=BR,O=Org,emailAddress=zoe@example.org,CN=Zo\xC3\xAB"},
        {"a unit added beside the organisation", &countryFirst, {kept, kept, "TI", kept, kept, kept, kept},
         "C=BR,O=Org,OU=TI,CN=Zo\xC3\xAB"},
    };
    const tavro::test::Key key = tavro::test::RsaKeyOf(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tavro::test::Certificate certificate = tavro::test::IssueCertificate(*key, *c.subject);
        ConnectWith([&](const TokenContent& token) {
            NewKeyPair pair;
            pair.label = "Zoe";
            pair.id = {0x07};
            pair.key = key.get();
            token.AddKeyPair(pair);
            token.AddCertificateObject("Zoe", {0x07}, tavro::test::DerOf(*certificate));
        });
        ShowPrivateObjects();
        Select(FindItem("Zoe"));
        ScratchFolder folder;
        ExpectRequestDialog(c.typed);
        ExpectSaveTo(folder / "renewal.csr");
        Click("ID_BUTTON13");
        Dialogs().VerifyAllShown();
        const Request request = ReadRequest(folder / "renewal.csr");
        ASSERT_TRUE(request);
        const X509_NAME* subject = X509_REQ_get_subject_name(request.get());
        if (c.expected.empty())
            EXPECT_EQ(NameDer(subject), NameDer(X509_get_subject_name(certificate.get())));
        else
            EXPECT_EQ(NameLine(subject), c.expected);
        TearDown();
    }
}

// Objects without an identifier: the private key found after the login is the one of the chosen
// item's modulus, never another key without an identifier.
TEST_F(CertRequestTest, ItemWithoutIdentifierFindsTheKeyOfItsModulusAfterTheLogin)
{
    struct Case {
        const char* item;
        bool certificate;
    };
    // Both kinds of item are tried, because each has to lead to its private key without an
    // identifier to go by.
    for (const Case c : {Case{"Mine", true}, Case{"Public RSA Key", false}}) {
        SCOPED_TRACE(c.item);
        CreatedObjects mine, others[2];
        ConnectWith([&](const TokenContent& token) {
            // Keys without an identifier the module lists before and after the chosen one's.
            NewKeyPair other;
            other.label = "Other";
            others[0] = token.AddKeyPair(other);
            if (c.certificate) {
                // No identifier is set on this or on the other keys, so the modulus is what tells
                // them apart.
                NewCertificate certificate;
                certificate.commonName = certificate.label = "Mine";
                mine = token.AddCertificate(certificate);
            } else {
                NewKeyPair pair;
                pair.label = "Mine";
                mine = token.AddKeyPair(pair);
            }
            others[1] = token.AddKeyPair(other);
        });
        // The chosen public key: the one of "Mine" (the tree shows them by their modulus).
        const wxDataViewItem item = c.certificate ? FindItem("Mine") : FindItem("Public RSA Key (1024 bit) " + Preview(mine.modulus));
        ASSERT_TRUE(item.IsOk());
        Select(item);
        ScratchFolder folder;
        Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
        ExpectRequestDialog({"Mine", "", "", "", "", "", ""});
        ExpectSaveTo(folder / "mine.csr");
        Click("ID_BUTTON13");
        Dialogs().VerifyAllShown();
        ExpectRequestFor(folder / "mine.csr", mine.modulus);
        // Each round connects a token of its own, so the fixture is taken down here before the
        // next one. Googletest calls TearDown once more after the test, so it has to bear being
        // called again.
        TearDown();
    }
}

// No request dialog is queued: the refusal follows the login directly, before the user has typed a
// subject.
TEST_F(CertRequestTest, CertificateWithoutPrivateKeyIsSaidSoAfterTheLogin)
{
    ConnectWithKeys();
    Select(FindItem("Bob"));
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    ExpectError("The selected item has no private key on the card.");
    Click("ID_BUTTON13");
    EXPECT_TRUE(Calls("C_SignInit").empty());
}

TEST_F(CertRequestTest, AlwaysAuthenticateKeyAsksForThePinAgain)
{
    for (const PairKind& kind : {kRsa, kP256}) {
        SCOPED_TRACE(kind.pairText);
        ConnectWithKeys({}, true, kind);
        AlwaysAuthenticateKeyAsksForThePinAgainFor(kind);
        TearDown();
    }
}

void CertRequestTest::AlwaysAuthenticateKeyAsksForThePinAgainFor(const PairKind& kind)
{
    ScratchFolder folder;
    ShowPrivateObjects();
    Select(FindItem(kind.pairText));
    Module().ClearJournal();

    // Cancelled: nothing signed, nothing said, and the signing the card began is ended.
    ExpectRequestDialog(kZoe);
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", std::nullopt);
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
    EXPECT_TRUE(folder.Entries().empty());
    EXPECT_EQ(SigningCalls(), (std::vector<std::string>{"C_SignInit", "C_Sign"}));
    EXPECT_EQ(Calls("C_Sign").at(0).rv, CKR_USER_NOT_LOGGED_IN);

    Module().ClearJournal();
    ExpectRequestDialog(kZoe);
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    ExpectSaveTo(folder / "pair.csr");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();

    ExpectRequestOf(folder / "pair.csr", pairKeys, kind);
    EXPECT_EQ(SigningCalls(), (std::vector<std::string>{"C_SignInit", "C_Login", "C_Sign", "C_Sign"}));
    const std::vector<TmCall> logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].userType, CKU_CONTEXT_SPECIFIC);
    EXPECT_EQ(PinOf(logins[0]), kUserPin);
    EXPECT_EQ(logins[0].rv, CKR_OK);
}

TEST_F(CertRequestTest, PinPadCollectsThePinOfAnAlwaysAuthenticateKey)
{
    ConnectWithKeys([&] { Module().SetProtectedPath(true); }, true);
    ScratchFolder folder;
    // The PIN waits at the pad before the click that needs it, and no text prompt is queued. This
    // one serves the normal login.
    Module().PadPushPin(kPin);
    Click("ID_BUTTON5");
    Select(FindItem("RSA Keypair"));
    Module().ClearJournal();
    // A second PIN is needed for the login that belongs to the signing.
    Module().PadPushPin(kPin);
    ExpectRequestDialog(kZoe);
    ExpectSaveTo(folder / "pair.csr");
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();

    ExpectRequestFor(folder / "pair.csr", pairKeys.modulus);
    const std::vector<TmCall> logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].userType, CKU_CONTEXT_SPECIFIC);
    // With a protected path the PIN argument is null: the pad hands the PIN to the token and the
    // program does not see it.
    EXPECT_EQ(PinOf(logins[0]), "<null>");
    EXPECT_EQ(logins[0].rv, CKR_OK);
}

// The signing calls go into the middleware's call log as every other call does.
TEST_F(CertRequestTest, SigningCallsAreLogged)
{
    ScratchFolder folder;
    Open();
    CloseFrame();
    // The frame is closed while the settings are written and opened again afterwards, so the new
    // start finds logging switched on. The unnamed stream closes at the end of the statement, so
    // the file is complete by then.
    std::ofstream(std::filesystem::path("prefs") / "TavroMiddlewareConf.xml")
        << "<Manager><S><Log Activate=\"1\" Path=\"" << (folder / "calls.log").string() << "\"/></S></Manager>";
    OpenFrame();
    NewKeyPair pair;
    pair.label = "Pair";
    pair.id = {0x02};
    Content().AddKeyPair(pair);
    InsertCard();
    RequestForPair(folder / "pair.csr");
    // The frame is closed before the log is read, so the program adds nothing to it meanwhile.
    CloseFrame();

    const std::string log = ReadBytes(folder / "calls.log");
    EXPECT_NE(log.find(" C_SignInit rv=0x00000000 CKR_OK "), std::string::npos) << log;
    EXPECT_NE(log.find(" C_Sign rv=0x00000000 CKR_OK "), std::string::npos) << log;
}

// Every failure shows its box (or none, for a card that has gone) and leaves no file behind: the
// user's file keeps its bytes.
struct FailureCase {
    const char* name;
    std::function<void(tavro::test::TestModule&)> arrange;
    const char* pin;      // typed at the PIN prompt of the always-authenticate key
    const char* message;  // the error box
    PairKind kind = kRsa;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class CertRequestFailureTest : public CertRequestTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CertRequestFailureTest, NothingIsWritten)
{
    const FailureCase& c = GetParam();
    ConnectWithKeys({}, true, c.kind);
    ScratchFolder folder;
    WriteBytes(folder / "pair.csr", "the user's old request\n");
    ShowPrivateObjects();
    Select(FindItem(c.kind.pairText));
    c.arrange(Module());
    ExpectRequestDialog(kZoe);
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(c.pin));
    ExpectError(c.message);
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
    EXPECT_EQ(ReadBytes(folder / "pair.csr"), "the user's old request\n");
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"pair.csr"}));
    // The card began the signature of the key's kind (SoftHSM hashes with RSA only).
    const std::vector<TmCall> init = Calls("C_SignInit");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].mechanism, c.kind.curve ? CKM_ECDSA : CKM_SHA256_RSA_PKCS);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CertRequestFailureTest,
    ::testing::Values(
        FailureCase{"SignRefused", [](auto& m) { m.AddFault("C_Sign", CKR_FUNCTION_FAILED); }, kPin,
                    "Function failed"},
        FailureCase{"WrongPin", [](auto&) {}, "9999",
                    "The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard."},
        FailureCase{"WrongSignature", [](auto& m) { m.SetHostile(TM_HOSTILE_WRONG_SIGNATURE); }, kPin,
                    "Signature invalid"},
        FailureCase{"CardRemovedAtTheCard", [](auto& m) { m.AddFault("C_Sign", CKR_DEVICE_REMOVED); }, kPin,
                    "Device removed"},
        FailureCase{"EcWrongSignature", [](auto& m) { m.SetHostile(TM_HOSTILE_WRONG_SIGNATURE); }, kPin,
                    "Signature invalid", kP256},
        // r||s one byte short: not a signature of the curve.
        FailureCase{"EcShortSignature", [](auto& m) { m.SetHostile(TM_HOSTILE_SHORT_SIGNATURE); }, kPin,
                    "Signature len range", kP256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CertRequestTest, CardTakenOutWhileTheDialogIsOpenEndsTheRequest)
{
    ConnectWithKeys();
    ScratchFolder folder;
    ShowPrivateObjects();
    Select(FindItem("RSA Keypair"));
    Module().ClearJournal();
    // Neither an error box nor a save dialog is queued, so once the card is gone the confirmed
    // dialog leads to silence.
    Dialogs().ExpectModalRun<CertRequestDlg>("Certificate request", [&](CertRequestDlg* dialog) {
        Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->ChangeValue("Zoe");
        PostCardRemoval();
        // The removal is handled here, while the dialog is still open; OK is pressed on a token
        // that has already gone.
        PumpPending();
        Press(dialog, "ID_BUTTON1");
    });
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
    EXPECT_TRUE(Calls("C_SignInit").empty());
    EXPECT_TRUE(Calls("C_Sign").empty());
    EXPECT_TRUE(folder.Entries().empty());
    EXPECT_FALSE(Manager().cardPresent);
}

// The request's file is named after its common name, made fit for a file name.
TEST_F(CertRequestTest, SaveSuggestsTheCommonName)
{
    ConnectWithKeys();
    ShowPrivateObjects();
    Select(FindItem("RSA Keypair"));
    Typed typed = kZoe;
    typed[FIELD_COMMON_NAME] = "ACME/Zo\xC3\xAB";
    ExpectRequestDialog(typed);
    FileDialogAnswer answer;
    answer.start = FileDialogStart{PathText(UserDocumentsFolder()), wxString::FromUTF8("ACME-Zo\xC3\xAB.csr")};
    answer.ok = false;
    Dialogs().ExpectFileDialog(kSaveMessage, kWildcard, kSaveStyle, answer);
    Click("ID_BUTTON13");
    Dialogs().VerifyAllShown();
}

// The request goes through the program's safe save, as .csr or .pem.
TEST_F(CertRequestTest, SavesAsEitherFileTypeAndFailuresKeepTheOldFile)
{
    ConnectWithKeys();
    ScratchFolder first;
    RequestForPair(first / "pair.csr");
    const std::string pem = ReadBytes(first / "pair.csr");
    // Both file types hold the same PEM text.
    for (const SavedFile& file : {SavedFile{0, ".csr", pem}, SavedFile{1, ".pem", pem}}) {
        SCOPED_TRACE(file.extension);
        SaveChecks checks({kSaveMessage, kWildcard, kSavedText, "Error creating file", "Error writing on file"}, file,
                          [&] { SaveCertificateRequestToFile(pem, ""); });
        checks.SavesUnderTheChosenNameReplacingAnyFile();
        checks.FailuresKeepTheOldFileAndLeaveNothing();
    }
    SaveChecks({kSaveMessage, kWildcard, kSavedText, "Error creating file", "Error writing on file"},
               SavedFile{0, ".csr", pem},
               [&] { SaveCertificateRequestToFile(pem, ""); })
        .CancelWritesNothing();
}

TEST_F(CertRequestTest, ModuleWithoutSigningLeavesTheButtonOffAndTheRestAsItWas)
{
    Open(TLXTEST_FL_MODULE);
    CloseFrame();
    // The function is taken away while the frame is closed, so the frame opened next finds a
    // module without it.
    Module().SetMissingFunction("C_Sign");
    OpenFrame();
    NewCertificate alice;
    alice.commonName = "Alice";
    alice.label = "Alice";
    alice.id = {0x01};
    Content().AddCertificate(alice);
    InsertCard();

    EXPECT_FALSE(Manager().CanSign());
    EXPECT_EQ(Manager().p11.C_Sign, nullptr);
    // Signing is optional: a module without C_Sign still counts as complete, so the rest of the
    // program goes on working.
    EXPECT_TRUE(Manager().p11.Complete());
    Select(FindItem("Alice"));
    EXPECT_FALSE(RequestButtonOn());
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON11")->IsThisEnabled());
    ShowPrivateObjects();
    Select(FindItem("Private RSA Key"));
    EXPECT_FALSE(RequestButtonOn());
    // Another action on the same key stays available, so the missing function turns off requests
    // and not the item's other buttons.
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON6")->IsThisEnabled());
}

// The dialog on its own: its first field has the cursor, Enter is OK and Escape is Cancel, and
// what cannot go into a request is said before the dialog ends.
class CertRequestDialogTest : public GuiTest {};

TEST_F(CertRequestDialogTest, ChecksTheFieldsBeforeItEnds)
{
    struct Case {
        const char* name;
        SubjectField field;    // typed into; the common name is "Zoë" unless it is the field
        std::string value;
        wxString message;      // empty: accepted
    };
    const wxString country = "The country must be two capital letters from A to Z, such as BR.";
    const auto controls = [](const char* field) {
        return wxString::Format("The field \"%s\" may not hold tabs, line breaks or other control characters.", field);
    };
    const wxString address = "The e-mail address must have the form name@domain, without spaces.";
    std::vector<Case> cases = {
        {"no common name", FIELD_COMMON_NAME, "", "Please enter a common name."},
        {"blanks for a common name", FIELD_COMMON_NAME, "   ", "Please enter a common name."},
        {"one letter for a country", FIELD_COUNTRY, "B", country},
        {"three letters for a country", FIELD_COUNTRY, "bra", country},
        {"a digit in the country", FIELD_COUNTRY, "B1", country},
        {"a tab in the common name", FIELD_COMMON_NAME, "Zo\xC3\xAB\tN", controls("Common name")},
        {"a line feed in the organisation", FIELD_ORGANISATION, "\xC3\x93rg\nX", controls("Organisation")},
        {"a C1 control in the locality", FIELD_LOCALITY, "S\xC2\x85o", controls("Locality")},
        {"DEL in the unit", FIELD_ORGANISATIONAL_UNIT, "T\x7FI", controls("Organisational unit")},
        {"a carriage return in the address", FIELD_EMAIL, "zoe@example.org\rX", controls("E-mail address")},
        {"a non-ASCII address", FIELD_EMAIL, "zo\xC3\xAB@example.org", "The e-mail address may only hold ASCII characters."},
        {"no @", FIELD_EMAIL, "zoe.example.org", address},
        {"nothing before the @", FIELD_EMAIL, "@example.org", address},
        {"nothing after the @", FIELD_EMAIL, "zoe@", address},
        {"two @", FIELD_EMAIL, "zoe@example@org", address},
        {"a blank inside", FIELD_EMAIL, "zoe @example.org", address},
        {"an address", FIELD_EMAIL, "zoe@example.org", ""},
        {"a country", FIELD_COUNTRY, "BR", ""},
        {"a common name alone", FIELD_COMMON_NAME, "Zo\xC3\xAB", ""},
    };
    // Each field's upper bound, in characters (two bytes each here, but for the address's ASCII).
    struct Limit {
        SubjectField field;
        const char* caption;
        size_t limit;
    };
    for (const Limit& l : {Limit{FIELD_COMMON_NAME, "Common name", 64}, Limit{FIELD_ORGANISATION, "Organisation", 64},
                           Limit{FIELD_ORGANISATIONAL_UNIT, "Organisational unit", 64}, Limit{FIELD_LOCALITY, "Locality", 128},
                           Limit{FIELD_STATE, "State or province", 128}, Limit{FIELD_EMAIL, "E-mail address", 255}}) {
        const auto valueOf = [&](size_t length) {
            if (l.field == FIELD_EMAIL)
                return "z@" + std::string(length - 2, 'e');
            std::string value;
            for (size_t i = 0; i < length; ++i)
                value += "\xC3\xAB";
            return value;
        };
        cases.push_back({"at the bound", l.field, valueOf(l.limit), ""});
        cases.push_back({"beyond the bound", l.field, valueOf(l.limit + 1),
                         wxString::Format("The field \"%s\" may hold at most %zu characters.", l.caption, l.limit)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + kFieldNames[c.field]);
        CertRequestDlg dialog{RequestSubject()};
        Named<wxTextCtrl>(&dialog, "ID_TEXTCTRL1")->ChangeValue(wxString::FromUTF8("Zo\xC3\xAB"));
        Named<wxTextCtrl>(&dialog, kFieldNames[c.field])->ChangeValue(wxString::FromUTF8(c.value));
        Dialogs().ExpectModalRun<CertRequestDlg>("Certificate request", [&](CertRequestDlg* running) {
            if (!c.message.empty())
                Dialogs().ExpectMessage(c.message, "Tavro Manager - Error", wxICON_ERROR);
            Press(running, "ID_BUTTON1");
            if (c.message.empty())
                return;
            Dialogs().VerifyAllShown();
            wxTextCtrl* const field = Named<wxTextCtrl>(running, kFieldNames[c.field]);
            EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; })) << "the cursor in the field";
            EXPECT_TRUE(running->IsModal());
            Press(running, "ID_BUTTON2");
        });
        const int shown = dialog.ShowModal();
        Dialogs().VerifyAllShown();
        EXPECT_EQ(shown, c.message.empty() ? wxID_OK : wxID_CANCEL);
        if (c.message.empty()) {
            EXPECT_EQ(dialog.Subject()[c.field], wxString::FromUTF8(c.value));
        }
    }
}

TEST_F(CertRequestDialogTest, FirstFieldHasTheCursorEnterIsOkEscapeIsCancel)
{
    RequestSubject prefill;
    prefill[FIELD_COMMON_NAME] = "Alice";
    struct Case {
        int key;
        int result;
    };
    for (const Case c : {Case{WXK_RETURN, wxID_OK}, Case{WXK_ESCAPE, wxID_CANCEL}}) {
        CertRequestDlg dialog(prefill);
        Dialogs().ExpectModalRun<CertRequestDlg>("Certificate request", [&](CertRequestDlg* running) {
            auto* first = Named<wxTextCtrl>(running, "ID_TEXTCTRL1");
            // A simulated key goes to whatever has the focus, so the key is sent only after
            // waiting for the first field to have it.
            EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == first; })) << "focus on the first field";
            wxUIActionSimulator user;
            user.MouseMove(first->GetScreenRect().GetPosition() + wxPoint(5, 5));
            user.Char(c.key);
            // The key arrives as an ordinary event some time after Char returns, so the test waits
            // for the dialog to end.
            EXPECT_TRUE(PumpUntil([&] { return !running->IsModal(); })) << "key " << c.key;
        });
        EXPECT_EQ(dialog.ShowModal(), c.result);
        Dialogs().VerifyAllShown();
    }
}

} // namespace
