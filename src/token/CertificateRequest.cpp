// Certificate requests (PKCS#10) for a key pair on the card: the subject the user gave, the public
// key as the card holds it, and a signature the card makes with the private key (RSA, or ECDSA on
// an elliptic curve).
#include "token/CertificateRequest.h"

#include "token/KeyTypes.h"
#include "token/KeyrionManagerMain.h"
#include "token/KeyIdentifier.h"
#include "token/OpenSsl.h"
#include "token/PinQuestions.h"
#include "token/ResultMessage.h"
#include "token/SecureBytes.h"
#include "token/UserConversation.h"
#include "token/Utf8Text.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <iterator>
#include <vector>
#include <wx/intl.h>

namespace {

using X509ReqPtr = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ, X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME, X509_NAME_free>>;
using AlgorithmPtr = std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR, X509_ALGOR_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSslDeleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OpenSslDeleter<EC_GROUP, EC_GROUP_free>>;

using NameEntryPtr = std::unique_ptr<X509_NAME_ENTRY, OpenSslDeleter<X509_NAME_ENTRY, X509_NAME_ENTRY_free>>;

// The name's parts in the order a name the program makes lists them: the widest first, and the
// common name last, as the entry that names the certificate a CA issues. Each with its string type.
struct NamePart {
    SubjectField field;
    int nid;
    int type;
};
constexpr NamePart kNameParts[] = {
    {FIELD_COUNTRY, NID_countryName, V_ASN1_PRINTABLESTRING},
    {FIELD_STATE, NID_stateOrProvinceName, V_ASN1_UTF8STRING},
    {FIELD_LOCALITY, NID_localityName, V_ASN1_UTF8STRING},
    {FIELD_ORGANISATION, NID_organizationName, V_ASN1_UTF8STRING},
    {FIELD_ORGANISATIONAL_UNIT, NID_organizationalUnitName, V_ASN1_UTF8STRING},
    {FIELD_EMAIL, NID_pkcs9_emailAddress, V_ASN1_IA5STRING},
    {FIELD_COMMON_NAME, NID_commonName, V_ASN1_UTF8STRING},
};

// The standard's upper bounds of the fields, in characters (the country has a rule of its own).
constexpr std::array<size_t, kSubjectFieldCount> kFieldLimits = {
    /* common name */ 64, /* organisation */ 64, /* unit */ 64, /* locality */ 128, /* state */ 128,
    /* country */ 2, /* e-mail address */ 255};

// The DER DigestInfo of a SHA-256 hash up to the hash itself (RFC 8017, 9.2).
constexpr unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// No card's RSA key goes beyond 16384 bits: a longer signature is not believed.
constexpr CK_ULONG kMaxSignatureLength = 16384 / 8;

// How the card signs a request with one kind of key: the mechanism that hashes on the card (used
// where the mechanism list offers it with `hashingFlags`), the one that signs the program's hash,
// that hash, and the request's signature algorithm with its parameters' type.
struct SignatureScheme {
    CK_MECHANISM_TYPE hashingMechanism;
    CK_FLAGS hashingFlags;
    CK_MECHANISM_TYPE plainMechanism;
    const EVP_MD* (*hash)();
    int algorithm;
    int parameterType;
    // ECDSA: the card signs the bare hash and gives r||s, the request carries the DER form. RSA:
    // the card signs the hash's DigestInfo, and the request carries its signature as it is.
    bool ecdsa;
};

constexpr SignatureScheme kRsaScheme = {CKM_SHA256_RSA_PKCS, 0,          CKM_RSA_PKCS, EVP_sha256,
                                        NID_sha256WithRSAEncryption, V_ASN1_NULL, false};
// ECDSA with the hash of the curve's size; its algorithm identifiers have no parameters.
constexpr SignatureScheme kEcdsaSchemes[] = {
    {CKM_ECDSA_SHA256, CKF_SIGN, CKM_ECDSA, EVP_sha256, NID_ecdsa_with_SHA256, V_ASN1_UNDEF, true},
    {CKM_ECDSA_SHA384, CKF_SIGN, CKM_ECDSA, EVP_sha384, NID_ecdsa_with_SHA384, V_ASN1_UNDEF, true},
    {CKM_ECDSA_SHA512, CKF_SIGN, CKM_ECDSA, EVP_sha512, NID_ecdsa_with_SHA512, V_ASN1_UNDEF, true},
};

// SHA-256 up to 256 bits, SHA-384 up to 384, SHA-512 above.
const SignatureScheme& EcdsaScheme(int curveBits)
{
    return curveBits <= 256 ? kEcdsaSchemes[0] : curveBits <= 384 ? kEcdsaSchemes[1] : kEcdsaSchemes[2];
}

bool IsCountryCode(const wxString& country)
{
    return country.length() == 2 &&
           std::all_of(country.begin(), country.end(), [](wxUniChar c) { return c >= 'A' && c <= 'Z'; });
}

// C0 and C1 controls and DEL: tabs, line feeds and the like never belong in a name.
bool HoldsControlCharacter(const wxString& value)
{
    return std::any_of(value.begin(), value.end(), [](wxUniChar c) {
        const auto code = c.GetValue();
        return code < 0x20 || (code >= 0x7F && code <= 0x9F);
    });
}

// local-part@domain: one @ with something on both sides, and no blank.
bool LooksLikeAddress(const wxString& address)
{
    const size_t at = address.find('@');
    return at != wxString::npos && at > 0 && at + 1 < address.length() && address.find('@', at + 1) == wxString::npos &&
           address.find(' ') == wxString::npos;
}

// The field as the boxes name it: its caption without the colon (and the blank some languages put
// before it).
wxString FieldName(SubjectField field)
{
    wxString name = SubjectFieldCaption(field);
    while (!name.empty() && (name.Last() == ':' || name.Last() == ' ' || name.Last() == 0xA0 || name.Last() == 0x202F))
        name.RemoveLast();
    return name;
}

// What is wrong with one typed field's value, if anything.
std::optional<wxString> FieldProblem(SubjectField field, const wxString& value)
{
    if (value.empty())
        return std::nullopt;
    if (HoldsControlCharacter(value))
        return wxString::Format(_("The field \"%s\" may not hold tabs, line breaks or other control characters."),
                                FieldName(field));
    if (field == FIELD_COUNTRY) {
        if (IsCountryCode(value))
            return std::nullopt;
        return _("The country must be two capital letters from A to Z, such as BR.");
    }
    const size_t limit = kFieldLimits[field];
    if (value.length() > limit)
        return wxString::Format(wxPLURAL("The field \"%s\" may hold at most %d character.",
                                         "The field \"%s\" may hold at most %d characters.", int(limit)),
                                FieldName(field), int(limit));
    if (field == FIELD_EMAIL && !value.IsAscii())
        return _("The e-mail address may only hold ASCII characters.");
    if (field == FIELD_EMAIL && !LooksLikeAddress(value))
        return _("The e-mail address must have the form name@domain, without spaces.");
    return std::nullopt;
}

// A name as its entries in order, each with the number of its RDN: the entries of one RDN (a
// multi-valued one) are neighbours with the same number.
struct RdnEntry {
    NameEntryPtr entry;
    long rdn;
};
using NameEntries = std::vector<RdnEntry>;

std::optional<NameEntries> EntriesOf(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    const X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, long(der.size())));
    if (!name)
        return std::nullopt;
    NameEntries entries;
    for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
        NameEntryPtr copy(X509_NAME_ENTRY_dup(entry));
        if (!copy)
            return std::nullopt;
        entries.push_back({std::move(copy), X509_NAME_ENTRY_set(entry)});
    }
    return entries;
}

