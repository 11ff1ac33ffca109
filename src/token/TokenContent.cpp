// What the token holds: the tables of its certificates, public and private keys, their pairing by
// identifier (by modulus where there is none), and the plan of the content tree that shows them.
#include "token/KeyrionManagerMain.h"

#include "token/CardThread.h"
#include "token/CertificateValidity.h"
#include "token/KeyIdentifier.h"
#include "token/OpenSsl.h"
#include "token/TokenView.h"
#include "token/Utf8Text.h"

#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

wxString ModulusBitsText(const Bytes& value)
{
    const std::optional<CK_ULONG> bits = ULongValue(value);
    return bits ? wxString::Format("%lu", static_cast<unsigned long>(*bits)) : wxString();
}

// Names one entry a line with their long field names, strings as UTF-8; control characters are
// escaped (\0A), so that no name adds lines of its own to the text.
constexpr unsigned long kNameFlags =
    XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL;
// How deep the printed certificate indents an extension's name and its value.
constexpr int kExtensionIndent = 12;
constexpr int kExtensionValueIndent = 16;

std::string MemoryText(BIO* memory)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

// Whether the line feeds starting at `at` are the printer's own: the text ends after them, or the
// line after them is indented at least as deep as an extension's value. Any other line feed comes
// from the extension's data.
bool PrinterLineFeeds(const std::string& value, size_t at)
{
    static const std::string valueIndent(kExtensionValueIndent, ' ');
    const size_t next = value.find_first_not_of('\n', at);
    return next == std::string::npos || value.compare(next, valueIndent.size(), valueIndent) == 0;
}

// An extension's printed value with the control characters of its data escaped as names show
// them; OpenSSL copies some values (comments, policy notices, names) as the certificate has them.
std::string EscapeDataControls(const std::string& value)
{
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && !(c == '\n' && PrinterLineFeeds(value, i))) || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            escaped += hex;
        } else {
            escaped += char(c);
        }
    }
    return escaped;
}

// One extension as the printed certificate shows it: its name line, then its value.
std::string ExtensionText(X509_EXTENSION* extension)
{
    const BioPtr name(BIO_new(BIO_s_mem()));
    const BioPtr value(BIO_new(BIO_s_mem()));
    if (!name || !value)
        return {};
    BIO_printf(name.get(), "%*s", kExtensionIndent, "");
    i2a_ASN1_OBJECT(name.get(), X509_EXTENSION_get_object(extension));
    BIO_printf(name.get(), ": %s\n", X509_EXTENSION_get_critical(extension) ? "critical" : "");
    // An extension OpenSSL does not know shows its bytes.
    if (!X509V3_EXT_print(value.get(), extension, 0, kExtensionValueIndent)) {
        BIO_printf(value.get(), "%*s", kExtensionValueIndent, "");
        ASN1_STRING_print(value.get(), X509_EXTENSION_get_data(extension));
    }
    return MemoryText(name.get()) + EscapeDataControls(MemoryText(value.get())) + "\n";
}

// The extensions' part of the printed certificate.
std::string ExtensionsText(const X509* certificate)
{
    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(certificate);
    if (sk_X509_EXTENSION_num(extensions) <= 0)
        return {};
    std::string text = "        X509v3 extensions:\n";
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i)
        text += ExtensionText(sk_X509_EXTENSION_value(extensions, i));
    return text;
}

// The signature's algorithm and value, the end of the printed certificate.
std::string SignatureText(const X509* certificate)
{
    const BioPtr printed(BIO_new(BIO_s_mem()));
    if (!printed)
        return {};
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, certificate);
    X509_signature_print(printed.get(), algorithm, signature);
    return MemoryText(printed.get());
}

// The certificate as OpenSSL prints it (multi-line names, UTF-8), with the control characters of
// its data escaped; empty when it does not decode. Bytes that are not UTF-8 (OpenSSL copies some
// extension values as they are) cost only themselves.
wxString CertificateText(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    if (!certificate)
        return {};
    const BioPtr head(BIO_new(BIO_s_mem()));
    if (!head)
        return {};
    // Everything up to the public key here; the extensions and the signature follow in the order
    // of the whole print.
    const bool printed = X509_print_ex(head.get(), certificate.get(), kNameFlags,
                                       X509_FLAG_NO_EXTENSIONS | X509_FLAG_NO_SIGDUMP | X509_FLAG_NO_AUX) > 0;
    std::string text = MemoryText(head.get());
    if (printed)
        text += ExtensionsText(certificate.get()) + SignatureText(certificate.get());
    return FromUtf8Replacing(text);
}

