// The one object through which the program talks to the token: it loads the PKCS#11 module at
// run time, binds its entry points and holds the connection state.
#pragma once

#include "platform/SharedLibrary.h"
#include "token/Attributes.h"
#include "token/ContentPlan.h"
#include "token/KeyTypes.h"
#include "token/PinKind.h"
#include "token/SecretText.h"

#include <openssl/types.h>
#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class TokenView;
class UserConversation;
struct ImportFileContent;

// The module's standard functions the program calls: the first 21 must be present, the signing
// pair is optional.
struct StandardEntryPoints {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SetAttributeValue C_SetAttributeValue = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_SetPIN C_SetPIN = nullptr;
    CK_C_InitPIN C_InitPIN = nullptr;
    CK_C_InitToken C_InitToken = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    // Optional: certificate requests only, signed on the card.
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;

    // Every required function is bound.
    bool Complete() const;
    bool Signs() const { return C_SignInit && C_Sign; }
};

// The maker's optional extensions for the card's second (signature) PIN.
using KX_Login_fn = CK_RV (*)(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG);
using KX_SetPIN_fn = CK_RV (*)(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG);
using KX_GetTokenInfo_fn = CK_RV (*)(CK_SLOT_ID, void*);

// A certificate request's private key: the one the content tree shows for the chosen item, or,
// for a certificate or public key chosen before the login, the private key of the same CKA_ID (of
// the same public value where the identifier is empty).
struct RequestKey {
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    Bytes id;
    // Where `id` is empty: the selected object's public value (see KeyEntry) finds its private key.
    Bytes publicValue;
};

struct RequestSubject;

// The vendor token information record: the module's CK_TOKEN_INFO. The maker's own platform packs
// it with 32-bit integers (160 bytes); a 64-bit Linux build of the module fills its native layout
// (208 bytes). Both keep `flags` at offset 96, the only field read, so the module gets a zeroed
// buffer larger than either and the low 32 bits of the flags are read from there.
struct VendorTokenInfo {
    static constexpr size_t kFlagsOffset = 96;
    alignas(8) unsigned char bytes[256] = {};

    uint32_t Flags() const;
};

// One mechanism of the current slot with what the module says about it.
struct MechanismEntry {
    CK_MECHANISM_TYPE type = 0;
    CK_ULONG ulMinKeySize = 0;
    CK_ULONG ulMaxKeySize = 0;
    CK_FLAGS flags = 0;
};

// What a key's objects have in common, whichever half they are: its type and, for an
// elliptic-curve key, its curve and point.
struct KeyEntry {
    CK_OBJECT_HANDLE handle = 0;
    Bytes id;  // CKA_ID, whole
    std::string label;  // CKA_LABEL as the token holds it
    bool modifiable = true;
    // CKA_KEY_TYPE; where the module does not say, RSA for a key with a modulus, EC for one with a
    // curve.
    CK_KEY_TYPE keyType = kKeyTypeUnknown;
    Bytes ecParams;  // CKA_EC_PARAMS: the curve of an elliptic-curve key
    Bytes ecPoint;   // CKA_EC_POINT, bare and (on a Weierstrass curve) uncompressed
    Bytes modulus;   // CKA_MODULUS, big-endian as the token gives it
    wxString modulusBitsText;  // an RSA key's size: CKA_MODULUS_BITS, else its modulus's

    // What pairs the key with its other half and its certificate where identifiers are missing:
    // the modulus of an RSA key, the point of another.
    const Bytes& PublicValue() const { return modulus.empty() ? ecPoint : modulus; }
};

struct PrivateKeyEntry : KeyEntry {
    bool alwaysAuth = false;
};

struct PublicKeyEntry : KeyEntry {
    Bytes exponent;
};

struct CertificateEntry {
    CK_OBJECT_HANDLE handle = 0;
    Bytes id;
    Bytes value;            // DER, CKA_VALUE
    std::string label;      // CKA_LABEL as the token holds it: UTF-8, unless another tool wrote it
    bool modifiable = false;
    // The public value of its key (as KeyEntry::PublicValue), only where the identifier is empty.
    Bytes publicValue;
};