int NidOf(const RdnEntry& entry)
{
    return OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry.entry.get()));
}

// The attribute's place in the program's order of the parts; none for one the dialog lacks.
std::optional<size_t> RankOf(int nid)
{
    for (size_t rank = 0; rank < std::size(kNameParts); ++rank) {
        if (kNameParts[rank].nid == nid)
            return rank;
    }
    return std::nullopt;
}

// The first position of the RDN of entry `at`, and the position after its end.
size_t RdnStart(const NameEntries& entries, size_t at)
{
    while (at > 0 && entries[at - 1].rdn == entries[at].rdn)
        --at;
    return at;
}

size_t RdnEnd(const NameEntries& entries, size_t at)
{
    size_t end = at + 1;
    while (end < entries.size() && entries[end].rdn == entries[at].rdn)
        ++end;
    return end;
}

// Where the name takes a part of `rank` it lacks: beside the nearest part of the program's order it
// holds, on the side that order gives (the other side in a name listed the other way round, the
// common name first), never inside an RDN; at the end of a name without any such part.
size_t InsertionPoint(const NameEntries& entries, size_t rank)
{
    std::vector<std::optional<size_t>> ranks;
    std::vector<size_t> known;
    for (const RdnEntry& entry : entries) {
        ranks.push_back(RankOf(NidOf(entry)));
        if (ranks.back())
            known.push_back(*ranks.back());
    }
    const bool reversed = !known.empty() && known.front() > known.back();
    std::optional<size_t> lower, higher;
    for (size_t r : known) {
        if (r < rank && (!lower || r > *lower))
            lower = r;
        if (r > rank && (!higher || r < *higher))
            higher = r;
    }
    if (!lower && !higher)
        return entries.size();
    const size_t neighbour = lower ? *lower : *higher;
    // After the neighbour (its last entry) or before it (its first), as the name's direction has it.
    const bool after = lower.has_value() != reversed;
    if (after) {
        size_t last = 0;
        for (size_t i = 0; i < ranks.size(); ++i) {
            if (ranks[i] == neighbour)
                last = i;
        }
        return RdnEnd(entries, last);
    }
    const size_t first = size_t(std::find(ranks.begin(), ranks.end(), neighbour) - ranks.begin());
    return RdnStart(entries, first);
}