const Bytes& PublicValueOf(const KeyEntry& key)
{
    return key.PublicValue();
}

const Bytes& PublicValueOf(const CertificateEntry& certificate)
{
    return certificate.publicValue;
}

// What makes objects of one key, as one value (see OfOneKey): the identifier where there is one,
// else the public value (a modulus without its leading zero bytes, or a point); nothing for an
// object that pairs with none.
template <typename Entry>
std::optional<Bytes> PairingKey(const Entry& entry)
{
    if (!entry.id.empty()) {
        Bytes key{'I'};
        key.insert(key.end(), entry.id.begin(), entry.id.end());
        return key;
    }
    const Bytes& value = PublicValueOf(entry);
    const auto significant = std::find_if(value.begin(), value.end(), [](unsigned char byte) { return byte != 0; });
    if (significant == value.end())
        return std::nullopt;
    Bytes key{'M'};
    key.insert(key.end(), significant, value.end());
    return key;
}

// The size of an RSA modulus in bits, as text; empty for none.
wxString BitsOfNumber(const Bytes& modulus)
{
    const BignumPtr number(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
    return number && !BN_is_zero(number.get()) ? wxString::Format("%d", BN_num_bits(number.get())) : wxString();
}

// What the key's type attribute, curve and point leave to settle once they are read: the type
// where the module did not say it, the size from the modulus where CKA_MODULUS_BITS is missing,
// the point in its one form.
void SettleKeyDescription(KeyEntry& key, const Bytes& typeValue, const Bytes& pointValue)
{
    const std::optional<CK_ULONG> type = ULongValue(typeValue);
    key.keyType = type ? *type : !key.modulus.empty() ? CKK_RSA : !key.ecParams.empty() ? CKK_EC : kKeyTypeUnknown;
    if (key.modulusBitsText.empty())
        key.modulusBitsText = BitsOfNumber(key.modulus);
    key.ecPoint.clear();
    if (pointValue.empty())
        return;
    const std::optional<EcCurve> curve = CurveOfParams(key.ecParams);
    const Bytes bare = BareEcPoint(pointValue, curve);
    key.ecPoint = curve ? UncompressedPoint(bare, *curve) : bare;
}

struct BytesHash {
    size_t operator()(const Bytes& bytes) const
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};
using KeysByPairing = std::unordered_map<Bytes, std::vector<size_t>, BytesHash>;

// The table's entries by pairing key, each key's entries in table order.
template <typename Entry>
KeysByPairing IndexByPairingKey(const std::vector<Entry>& table, size_t count)
{
    KeysByPairing index;
    for (size_t i = 0; i < count && i < table.size(); ++i) {
        if (std::optional<Bytes> key = PairingKey(table[i]))
            index[*key].push_back(i);
    }
    return index;
}

} // namespace

bool KeyrionManagerMain::SearchObjects(CK_OBJECT_CLASS objectClass, std::vector<CK_OBJECT_HANDLE>& handles)
{
    AttributeTemplate search;
    search.AddULong(CKA_CLASS, objectClass);
    if (p11.C_FindObjectsInit(session, search.data(), search.size()) != CKR_OK)
        return false;
    handles.clear();
    std::unordered_set<CK_OBJECT_HANDLE> listed;
    std::array<CK_OBJECT_HANDLE, kSearchBatch> batch{};
    size_t read = 0;
    // Batch after batch until the module has no more, or gave more than any card holds.
    while (read < kSearchLimit) {
        CK_ULONG found = 0;
        if (p11.C_FindObjects(session, batch.data(), CK_ULONG(batch.size()), &found) != CKR_OK || found == 0)
            break;
        // A module reporting more than it was given room for is not believed.
        found = std::min<CK_ULONG>(found, batch.size());
        read += found;
        for (CK_ULONG i = 0; i < found; ++i) {
            if (listed.insert(batch[i]).second)
                handles.push_back(batch[i]);
        }
    }
    p11.C_FindObjectsFinal(session);
    return true;
}

