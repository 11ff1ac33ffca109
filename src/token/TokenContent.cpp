// What the token holds: the tables of its certificates, public and private keys, their pairing by
// identifier (by modulus where there is none), and the plan of the content tree that shows them.
#include "token/KeyrionManagerMain.h"

#include "token/CardThread.h"
#include "token/CertificateValidity.h"
#include "token/KeyIdentifier.h"
#include "token/OpenSsl.h"
#include "token/TokenView.h"

#include <algorithm>
#include <ctime>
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

// Which values of a key a one-call read must have where the answer leaves them out: a modulus
// where the key is RSA or does not say, a curve and a point where it is not RSA.
bool RsaOrUnsaid(const Bytes& typeValue)
{
    const std::optional<CK_ULONG> type = ULongValue(typeValue);
    return !type || *type == CKK_RSA;
}

bool OnCurveUnlessRsa(const Bytes& typeValue)
{
    const std::optional<CK_ULONG> type = ULongValue(typeValue);
    return !type || *type != CKK_RSA;
}

// The table's entries for the handles of a search, in its order: entries listed before keep what
// was read of them, the others start empty.
template <typename Entry>
void KeepListedEntries(std::vector<Entry>& table, CK_ULONG& count, const std::vector<CK_OBJECT_HANDLE>& handles)
{
    std::unordered_map<CK_OBJECT_HANDLE, Entry> known;
    for (Entry& entry : table)
        known.emplace(entry.handle, std::move(entry));
    table.assign(handles.size(), Entry{});
    count = handles.size();
    for (size_t i = 0; i < count; ++i) {
        if (const auto found = known.find(handles[i]); found != known.end())
            table[i] = std::move(found->second);
        table[i].handle = handles[i];
    }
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
    KeepListedEntries(privateKeys, privateKeyCount, handles);
    return true;
}

void KeyrionManagerMain::ReadPrivateKeys()
{
    for (size_t i = 0; i < privateKeyCount; ++i) {
        if (!objectsRead.count(privateKeys[i].handle))
            ReadPrivateKey(privateKeys[i]);
    }
}

void KeyrionManagerMain::ReadPrivateKey(PrivateKeyEntry& key)
{
    enum { Id, AlwaysAuthenticate, Modifiable, Type, ModulusBits, EcParams, Modulus, EcPoint, Label };
    // The modulus gives an RSA key's size where CKA_MODULUS_BITS is missing, and pairs it where
    // the identifier is; an elliptic-curve key without an identifier is paired by its point, where
    // the card keeps it on the private key too.
    const auto values = ReadObject(
        p11, session, key.handle,
        {{CKA_ID, kIdentifierRoom},
         {CKA_ALWAYS_AUTHENTICATE, sizeof(CK_BBOOL)},
         {CKA_MODIFIABLE, sizeof(CK_BBOOL)},
         {CKA_KEY_TYPE, sizeof(CK_KEY_TYPE)},
         {CKA_MODULUS_BITS, sizeof(CK_ULONG)},
         {CKA_EC_PARAMS, kCurveRoom},
         {CKA_MODULUS, kNumberRoom},
         {CKA_EC_POINT, kPointRoom},
         {CKA_LABEL, kLabelRoom}},
        [](const std::vector<Bytes>& read, size_t index) {
            return index == EcPoint ? read[Id].empty() && read[Modulus].empty() && OnCurveUnlessRsa(read[Type])
                   : index == Modulus ? RsaOrUnsaid(read[Type])
                   : index == EcParams ? OnCurveUnlessRsa(read[Type])
                                       : true;
        });
    Bytes type, point;
    if (values) {
        key.id = (*values)[Id];
        key.alwaysAuth = FirstByteIsOne((*values)[AlwaysAuthenticate]);
        key.modifiable = FirstByteIsOne((*values)[Modifiable]);
        type = (*values)[Type];
        key.modulusBitsText = ModulusBitsText((*values)[ModulusBits]);
        key.ecParams = (*values)[EcParams];
        key.modulus = (*values)[Modulus];
        key.label.assign((*values)[Label].begin(), (*values)[Label].end());
        if (key.id.empty() && key.modulus.empty())
            point = (*values)[EcPoint];
        objectsRead.insert(key.handle);
    }
    SettleKeyDescription(key, type, point);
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
    KeepListedEntries(publicKeys, publicKeyCount, handles);
    for (size_t i = 0; i < publicKeyCount; ++i) {
        if (!objectsRead.count(publicKeys[i].handle))
            ReadPublicKey(publicKeys[i]);
    }
}