// Gives the name `value` for the part: in place of the part's first entry (its other entries go), as
// a new RDN where it has none, or, for an empty value, without the part at all.
bool PutPart(NameEntries& entries, const NamePart& part, const std::string& value, long& newRdn)
{
    const auto ofPart = [&part](const RdnEntry& entry) { return NidOf(entry) == part.nid; };
    if (value.empty()) {
        entries.erase(std::remove_if(entries.begin(), entries.end(), ofPart), entries.end());
        return true;
    }
    NameEntryPtr entry(X509_NAME_ENTRY_create_by_NID(
        nullptr, part.nid, part.type, reinterpret_cast<const unsigned char*>(value.data()), int(value.size())));
    if (!entry)
        return false;
    const auto first = std::find_if(entries.begin(), entries.end(), ofPart);
    if (first != entries.end()) {
        first->entry = std::move(entry);
        entries.erase(std::remove_if(std::next(first), entries.end(), ofPart), entries.end());
        return true;
    }
    const size_t at = InsertionPoint(entries, *RankOf(part.nid));
    entries.insert(entries.begin() + std::ptrdiff_t(at), RdnEntry{std::move(entry), newRdn--});
    return true;
}

// The name's entries with the string types given, not the ones OpenSSL would choose: the name to
// start from with the typed fields put in, or the typed fields alone.
X509NamePtr NameOf(const RequestSubject& subject)
{
    std::optional<NameEntries> entries = subject.startName.empty() ? NameEntries() : EntriesOf(subject.startName);
    if (!entries)
        return {};
    // RDNs of the name to start from have numbers from 0 on; new ones count down from -1.
    long newRdn = -1;
    for (const NamePart& part : kNameParts) {
        if (subject.Typed(part.field) && !PutPart(*entries, part, subject[part.field].utf8_string(), newRdn))
            return {};
    }
    X509NamePtr name(X509_NAME_new());
    for (size_t i = 0; name && i < entries->size(); ++i) {
        const bool joinsPrevious = i > 0 && (*entries)[i].rdn == (*entries)[i - 1].rdn;
        if (!X509_NAME_add_entry(name.get(), (*entries)[i].entry.get(), -1, joinsPrevious ? -1 : 0))
            return {};
    }
    return name;
}