bool KeyrionManagerMain::SearchPrivateKeys()
{
    std::vector<CK_OBJECT_HANDLE> handles;
    if (!SearchObjects(CKO_PRIVATE_KEY, handles))
        return false;
    // Keys listed again keep what was read of them already.
    std::unordered_map<CK_OBJECT_HANDLE, PrivateKeyEntry> known;
    for (PrivateKeyEntry& key : privateKeys)
        known.emplace(key.handle, std::move(key));
    privateKeys.assign(handles.size(), PrivateKeyEntry{});
    privateKeyCount = handles.size();
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (const auto found = known.find(handles[i]); found != known.end())
            privateKeys[i] = std::move(found->second);
        privateKeys[i].handle = handles[i];
    }
    return true;
}

void KeyrionManagerMain::ReadPrivateKeys()
{
    std::vector<Bytes> types(privateKeyCount);
    for (size_t i = 0; i < privateKeyCount; ++i) {
        PrivateKeyEntry& key = privateKeys[i];
        if (auto values = ReadAttributes(p11, session, key.handle,
                                         {CKA_CLASS, CKA_ID, CKA_ALWAYS_AUTHENTICATE, CKA_MODIFIABLE, CKA_KEY_TYPE})) {
            key.id = (*values)[1];
            key.alwaysAuth = FirstByteIsOne((*values)[2]);
            key.modifiable = FirstByteIsOne((*values)[3]);
            types[i] = (*values)[4];
        }
    }
    // The modulus gives an RSA key's size where CKA_MODULUS_BITS is missing, and pairs it where
    // the identifier is.
    for (size_t i = 0; i < privateKeyCount; ++i) {
        PrivateKeyEntry& key = privateKeys[i];
        if (auto values = ReadAttributes(p11, session, key.handle,
                                         {CKA_CLASS, CKA_LABEL, CKA_MODULUS_BITS, CKA_EC_PARAMS, CKA_MODULUS})) {
            key.label.assign((*values)[1].begin(), (*values)[1].end());
            key.modulusBitsText = ModulusBitsText((*values)[2]);
            key.ecParams = (*values)[3];
            key.modulus = (*values)[4];
        }
    }
    // An elliptic-curve key without an identifier is paired by its point, where the card keeps it
    // on the private key too.
    for (size_t i = 0; i < privateKeyCount; ++i) {
        PrivateKeyEntry& key = privateKeys[i];
        Bytes point;
        if (key.id.empty() && key.modulus.empty()) {
            if (auto values = ReadAttributes(p11, session, key.handle, {CKA_EC_POINT}))
                point = (*values)[0];
        }
        SettleKeyDescription(key, types[i], point);
    }
}

void KeyrionManagerMain::RefreshPrivateKeys()
{
    if (SearchPrivateKeys())
        ReadPrivateKeys();
}

void KeyrionManagerMain::ReadPublicKeys()
{
    std::vector<CK_OBJECT_HANDLE> handles;
    if (!SearchObjects(CKO_PUBLIC_KEY, handles))
        return;
    publicKeys.assign(handles.size(), PublicKeyEntry{});
    publicKeyCount = handles.size();
    std::vector<Bytes> types(publicKeyCount), points(publicKeyCount);
    for (size_t i = 0; i < publicKeyCount; ++i)
        publicKeys[i].handle = handles[i];
    for (size_t i = 0; i < publicKeyCount; ++i) {
        PublicKeyEntry& key = publicKeys[i];
        if (auto values = ReadAttributes(p11, session, key.handle, {CKA_CLASS, CKA_ID, CKA_MODIFIABLE, CKA_KEY_TYPE})) {
            key.id = (*values)[1];
            key.modifiable = !(*values)[2].empty() && (*values)[2][0] != 0;
            types[i] = (*values)[3];
        }
    }
    // A key has a modulus or a point.
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (auto values = ReadAttributes(p11, session, publicKeys[i].handle, {CKA_MODULUS, CKA_EC_POINT})) {
            publicKeys[i].modulus = (*values)[0];
            points[i] = (*values)[1];
        }
    }
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (auto values = ReadAttributes(p11, session, publicKeys[i].handle, {CKA_PUBLIC_EXPONENT}))
            publicKeys[i].exponent = (*values)[0];
    }
    for (size_t i = 0; i < publicKeyCount; ++i) {
        PublicKeyEntry& key = publicKeys[i];
        if (auto values =
                ReadAttributes(p11, session, key.handle, {CKA_CLASS, CKA_LABEL, CKA_MODULUS_BITS, CKA_EC_PARAMS})) {
            key.label.assign((*values)[1].begin(), (*values)[1].end());
            key.modulusBitsText = ModulusBitsText((*values)[2]);
            key.ecParams = (*values)[3];
        }
        SettleKeyDescription(key, types[i], points[i]);
    }
}