// pinLockState bits.
enum PinLockBits : uint32_t { USER_PIN_LOCKED = 1, SIGNATURE_PIN_LOCKED = 2 };

// The 32-byte label field of C_InitToken: the label's UTF-8 bytes, cut before the first character
// that would not fit whole, padded with blanks.
std::array<CK_UTF8CHAR, 32> TokenLabelField(const wxString& label);

// A certificate's CKA_LABEL from UTF-8 text: at most 255 bytes (the label field's 256 with room for
// a terminating zero), cut before the first character that would not fit whole.
std::string CertificateLabelBytes(const std::string& utf8);

// Two DER certificates certify the same public key; false where either does not decode.
bool CertifySameKey(const Bytes& der, const Bytes& otherDer);

// What ConnectToken answers when the module lists no slot at all (the PC/SC "no readers" code).
constexpr CK_RV kNoReadersAvailable = 0x8010002E;

// Counts a module reports beyond these are taken as a failed call: no card reader setup has that
// many slots, no token that many mechanisms.
constexpr CK_ULONG kMaxSlots = 1024;
constexpr CK_ULONG kMaxMechanisms = 4096;

class KeyrionManagerMain {
public:
    // Every box of the token's operations goes through `conversation`, and what the window shows of
    // the token is told to `view`; both must outlive the object.
    KeyrionManagerMain(UserConversation& conversation, TokenView& view);
    virtual ~KeyrionManagerMain();

    KeyrionManagerMain(const KeyrionManagerMain&) = delete;
    KeyrionManagerMain& operator=(const KeyrionManagerMain&) = delete;

    // True when a module is loaded and bound (now or earlier).
    bool LoadModule();
    // Loads one file unless a module is already loaded; a module that lacks a standard function
    // is refused and unloaded again. True when a module is bound afterwards.
    bool LoadModuleFile(const wxString& path);
    // Fills the entry points from the loaded module: by exported name, and for a standard
    // function the module does not export by name, from its C_GetFunctionList table.
    void ResolveEntryPoints();

    bool IsBound() const { return moduleHandle != nullptr; }

    // --- slots, session, token information ---
    // Makes sure the module is initialised and a session is open, preferring the slot at
    // `preferredIndex`; 0 when a session is open (or when already connected).
    CK_RV ConnectToken(int preferredIndex);
    // The token object's part of a card insertion: a fresh connection, preferring the slot at
    // `preferredIndex` (the position of the reader the card arrived in).
    void RefreshAfterInsertion(int preferredIndex);
    // Reads the current slot's mechanisms once per connection.
    void LoadMechanisms();
    // Fills `info` for the current slot, sets pinLockState and tells the user about locked PINs.
    CK_RV ReadTokenInfo(CK_TOKEN_INFO& info);
    // Ends the connection (the card or the reader went, or another reader was chosen): finalises
    // the module, so that no later operation can reach the old token through a stale session.
    void Disconnect();
    // C_Initialize; remembered on success, so that the module is finalised only once it was
    // initialised by this program (a module finalised before it was ever initialised may crash:
    // a diagnostic proxy in front of the card's module does).
    CK_RV InitialiseModule();
    // C_Finalize, once, when InitialiseModule succeeded since the last one.
    void FinaliseModule();
    bool ModuleInitialised() const { return moduleInitialised; }
    // Asks the window to empty its PIN fields (queued, handled later by the event loop).
    void PostClearPinFields();