// A public key of `type` ("RSA", "EC") from the parameters given.
EvpPkeyPtr PublicKeyOf(const char* type, OSSL_PARAM_BLD* build)
{
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(build));
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return {};
    return EvpPkeyPtr(key);
}

EvpPkeyPtr RsaPublicKey(const Bytes& modulus, const Bytes& exponent)
{
    const BignumPtr n(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
    const BignumPtr e(BN_bin2bn(exponent.data(), int(exponent.size()), nullptr));
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return {};
    return PublicKeyOf("RSA", build.get());
}

// A named curve OpenSSL knows as a group, so that the program can carry and check its keys.
bool SignsOnCurve(const std::optional<EcCurve>& curve)
{
    if (!curve || curve->nid == NID_undef)
        return false;
    const EcGroupPtr group(EC_GROUP_new_by_curve_name(curve->nid));
    return group != nullptr;
}

// An elliptic-curve public key from CKA_EC_PARAMS and CKA_EC_POINT as the card gives them.
EvpPkeyPtr EcPublicKey(const Bytes& ecParams, const Bytes& ecPoint)
{
    const std::optional<EcCurve> curve = CurveOfParams(ecParams);
    if (!SignsOnCurve(curve))
        return {};
    const Bytes point = UncompressedPoint(BareEcPoint(ecPoint, curve), *curve);
    const char* group = OBJ_nid2sn(curve->nid);
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (point.empty() || !group || !build ||
        !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return {};
    return PublicKeyOf("EC", build.get());
}

// The key a DER certificate certifies; empty where it does not decode.
EvpPkeyPtr CertificateKey(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    return EvpPkeyPtr(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
}

// An elliptic-curve key's curve by the name OpenSSL gives its group.
std::optional<EcCurve> CurveOfKey(const EVP_PKEY* key)
{
    char group[80] = {};
    if (!EVP_PKEY_is_a(key, "EC") ||
        !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr))
        return std::nullopt;
    int nid = EC_curve_nist2nid(group);
    if (nid == NID_undef)
        nid = OBJ_sn2nid(group);
    return CurveOfParams(ParamsOfCurve(nid));
}

// The request's key for an elliptic-curve private key: its pair's public key as the card holds it,
// else the key its certificate certifies.
EvpPkeyPtr EcRequestKey(const StandardEntryPoints& p11, CK_SESSION_HANDLE session, const PublicKeyEntry* publicKey,
                        const CertificateEntry* certificate)
{
    if (publicKey) {
        const auto values = ReadAttributes(p11, session, publicKey->handle, {CKA_EC_PARAMS, CKA_EC_POINT});
        return values ? EcPublicKey((*values)[0], (*values)[1]) : EvpPkeyPtr();
    }
    EvpPkeyPtr key = certificate ? CertificateKey(certificate->value) : EvpPkeyPtr();
    return key && SignsOnCurve(CurveOfKey(key.get())) ? std::move(key) : EvpPkeyPtr();
}

X509ReqPtr UnsignedRequest(const RequestSubject& subject, EVP_PKEY* key)
{
    X509ReqPtr request(X509_REQ_new());
    const X509NamePtr name = NameOf(subject);
    if (!request || !name || !X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) ||
        !X509_REQ_set_subject_name(request.get(), name.get()) || !X509_REQ_set_pubkey(request.get(), key))
        return {};
    return request;
}

// The DER CertificationRequestInfo, the part the signature covers; empty on failure.
Bytes ToBeSigned(X509_REQ* request)
{
    unsigned char* der = nullptr;
    const int length = i2d_re_X509_REQ_tbs(request, &der);
    Bytes bytes;
    if (length > 0)
        bytes.assign(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// What the card signs where it does not hash: the scheme's hash of `data`, for RSA in its
// DigestInfo.
Bytes ProgramHashInput(const SignatureScheme& scheme, const Bytes& data)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), hash, &length, scheme.hash(), nullptr))
        return {};
    Bytes input;
    if (!scheme.ecdsa)
        input.assign(std::begin(kSha256DigestInfoPrefix), std::end(kSha256DigestInfoPrefix));
    input.insert(input.end(), hash, hash + length);
    return input;
}