void KeyrionManagerMain::ReadPublicKey(PublicKeyEntry& key)
{
    enum { Id, Modifiable, Type, Modulus, EcPoint, Exponent, ModulusBits, EcParams, Label };
    const CK_OBJECT_HANDLE handle = key.handle;
    key = PublicKeyEntry{};
    key.handle = handle;
    // A key has a modulus or a point.
    const auto values = ReadObject(p11, session, key.handle,
                                   {{CKA_ID, kIdentifierRoom},
                                    {CKA_MODIFIABLE, sizeof(CK_BBOOL)},
                                    {CKA_KEY_TYPE, sizeof(CK_KEY_TYPE)},
                                    {CKA_MODULUS, kNumberRoom},
                                    {CKA_EC_POINT, kPointRoom},
                                    {CKA_PUBLIC_EXPONENT, kExponentRoom},
                                    {CKA_MODULUS_BITS, sizeof(CK_ULONG)},
                                    {CKA_EC_PARAMS, kCurveRoom},
                                    {CKA_LABEL, kLabelRoom}},
                                   [](const std::vector<Bytes>& read, size_t index) {
                                       return index == Modulus || index == Exponent ? RsaOrUnsaid(read[Type])
                                              : index == EcPoint || index == EcParams ? OnCurveUnlessRsa(read[Type])
                                                                                      : true;
                                   });
    Bytes type, point;
    if (values) {
        key.id = (*values)[Id];
        key.modifiable = !(*values)[Modifiable].empty() && (*values)[Modifiable][0] != 0;
        type = (*values)[Type];
        key.modulus = (*values)[Modulus];
        point = (*values)[EcPoint];
        key.exponent = (*values)[Exponent];
        key.modulusBitsText = ModulusBitsText((*values)[ModulusBits]);
        key.ecParams = (*values)[EcParams];
        key.label.assign((*values)[Label].begin(), (*values)[Label].end());
        objectsRead.insert(key.handle);
    }
    SettleKeyDescription(key, type, point);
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
    KeepListedEntries(certificates, certificateCount, handles);
    for (size_t i = 0; i < certificateCount; ++i) {
        if (!objectsRead.count(certificates[i].handle))
            ReadCertificate(certificates[i]);
    }
    certificatesRead = true;
}

void KeyrionManagerMain::ReadCertificate(CertificateEntry& certificate)
{
    enum { Id, Label, Value, Modifiable };
    const CK_OBJECT_HANDLE handle = certificate.handle;
    certificate = CertificateEntry{};
    certificate.handle = handle;
    const auto values = ReadObject(p11, session, certificate.handle,
                                   {{CKA_ID, kIdentifierRoom},
                                    {CKA_LABEL, kLabelRoom},
                                    {CKA_VALUE, kCertificateRoom},
                                    {CKA_MODIFIABLE, sizeof(CK_BBOOL)}});
    if (!values)
        return;
    certificate.id = (*values)[Id];
    certificate.label.assign((*values)[Label].begin(), (*values)[Label].end());
    certificate.value = (*values)[Value];
    certificate.modifiable = FirstByteIsOne((*values)[Modifiable]);
    if (certificate.id.empty())
        certificate.publicValue = CertificatePublicValue(certificate.value);
    objectsRead.insert(certificate.handle);
}

void KeyrionManagerMain::ReadContentTables()
{
    ReadPublicKeys();
    ReadCertificates();
    // Logged in, the keys listed anew are read at once; otherwise only listed.
    if (SearchPrivateKeys() && loggedIn)
        ReadPrivateKeys();
}

void KeyrionManagerMain::EmptyObjectTables()
{
    certificatesRead = false;
    certificates.clear();
    publicKeys.clear();
    privateKeys.clear();
    // Counts go too: a later search that cannot start must not bring back another token's objects.
    certificateCount = publicKeyCount = privateKeyCount = 0;
    objectsRead.clear();
    contentLoaded = false;
    mechanismList.clear();
    mechanismsLoaded = false;
}

void KeyrionManagerMain::ForgetObjectsRead()
{
    objectsRead.clear();
}

void KeyrionManagerMain::ShowContentWithoutDestroyed()
{
    const std::unordered_set<CK_OBJECT_HANDLE> destroyed(objectsDestroyed.begin(), objectsDestroyed.end());
    objectsDestroyed.clear();
    const auto drop = [&destroyed](auto& table, CK_ULONG& count) {
        std::erase_if(table, [&destroyed](const auto& entry) { return destroyed.count(entry.handle) != 0; });
        count = table.size();
    };
    drop(certificates, certificateCount);
    drop(publicKeys, publicKeyCount);
    drop(privateKeys, privateKeyCount);
    for (CK_OBJECT_HANDLE handle : destroyed)
        objectsRead.erase(handle);
    view.ContentRead(ContentTreePlan());
    contentLoaded = true;
    view.ContentStateChanged();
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
        // A load to come reads the private keys with the rest.
        if (loggedIn && contentLoaded)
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
    return ValidityNote(ValidityOf(certificate.value, ValidityWarningDays(validityDelay), std::time(nullptr)));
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