    // --- the card the window shows ---
    // A box opened (while it is open the user may swap cards), or a card event about the shown
    // card's reader is waiting for the operation in progress: the next check asks the slot.
    void NoteBoxShown() { boxShownSinceCheck = true; }
    void NoteCardEventHeld() { cardEventHeld = true; }
    // True while the connected token is the one in its slot, as far as can be known: after a box,
    // or while an event of its reader waits, the slot's token is compared with the connected one
    // (label, maker, model, serial number). Once it differs, the slot says it has gone or an event
    // of its reader waits, the answer stays false until the next connection: the operation in
    // progress stops without reaching whatever card is there now, and the waiting events then show
    // the new state. A slot that cannot answer (a module error) counts as holding it; the next check
    // asks again.
    bool ShownCardStillThere();
    // What token operations return when they stopped for that reason (never shown to the user).
    static constexpr CK_RV kShownCardGone = CK_RV(-2);

    // --- PINs ---
    // The login of every operation. A null PIN is collected by the module when the token has a
    // protected authentication path, else asked of the user. `signaturePin`: the login is the
    // signature PIN's (only the PIN change of that PIN asks for it). Reports failures itself.
    CK_RV Login(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength, CK_USER_TYPE userType, bool signaturePin = false);
    // Logs in with the old PIN and sets the new one; reports the outcome itself. The result is that
    // of the change (CKR_OK when the new PIN is set).
    CK_RV ChangePin(const wxString& oldPin, const wxString& newPin, PinKind kind);
    // Logs in as SO and gives the user the new PIN (which also unlocks it); reports the outcome.
    CK_RV UnlockPin(const wxString& soPin, const wxString& newPin);
    // Re-initialises the token with a new label and, when given, a new SO password and user PIN.
    void ResetToken(const wxString& soPin, const wxString& label, const wxString& newSoPin, const wxString& newUserPin);

    // --- the PIN pages: what the user typed, checked, then the operation ---
    // The Change Password page: the current PIN of `kind`, the new one and its confirmation (all
    // empty: asked for, unless the token collects them). False when the module is missing, a
    // question was cancelled or the fields do not go together (the user was told); true once the
    // change was tried.
    bool RequestPinChange(PinKind kind, SecretText current, SecretText fresh, SecretText confirmation);
    // The Unlock Password page: the SO password, the new user PIN and its confirmation, as above.
    bool RequestPinUnlock(SecretText soPassword, SecretText fresh, SecretText confirmation);
    // What the Reset Token page holds when its button is pressed.
    struct TokenResetRequest {
        SecretText soPin;
        wxString label;
        SecretText newSoPin;
        SecretText newSoConfirmation;
        SecretText userPin;
        SecretText userPinConfirmation;
    };
    // Checks the page's values and, once the user confirmed, resets the token. False when the
    // module is missing or the values do not go together (the user was told); true once the user
    // was asked.
    bool RequestTokenReset(const TokenResetRequest& request);
    // The PIN pages' first step: the module must be loaded (loading it now if need be); otherwise
    // says so and returns false.
    bool ModuleLoadedForPinWork();
    // Checks a page's three PIN fields; on a problem says so and returns false.
    bool ValidateNewPin(const wxString& current, const wxString& fresh, const wxString& confirmation);
    // With all three fields empty and a token that cannot collect PINs itself, asks the user for
    // them; false when the user cancelled.
    bool CollectEmptyPins(PinKind kind, SecretText& current, SecretText& fresh, SecretText& confirmation);