// Puts the algorithm and the card's signature into the request.
bool AttachSignature(X509_REQ* request, const SignatureScheme& scheme, const Bytes& signature)
{
    const AlgorithmPtr algorithm(X509_ALGOR_new());
    BitStringPtr bits(ASN1_BIT_STRING_new());
    if (!algorithm || !bits ||
        !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(scheme.algorithm), scheme.parameterType, nullptr) ||
        !X509_REQ_set1_signature_algo(request, algorithm.get()) ||
        !ASN1_BIT_STRING_set(bits.get(), const_cast<unsigned char*>(signature.data()), int(signature.size())))
        return false;
    // Whole bytes, none of their bits unused: without this, trailing zero bytes would be dropped.
    bits->flags = (bits->flags & ~0x07) | ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(request, bits.release());
    return true;
}

std::string PemOf(X509_REQ* request)
{
    const BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || !PEM_write_bio_X509_REQ(memory.get(), request))
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

} // namespace

wxString SubjectFieldCaption(SubjectField field)
{
    switch (field) {
    case FIELD_COMMON_NAME: return _("Common name:");
    case FIELD_ORGANISATION: return _("Organisation:");
    case FIELD_ORGANISATIONAL_UNIT: return _("Organisational unit:");
    case FIELD_LOCALITY: return _("Locality:");
    case FIELD_STATE: return _("State or province:");
    case FIELD_COUNTRY: return _("Country:");
    case FIELD_EMAIL: return _("E-mail address:");
    case kSubjectFieldCount: break;
    }
    return {};
}

std::optional<SubjectProblem> CheckSubject(const RequestSubject& subject)
{
    if (subject[FIELD_COMMON_NAME].empty())
        return SubjectProblem{FIELD_COMMON_NAME, _("Please enter a common name.")};
    for (size_t i = 0; i < kSubjectFieldCount; ++i) {
        const auto field = SubjectField(i);
        if (!subject.Typed(field))
            continue;
        if (std::optional<wxString> problem = FieldProblem(field, subject[field]))
            return SubjectProblem{field, *problem};
    }
    return std::nullopt;
}

RequestSubject SubjectOfCertificate(const Bytes& der)
{
    RequestSubject subject;
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    if (!certificate)
        return subject;
    const X509_NAME* name = X509_get_subject_name(certificate.get());
    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_X509_NAME(name, &encoded);
    if (encodedLength <= 0)
        return subject;
    subject.startName.assign(encoded, encoded + encodedLength);
    OPENSSL_free(encoded);
    for (const NamePart& part : kNameParts) {
        const int index = X509_NAME_get_index_by_NID(name, part.nid, -1);
        if (index < 0)
            continue;
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        if (length > 0)
            subject[part.field] = FromUtf8Replacing(std::string(reinterpret_cast<const char*>(utf8), size_t(length)));
        OPENSSL_free(utf8);
    }
    return subject;
}

bool SignsRequests(const KeyEntry& key)
{
    return key.keyType == CKK_RSA || (key.keyType == CKK_EC && SignsOnCurve(CurveOfParams(key.ecParams)));
}

bool CertificateKeySignsRequests(const Bytes& der)
{
    const EvpPkeyPtr key = CertificateKey(der);
    return key && (EVP_PKEY_is_a(key.get(), "RSA") || SignsOnCurve(CurveOfKey(key.get())));
}