wxString KeyrionManagerMain::PrivateKeyBitsText(const PrivateKeyEntry& key) const
{
    if (!key.modulusBitsText.empty())
        return key.modulusBitsText;
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (OfOneKey(key.id, key.PublicValue(), publicKeys[i].id, publicKeys[i].PublicValue()))
            return publicKeys[i].modulusBitsText;
    }
    return {};
}

const PublicKeyEntry* KeyrionManagerMain::PublicKeyOfModulus(const Bytes& modulus) const
{
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (SameNumber(publicKeys[i].modulus, modulus))
            return &publicKeys[i];
    }
    return nullptr;
}

void KeyrionManagerMain::ReadCertificates()
{
    if (certificatesRead || !cardPresent)
        return;
    std::vector<CK_OBJECT_HANDLE> handles;
    // A search that cannot start leaves the table whole as it was; the next load tries again.
    if (!SearchObjects(CKO_CERTIFICATE, handles))
        return;
    certificates.assign(handles.size(), CertificateEntry{});
    certificateCount = handles.size();
    for (size_t i = 0; i < certificateCount; ++i)
        certificates[i].handle = handles[i];
    for (size_t i = 0; i < certificateCount; ++i) {
        if (auto values = ReadAttributes(p11, session, certificates[i].handle, {CKA_CLASS, CKA_ID}))
            certificates[i].id = (*values)[1];
    }
    for (size_t i = 0; i < certificateCount; ++i) {
        if (auto values = ReadAttributes(p11, session, certificates[i].handle, {CKA_CLASS, CKA_LABEL}))
            certificates[i].label.assign((*values)[1].begin(), (*values)[1].end());
    }
    for (size_t i = 0; i < certificateCount; ++i) {
        CertificateEntry& certificate = certificates[i];
        if (auto values = ReadAttributes(p11, session, certificate.handle, {CKA_VALUE, CKA_MODIFIABLE})) {
            certificate.value = (*values)[0];
            certificate.text = CertificateText(certificate.value);
            certificate.modifiable = FirstByteIsOne((*values)[1]);
            if (certificate.id.empty())
                certificate.publicValue = CertificatePublicValue(certificate.value);
        }
    }
    certificatesRead = true;
}

void KeyrionManagerMain::ReadContentTables()
{
    ReadPublicKeys();
    ReadCertificates();
    SearchPrivateKeys();
}

void KeyrionManagerMain::EmptyObjectTables()
{
    certificatesRead = false;
    certificates.clear();
    publicKeys.clear();
    privateKeys.clear();
    // Counts go too: a later search that cannot start must not bring back another token's objects.
    certificateCount = publicKeyCount = privateKeyCount = 0;
    contentLoaded = false;
    mechanismList.clear();
    mechanismsLoaded = false;
}

void KeyrionManagerMain::ClearContent()
{
    view.ContentForgotten();
    certificatesRead = false;
    contentLoaded = false;
}

bool KeyrionManagerMain::LoadContent(bool showPrivate)
{
    // Nothing to list without a module and a session on the token the window shows.
    if (!moduleHandle || !HasCurrentSlot() || !ShownCardStillThere())
        return contentLoaded;
    if (showPrivate || loggedIn) {
        const CK_RV login = loggedIn ? CKR_OK : Login(nullptr, 0, CKU_USER);
        if (login == CKR_CANCEL || login == kShownCardGone)
            return false;
        // Each attribute read is an exchange with the chip: read in one piece on the card thread.
        if (loggedIn)
            CardThread::Instance().Run([this] { RefreshPrivateKeys(); });
    }
    if (!contentLoaded) {
        CardThread::Instance().Run([this] { ReadContentTables(); });
        view.ContentRead(ContentTreePlan());
        contentLoaded = true;
    }
    view.ContentStateChanged();
    return contentLoaded;
}