    // --- token contents: the object tables and the content tree ---
    // When the tree does not show the token's objects, fills the tables and has the window show
    // them; with `showPrivate` (or a login in force) private keys too. Returns whether the tree
    // shows the token's objects (false at once when a login it started was cancelled).
    bool LoadContent(bool showPrivate);
    // Has the window empty the tree and forgets what it showed, so that the next load searches
    // again (and reads the objects not read in this session).
    void ClearContent();
    // The session's objects are to be read afresh (a logout ended what the login showed).
    void ForgetObjectsRead();
    // The program changed this object: the next load reads it again.
    void ObjectChanged(CK_OBJECT_HANDLE handle) { objectsRead.erase(handle); }
    // After a deletion: the objects destroyed leave the tables and the window shows the rest,
    // nothing read or searched.
    void ShowContentWithoutDestroyed();
    // Releases the token's objects when the connection changes.
    void EmptyObjectTables();
    // Fills the certificate table, once per token.
    void ReadCertificates();
    // Fills the public key and certificate tables and searches the private keys (whose attributes
    // RefreshPrivateKeys reads).
    void ReadContentTables();
    // The content tree for the tables: certificates with the keys of their identifier, other
    // parties' certificates in one folder, then (logged in) key pairs and private keys alone, then
    // public keys alone; items in the order they are added.
    std::vector<ContentItem> ContentTreePlan() const;
    // Searches the private keys and reads their identifiers, flags and sizes.
    void RefreshPrivateKeys();
    // An RSA private key's size in bits as text: its own, or its public half's where the card
    // tells it only there; empty where neither does.
    wxString PrivateKeyBitsText(const PrivateKeyEntry& key) const;
    // The public key of the table holding this modulus (leading zero bytes or not), if any.
    const PublicKeyEntry* PublicKeyOfModulus(const Bytes& modulus) const;
    // What the validity check has to say about a certificate; empty when nothing (or when the
    // check is off).
    wxString CertificateValidityNote(const CertificateEntry& certificate) const;

    // --- key generation ---
    // Logs the user in if needed (a null PIN: collected by the token or asked by the program), then
    // generates an RSA key pair of `bits` on the card behind a progress box. The module's result,
    // or kLoginCancelled when the login was cancelled.
    CK_RV GenerateKeyPair(CK_ULONG bits);
    // The same for an EC key pair on the named curve `curveNid` (OpenSSL's number).
    CK_RV GenerateEcKeyPair(int curveNid);
    // Gives both keys of a pair just generated with the CKA_ID `placeholder` the CKA_ID `id` (that of
    // their public value), or, where the card refuses it on either, leaves both with the placeholder.
    void IdentifyGeneratedPair(CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey, const Bytes& placeholder,
                               const Bytes& id);
    // An object and the CKA_ID it holds now.
    struct IdentifiedObject {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        Bytes id;
    };
    // Gives every object the CKA_ID `id`, in order, or leaves them all as they were: when one
    // refuses it, those changed before it get their own back. True when all took it.
    bool GiveIdentifier(const std::vector<IdentifiedObject>& objects, const Bytes& id);
    // Writes CKA_ID of one object; true when the module took it.
    bool SetIdentifier(CK_OBJECT_HANDLE object, const Bytes& id);
    static constexpr CK_RV kLoginCancelled = CK_RV(-1);