bool KeyrionManagerMain::FindRequestKey(RequestKey& key)
{
    if (!ShownCardStillThere())
        return false;
    if (!loggedIn) {
        // A cancelled login says nothing more; a wrong PIN was told by the login.
        Login(nullptr, 0, CKU_USER);
        if (!loggedIn || !ShownCardStillThere())
            return false;
        RefreshPrivateKeys();
    }
    for (size_t i = 0; key.privateKey == CK_INVALID_HANDLE && i < privateKeyCount; ++i) {
        if (OfOneKey(privateKeys[i].id, privateKeys[i].PublicValue(), key.id, key.publicValue))
            key.privateKey = privateKeys[i].handle;
    }
    if (key.privateKey == CK_INVALID_HANDLE) {
        conversation.Tell({_("The selected item has no private key on the card."), _("Tavro Manager - Error"),
                           MessageIcon::Error});
        return false;
    }
    // An elliptic-curve private key does not hold its point: the request takes it from elsewhere.
    const PrivateKeyEntry* privateKey = PrivateKeyOfHandle(key.privateKey);
    if (privateKey && privateKey->keyType == CKK_EC && !PublicHalfOf(*privateKey).Found()) {
        conversation.Tell({_("The selected item has no public key on the card."), _("Tavro Manager - Error"),
                           MessageIcon::Error});
        return false;
    }
    return true;
}

CK_RV KeyrionManagerMain::CreateCertificateRequest(const RequestKey& key, const RequestSubject& subject,
                                                   std::string& pem)
{
    if (!ShownCardStillThere())
        return kShownCardGone;
    LoadMechanisms();
    // The public half as the card holds it: beside an RSA private key, elsewhere for an
    // elliptic-curve one.
    const auto values = ReadAttributes(p11, session, key.privateKey,
                                       {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_ALWAYS_AUTHENTICATE});
    const PrivateKeyEntry* privateKey = PrivateKeyOfHandle(key.privateKey);
    const bool ecdsa = privateKey && privateKey->keyType == CKK_EC;
    EvpPkeyPtr publicKey;
    if (values && ecdsa) {
        const PublicHalf half = PublicHalfOf(*privateKey);
        publicKey = EcRequestKey(p11, session, half.publicKey, half.certificate);
    } else if (values) {
        publicKey = RsaPublicKey((*values)[0], PublicExponent(*values));
    }
    const SignatureScheme& scheme = ecdsa && publicKey ? EcdsaScheme(EVP_PKEY_get_bits(publicKey.get())) : kRsaScheme;
    const X509ReqPtr request = publicKey ? UnsignedRequest(subject, publicKey.get()) : X509ReqPtr();
    const Bytes toBeSigned = request ? ToBeSigned(request.get()) : Bytes();

    CK_RV rv = CKR_FUNCTION_FAILED;
    if (!toBeSigned.empty()) {
        // The card hashes when it can; otherwise it signs the program's hash.
        const bool hashesOnCard = OffersMechanism(scheme.hashingMechanism, scheme.hashingFlags);
        Bytes signature;
        rv = SignOnCard(key.privateKey, FirstByteIsOne((*values)[2]),
                        hashesOnCard ? scheme.hashingMechanism : scheme.plainMechanism,
                        hashesOnCard ? toBeSigned : ProgramHashInput(scheme, toBeSigned), signature);
        if (rv == CKR_OK && scheme.ecdsa) {
            // r and s each as long as the curve's order.
            signature = EcdsaSignatureDer(signature, size_t(EVP_PKEY_get_bits(publicKey.get()) + 7) / 8);
            if (signature.empty())
                rv = CKR_SIGNATURE_LEN_RANGE;
        }
        // A signature the public key does not verify never leaves the program.
        if (rv == CKR_OK && !(AttachSignature(request.get(), scheme, signature) &&
                              X509_REQ_verify(request.get(), publicKey.get()) == 1))
            rv = CKR_SIGNATURE_INVALID;
    }
    if (rv == CKR_OK) {
        pem = PemOf(request.get());
        if (pem.empty())
            rv = CKR_HOST_MEMORY;
    }
    if (rv != CKR_OK && rv != kLoginCancelled && rv != kShownCardGone)
        conversation.Tell(ResultError(rv));
    return rv;
}

Bytes KeyrionManagerMain::PublicExponent(const std::vector<Bytes>& privateKeyValues) const
{
    // Private keys need not hold the exponent before PKCS#11 2.40; the public key of the same
    // modulus does.
    if (!privateKeyValues[1].empty())
        return privateKeyValues[1];
    const PublicKeyEntry* publicHalf = PublicKeyOfModulus(privateKeyValues[0]);
    return publicHalf ? publicHalf->exponent : Bytes();
}