wxString KeyrionManagerMain::CertificateValidityNote(const CertificateEntry& certificate) const
{
    if (!checkCertValidity)
        return {};
    const long days = ValidityWarningDays(validityDelay);
    return ValidityNote(ValidityOf(certificate.value, days, std::time(nullptr)), days);
}

std::vector<ContentItem> KeyrionManagerMain::ContentTreePlan() const
{
    std::vector<ContentItem> plan;
    std::vector<bool> privateUsed(privateKeyCount), publicUsed(publicKeyCount), paired(certificateCount);
    // The position of each certificate's item in the plan, once it has one.
    std::vector<std::optional<size_t>> certificateItem(certificateCount);
    const auto add = [&plan](int kind, size_t index, size_t parent) {
        plan.push_back({kind, index, parent});
        return plan.size() - 1;
    };
    const auto addUnder = [&](size_t certificate, int kind, size_t key) {
        if (!certificateItem[certificate])
            certificateItem[certificate] = add(KIND_CERTIFICATE, certificate, kContentRoot);
        add(kind, key, *certificateItem[certificate]);
        paired[certificate] = true;
    };
    // The keys of each pairing key, in table order: found by lookup, not by comparing every pair.
    const KeysByPairing publicByKey = IndexByPairingKey(publicKeys, publicKeyCount);
    const KeysByPairing privateByKey = IndexByPairingKey(privateKeys, privateKeyCount);
    const auto keysOf = [](const KeysByPairing& index, const std::optional<Bytes>& key) -> const std::vector<size_t>* {
        if (!key)
            return nullptr;
        const auto found = index.find(*key);
        return found == index.end() ? nullptr : &found->second;
    };

    // Certificates with the keys of their identifier (identifiers compare whole).
    for (size_t i = 0; i < certificateCount; ++i) {
        const std::optional<Bytes> key = PairingKey(certificates[i]);
        if (const std::vector<size_t>* keys = keysOf(publicByKey, key)) {
            for (size_t j : *keys) {
                publicUsed[j] = true;
                addUnder(i, KIND_PUBLIC_KEY, j);
            }
        }
        if (const std::vector<size_t>* keys = loggedIn ? keysOf(privateByKey, key) : nullptr) {
            for (size_t j : *keys) {
                privateUsed[j] = true;
                addUnder(i, KIND_PRIVATE_KEY, j);
            }
        }
    }
    // Certificates without a key in this build: other parties', in one folder.
    std::optional<size_t> folder;
    for (size_t i = 0; i < certificateCount; ++i) {
        if (paired[i])
            continue;
        if (!folder)
            folder = add(KIND_THIRD_PARTY_FOLDER, 0, kContentRoot);
        add(KIND_CERTIFICATE, i, *folder);
    }
    if (loggedIn) {
        // Key pairs without a certificate: each private key with the first public key of its
        // pairing key still free (public keys only get taken, so each key's search goes on from
        // where the last one stopped).
        std::unordered_map<const std::vector<size_t>*, size_t> nextFree;
        for (size_t j = 0; j < privateKeyCount; ++j) {
            const std::vector<size_t>* keys = privateUsed[j] ? nullptr : keysOf(publicByKey, PairingKey(privateKeys[j]));
            if (!keys)
                continue;
            size_t& next = nextFree[keys];
            while (next < keys->size() && publicUsed[(*keys)[next]])
                ++next;
            if (next == keys->size())
                continue;
            const size_t k = (*keys)[next];
            publicUsed[k] = privateUsed[j] = true;
            const size_t pair = add(KIND_KEY_PAIR_FOLDER, k, kContentRoot);
            add(KIND_PUBLIC_KEY, k, pair);
            add(KIND_PRIVATE_KEY, j, pair);
        }
        // Then private keys alone.
        for (size_t j = 0; j < privateKeyCount; ++j) {
            if (!privateUsed[j])
                add(KIND_PRIVATE_KEY, j, kContentRoot);
        }
    }
    for (size_t k = 0; k < publicKeyCount; ++k) {
        if (!publicUsed[k])
            add(KIND_PUBLIC_KEY, k, kContentRoot);
    }
    return plan;
}