    // --- certificate import ---
    // Results of ImportCertificateFile.
    enum ImportResult : int {
        ImportOk = 0,
        ImportExists = 1,
        ImportParseError = 2,
        ImportLoadError = 3,
        ImportPrivateKeyError = 4,
        ImportPublicKeyError = 5,
        ImportCertificateError = 6,
        // The login for a private key was cancelled: nothing created.
        ImportCancelled = 7,
        // Not an RSA or named-curve elliptic-curve key with its certificate: refused before
        // anything is created (importKeyName names a key of another type).
        ImportUnsupported = 8,
        // A PKCS#12 file whose iteration counts go beyond the bound: refused before any key
        // derivation.
        ImportTooCostly = 9,
        // The card the import was started for has gone: nothing more was created.
        ImportCardGone = 10,
        // The file's certificate and keys were on the token already (an earlier import of it was
        // cut short); the CA certificates the token lacked were created.
        ImportCompleted = 11,
        // The card refused the elliptic-curve key's curve (importKeyName): nothing was created.
        ImportCurveRefused = 12,
    };
    // Reads a PKCS#12, DER or PEM file (chosen by content) and creates its objects on the token.
    int ImportCertificateFile(const wxString& path, const wxString& password);
    // Creates the objects of a file's content that was read: the certificate with its key, then the
    // CA certificates that are not on the token yet; refused (ImportUnsupported) unless it is an RSA
    // key, or an elliptic-curve key on a named curve, with its certificate. Where the certificate and its keys are on the token already, only
    // the CA certificates it lacks are created (ImportCompleted); where only one of them is, or
    // everything is, nothing is (ImportExists).
    int ImportFileObjects(const ImportFileContent& content);
    // The file's certificate is on the token already, or its key is (a file that brings one).
    bool IsAlreadyOnToken(EVP_PKEY* key, X509* certificate);
    // A certificate with these DER bytes is on the token.
    bool CertificateOnToken(X509* certificate) const;
    // The public key on the token with the certificate's RSA or elliptic-curve key, if any.
    const PublicKeyEntry* PublicKeyOnToken(X509* certificate) const;
    // Creates the objects of one certificate (with its private and public key when `key` is given;
    // without, it joins the key pair on the token that has its public key); 0, or the import result
    // of the step that failed, with what was created removed again.
    int CreateCertificateObjects(X509* certificate, EVP_PKEY* key);
    // The last import created or changed an object on the token (even one removed again), whatever
    // its result: the object tables no longer describe the token.
    bool importCreatedObjects = false;
    // What the last import found on the token and left, one line each ("the CA certificate ...").
    std::vector<wxString> importSkipped;
    // The file's key as the last import's refusal names it: the curve the card refused, or the
    // type of a key that is not imported ("Ed25519"); empty otherwise.
    wxString importKeyName;
    // The keys without identifier (private ones as far as listed) of the key pair whose public key
    // is `pair` and which `certificate` certifies, private first; none for an elliptic-curve pair
    // whose private key is not found.
    std::vector<IdentifiedObject> UnidentifiedKeysOf(const PublicKeyEntry& pair, X509* certificate);

    // --- card-specific data ---
    // The value of the customer profile's data object: read from the card once per connection and
    // kept in `workBuffer`; nullptr while not connected.
    const unsigned char* ReadSpecificData();
    // The connected token holds that data object (searched for, not read).
    bool HasSpecificDataObject();
    // The value's length as read (the last 4 bytes of `workBuffer`).
    uint32_t SpecificDataLength() const;
    static constexpr size_t kSpecificDataCapacity = 960;
    // The value (zero-filled beyond it) followed by its 32-bit length; wiped when the object goes.
    std::array<unsigned char, kSpecificDataCapacity + 4> workBuffer{};

    // --- middleware configuration (prefs/TavroMiddlewareConf.xml) ---
    // Reads the file into the values below; a missing or unreadable file leaves their defaults.
    void ReadMiddlewareConfig();
    bool logActive = false;
    wxString logPath;
    wxString debugLevel;
    bool checkCertValidity = false;
    wxString validityDelay;
    // The module's calls are being logged (the "Log" setting).
    bool callLogging = false;

    // --- editing ---
    // Writes CKA_LABEL of `certificate` (an entry of the table); `written` receives the label as it
    // was written (cut to what the token's field holds). Reports failures itself.
    bool SetCertificateLabel(const CertificateEntry& certificate, const wxString& label, wxString& written);
    // Logs in if needed and destroys the object (kept for ShowContentWithoutDestroyed).
    CK_RV DestroyObject(CK_OBJECT_HANDLE handle);
    // The certificate table holds the label written to the certificate of `handle`.
    void LabelWritten(CK_OBJECT_HANDLE handle, const std::string& label);
    // The Delete button's object: logs in if needed (a cancelled login destroys nothing and counts
    // as done) and destroys it. False, with the module's answer told, when it stays; false too when
    // the card the user chose it on has gone.
    bool DestroySelectedObject(CK_OBJECT_HANDLE handle);