bool KeyrionManagerMain::OffersMechanism(CK_MECHANISM_TYPE type, CK_FLAGS flags) const
{
    return std::any_of(mechanismList.begin(), mechanismList.end(), [type, flags](const MechanismEntry& entry) {
        return entry.type == type && (entry.flags & flags) == flags;
    });
}

const PrivateKeyEntry* KeyrionManagerMain::PrivateKeyOfHandle(CK_OBJECT_HANDLE handle) const
{
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (privateKeys[i].handle == handle)
            return &privateKeys[i];
    }
    return nullptr;
}

KeyrionManagerMain::PublicHalf KeyrionManagerMain::PublicHalfOf(const PrivateKeyEntry& privateKey) const
{
    PublicHalf half;
    for (size_t i = 0; !half.publicKey && i < publicKeyCount; ++i) {
        if (publicKeys[i].keyType == CKK_EC &&
            OfOneKey(privateKey.id, privateKey.PublicValue(), publicKeys[i].id, publicKeys[i].PublicValue()))
            half.publicKey = &publicKeys[i];
    }
    for (size_t i = 0; !half.certificate && i < certificateCount; ++i) {
        if (OfOneKey(privateKey.id, privateKey.PublicValue(), certificates[i].id, certificates[i].publicValue))
            half.certificate = &certificates[i];
    }
    return half;
}

CK_RV KeyrionManagerMain::SignOnCard(CK_OBJECT_HANDLE key, bool alwaysAuthenticate, CK_MECHANISM_TYPE type,
                                     const Bytes& data, Bytes& signature)
{
    CK_MECHANISM mechanism = {type, nullptr, 0};
    CK_RV rv = p11.C_SignInit(session, &mechanism, key);
    if (rv == CKR_OK && alwaysAuthenticate) {
        rv = ContextSpecificLogin();
        // The card in the slot now is not the one the operation began on: nothing more reaches it.
        if (rv != CKR_OK && rv != kShownCardGone)
            EndSigning(data);
    }
    if (rv != CKR_OK)
        return rv;
    // The length first, then the signature; C_Sign takes its input through a non-const pointer.
    Bytes input = data;
    CK_ULONG length = 0;
    rv = p11.C_Sign(session, input.data(), CK_ULONG(input.size()), nullptr, &length);
    if (rv != CKR_OK)
        return rv;
    if (length == 0 || length > kMaxSignatureLength)
        return CKR_SIGNATURE_LEN_RANGE;
    signature.assign(length, 0);
    CK_ULONG written = length;
    rv = p11.C_Sign(session, input.data(), CK_ULONG(input.size()), signature.data(), &written);
    if (rv == CKR_OK && (written == 0 || written > length))
        rv = CKR_SIGNATURE_LEN_RANGE;
    if (rv == CKR_OK)
        signature.resize(written);
    return rv;
}

CK_RV KeyrionManagerMain::ContextSpecificLogin()
{
    // As every login: a token with a PIN pad collects the PIN, for any other the program asks.
    std::optional<SecureBytes> typed;
    if (!TokenCollectsPins()) {
        typed = PromptForPin(conversation, PinKind::User);
        if (!typed)
            return kLoginCancelled;
        if (!ShownCardStillThere())
            return kShownCardGone;
    }
    const CK_RV rv = p11.C_Login(session, CKU_CONTEXT_SPECIFIC, typed ? typed->data() : nullptr,
                                 typed ? typed->size() : 0);
    return rv == CKR_CANCEL ? kLoginCancelled : rv;
}

void KeyrionManagerMain::EndSigning(const Bytes& data)
{
    // PKCS#11 2.40 has no call that cancels a signing operation: a C_Sign that is not a length
    // query ends it, whatever it answers.
    Bytes input = data;
    Bytes scratch(kMaxSignatureLength);
    CK_ULONG length = CK_ULONG(scratch.size());
    p11.C_Sign(session, input.data(), CK_ULONG(input.size()), scratch.data(), &length);
}