    // --- certificate requests (CertificateRequest.cpp) ---
    // The module signs: it offers C_SignInit and C_Sign.
    bool CanSign() const { return p11.Signs(); }
    // Logs in if needed (a cancelled login stops silently, a wrong PIN is told) and settles which
    // private key signs: false, with the user told when the key is not on the card (or, for an
    // elliptic-curve key, its public half is not), when the request cannot go on.
    bool FindRequestKey(RequestKey& key);
    // Builds the PKCS#10 request of `subject` for the key's public half as the card holds it, has
    // the card sign it (asking for the PIN again for a key that wants it at every use), checks the
    // signature and gives the request as PEM. CKR_OK, or why not: every failure but a cancelled
    // PIN question and a card that has gone is told.
    CK_RV CreateCertificateRequest(const RequestKey& key, const RequestSubject& subject, std::string& pem);
    // The private key table's entry of this object, if any.
    const PrivateKeyEntry* PrivateKeyOfHandle(CK_OBJECT_HANDLE handle) const;

    // --- binding ---
    std::unique_ptr<SharedLibrary> moduleHandle;
    // The entry points the program calls: each makes its module function's call on the card thread.
    StandardEntryPoints p11;
    // The module's own functions behind them, as bound.
    StandardEntryPoints moduleFunctions;
    KX_Login_fn KX_Login = nullptr;
    KX_GetTokenInfo_fn KX_GetTokenInfo = nullptr;
    KX_SetPIN_fn KX_SetPIN = nullptr;
    // The last load attempt found a module but refused it for a missing standard function.
    bool moduleRefused = false;

    UserConversation& conversation;
    TokenView& view;

    // --- connection state ---
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool loggedIn = false;
    bool cardPresent = false;
    bool connected = false;
    int currentSlot = -1;
    std::vector<CK_SLOT_ID> slotList;
    CK_FLAGS sessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
    uint32_t pinLockState = 0;
    bool mechanismsLoaded = false;
    std::vector<MechanismEntry> mechanismList;
    // The content tree shows the token's objects.
    bool contentLoaded = false;
    bool specificDataRead = false;
    bool moduleInitialised = false;

    // --- object tables ---
    // Every object of each class the module lists, in its order; each count is its table's size.
    std::vector<PrivateKeyEntry> privateKeys;
    CK_ULONG privateKeyCount = 0;
    std::vector<PublicKeyEntry> publicKeys;
    CK_ULONG publicKeyCount = 0;
    std::vector<CertificateEntry> certificates;
    CK_ULONG certificateCount = 0;
    bool certificatesRead = false;
    // The objects read in this session: a handle listed again is not read again until the session
    // ends (a new connection, or a logout) or the program changes the object.
    std::unordered_set<CK_OBJECT_HANDLE> objectsRead;
    // The objects destroyed since the tree was last built, dropped from the tables by
    // ShowContentWithoutDestroyed.
    std::vector<CK_OBJECT_HANDLE> objectsDestroyed;

    bool HasCurrentSlot() const { return currentSlot >= 0 && size_t(currentSlot) < slotList.size(); }
    // The token collects PINs itself (PIN pad or a prompt of the module's).
    bool TokenCollectsPins();

private:
    // The mechanism and the keys' templates of one generation.
    struct GenerationTemplates {
        CK_MECHANISM_TYPE mechanism = CK_UNAVAILABLE_INFORMATION;
        AttributeTemplate publicKey;
        AttributeTemplate privateKey;
    };
    // The login, the progress box, the generation and the pair's identifier, the same for every key
    // type: `templatesFor` builds the templates, both keys with the CKA_ID `placeholder`;
    // `identifierOf` gives the pair's own identifier from its public key once the card has made it.
    CK_RV GenerateOnCard(const std::function<GenerationTemplates(const Bytes& placeholder)>& templatesFor,
                         const std::function<Bytes(CK_OBJECT_HANDLE publicKey)>& identifierOf);
    // The identifier of a generated public key: the SHA-1 of its modulus, or of its point on `curve`
    // (bare and uncompressed); empty where the card does not give the value.
    Bytes ModulusIdentifierOf(CK_OBJECT_HANDLE publicKey);
    Bytes PointIdentifierOf(CK_OBJECT_HANDLE publicKey, const EcCurve& curve);

    // The certificate request's steps: the card's signature of `data` with `mechanism`, with the
    // context-specific login of a key that asks for the PIN at every use.
    CK_RV SignOnCard(CK_OBJECT_HANDLE key, bool alwaysAuthenticate, CK_MECHANISM_TYPE mechanism, const Bytes& data,
                     Bytes& signature);
    CK_RV ContextSpecificLogin();
    // The request's public exponent from the private key's CKA_MODULUS and CKA_PUBLIC_EXPONENT as
    // read: its own, else that of the public key of the same modulus; empty when neither has one.
    Bytes PublicExponent(const std::vector<Bytes>& privateKeyValues) const;
    // Ends a signing operation a failed context-specific login left open.
    void EndSigning(const Bytes& data);
    // Where the card keeps no point on its elliptic-curve private keys: the private key without
    // identifier on the pair's curve whose signature of a random challenge the certificate's key
    // verifies (keys that want the PIN at every use are not tried); none when no key does or the
    // module does not sign.
    const PrivateKeyEntry* UnidentifiedPrivateKeySigningFor(const PublicKeyEntry& pair, X509* certificate);
    // The mechanism list holds `type`, with `flags` (all of them) where given.
    bool OffersMechanism(CK_MECHANISM_TYPE type, CK_FLAGS flags = 0) const;
    // Where the card holds an elliptic-curve private key's public half, which the private key does
    // not: the public key of its pair, and its certificate; either may be missing.
    struct PublicHalf {
        const PublicKeyEntry* publicKey = nullptr;
        const CertificateEntry* certificate = nullptr;
        bool Found() const { return publicKey || certificate; }
    };
    PublicHalf PublicHalfOf(const PrivateKeyEntry& privateKey) const;
    // The mechanism questions of LoadMechanisms, made on the card thread.
    void ReadMechanisms();
    // The fields of CK_TOKEN_INFO that tell one token from another.
    struct TokenIdentity {
        std::array<CK_UTF8CHAR, 32> label{};
        std::array<CK_UTF8CHAR, 32> manufacturer{};
        std::array<CK_UTF8CHAR, 16> model{};
        std::array<CK_CHAR, 16> serial{};

        static TokenIdentity Of(const CK_TOKEN_INFO& info);
        bool operator==(const TokenIdentity&) const = default;
    };
    // Takes the token in the current slot as the one the window shows: after a connection, and
    // after the token was re-initialised with a new label.
    void RememberShownToken();
    // No token is shown (the connection ended): nothing to compare, nothing pending.
    void ForgetShownToken();
    // What the slot says of the shown token: still there, gone (or another), or nothing (the
    // module failed to answer).
    enum class SlotAnswer { Holds, Gone, Unknown };
    SlotAnswer AskSlotForShownToken();

    TokenIdentity shownToken;
    bool boxShownSinceCheck = false;
    bool cardEventHeld = false;
    bool shownCardGone = false;

    // Puts the diagnostic log in front of the module's entry points when the settings ask for it.
    void StartCallLog();
    // The handles of the objects of one class, each once, in the module's order (at most
    // kSearchLimit read); false when the search could not start.
    bool SearchObjects(CK_OBJECT_CLASS objectClass, std::vector<CK_OBJECT_HANDLE>& handles);
    bool SearchPrivateKeys();
    // The private keys listed and not yet read this session; each key in one read.
    void ReadPrivateKeys();
    void ReadPrivateKey(PrivateKeyEntry& key);
    // Searches the public keys and reads those not yet read this session.
    void ReadPublicKeys();
    void ReadPublicKey(PublicKeyEntry& key);
    void ReadCertificate(CertificateEntry& certificate);
    void ClearEntryPoints();
    CK_RV ReadSlotList();
    CK_RV OpenSessionOn(size_t index);
};
