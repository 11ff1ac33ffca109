// The module's state: what tests choose (Settings) and what use of the module changes (Runtime).
// It lives as long as the module stays loaded; C_Finalize/C_Initialize leave it alone.
#ifndef TLXTEST_MODULE_STATE_H
#define TLXTEST_MODULE_STATE_H

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal.h"
#include "pace.h"
#include "softhsm.h"
#include "tlxtest_control.h"

namespace tlxtest {

inline constexpr std::size_t kTokenFieldCount = 4;
inline constexpr const char* kDefaultSignaturePin = "5678";

struct Fault {
    std::string function;
    CK_RV rv = CKR_OK;
    CK_OBJECT_CLASS objectClass = TM_ANY_CLASS;
    unsigned long nth = 0;   // 0: every matching call
    unsigned long seen = 0;  // matching calls so far
};

// An attribute the module answers as unknown on objects of a class (TM_AddUnknownAttribute).
// TM_AddSensitiveAttribute: one the module keeps secret instead.
struct UnknownAttribute {
    CK_ATTRIBUTE_TYPE type = 0;
    CK_OBJECT_CLASS objectClass = TM_ANY_CLASS;
    CK_RV answer = CKR_ATTRIBUTE_TYPE_INVALID;
};

// A curve the card does not generate keys on (TM_RefuseKeygenCurve): its CKA_EC_PARAMS and the answer.
struct RefusedCurve {
    std::vector<unsigned char> params;
    CK_RV rv = CKR_CURVE_NOT_SUPPORTED;
};

struct PadAnswer {
    std::string pin;              // what the user types on the pad
    std::optional<CK_RV> result;  // or what the pad answers instead (CKR_CANCEL, ...)
};

struct PinState {
    unsigned long wrongTries = 0;
    bool locked = false;
};

struct Settings {
    int slotMode = TM_SLOTS_SOFTHSM;
    std::vector<std::string> layoutLabels;  // "" = empty slot
    std::vector<std::string> cardTokens;    // by the ATR's last byte; "" = no token
    std::array<std::optional<std::string>, kTokenFieldCount> tokenFields;
    CK_ULONG freePublicMemory = CK_UNAVAILABLE_INFORMATION;
    std::optional<CK_VERSION> firmware;
    bool protectedPath = false;
    unsigned long lockAfter = 0;
    std::string signaturePin = kDefaultSignaturePin;
    std::optional<std::string> signatureUserPin;
    bool keygenHw = false;
    CK_ULONG keygenMinBits = 0;
    CK_ULONG keygenMaxBits = 0;
    bool ecKeygenHw = false;
    CK_ULONG ecKeygenMinBits = 0;
    CK_ULONG ecKeygenMaxBits = 0;
    std::vector<RefusedCurve> refusedKeygenCurves;
    CK_MECHANISM_TYPE hiddenMechanism = CK_UNAVAILABLE_INFORMATION;  // left out of C_GetMechanismList
    bool ecdsaHashing = false;  // CKM_ECDSA_SHA256/384/512 offered over SoftHSM's CKM_ECDSA
    std::vector<Fault> faults;
    std::vector<UnknownAttribute> unknownAttributes;
    // Not CKR_OK: the answer of every C_GetAttributeValue of more than one attribute.
    CK_RV combinedReadAnswer = CKR_OK;
    unsigned hostile = 0;
    std::string missingFunction;  // its entry is NULL in the function list handed out; "" = none
    std::string journalFile;
};

struct Runtime {
    std::deque<PadAnswer> pad;
    PinState userPin;
    PinState soPin;
    PinState signaturePin;
    std::set<CK_SESSION_HANDLE> signatureSessions;
    // Sessions whose signing began with a hashing ECDSA mechanism of the module's, by that mechanism.
    std::map<CK_SESSION_HANDLE, CK_MECHANISM_TYPE> hashingSignatures;
    // Endless searches: what each session's real search found so far, and where the next answer starts.
    struct EndlessSearch {
        std::vector<CK_OBJECT_HANDLE> found;
        size_t next = 0;
        bool exhausted = false;
    };
    std::map<CK_SESSION_HANDLE, EndlessSearch> endlessSearches;
    std::vector<std::string> slotSerials;  // layout/PC-SC slot i: serial of the token it holds
    std::vector<std::string> readers;      // PC/SC slot i: this reader, as of the last C_GetSlotList
    Journal journal;
    std::string appliedConf;  // TLXTEST_CONF content and time last applied
};

struct Module {
    std::mutex mutex;
    Settings settings;
    Runtime runtime;
    SoftHsm softhsm;
    Pace pace;  // guarded by its own locks, not by `mutex`
};

Module& TheModule();

// The lock state of CKU_USER (also for CKU_CONTEXT_SPECIFIC), CKU_SO or TM_SIGNATURE_PIN; nullptr otherwise.
PinState* PinOf(Runtime& runtime, CK_USER_TYPE who);

// Counts one PIN check: a wrong PIN brings the lock closer, a good one resets the count.
void CountPinAnswer(PinState& pin, CK_RV rv, unsigned long lockAfter);

// Settings (the pace's too) and the slot bindings that depend on them, back to the defaults.
void ResetSettings(Module& module);

// The answer of an injected fault for this call, if one fires. `classOf` names the object the call
// is about (asked only when a fault filters by class; nullopt: the call is about no object).
using ClassLookup = std::function<std::optional<CK_OBJECT_CLASS>()>;
std::optional<CK_RV> TakeFault(std::vector<Fault>& faults, const std::string& function, const ClassLookup& classOf);

// The PIN a call uses: the caller's, or, with the protected path on and a NULL PIN, the pad's next
// answer. A pad that answers a code instead (or an empty queue: CKR_FUNCTION_FAILED) ends the
// call with that code, whatever it is.
class PinInput {
public:
    PinInput(CK_UTF8CHAR_PTR pin, CK_ULONG length) : callerPin_(pin), callerLength_(length) {}
    std::optional<CK_RV> endsWith;
    std::optional<std::string> typed;
    bool fromPad = false;  // the pad answered (a typed PIN or a code)
    CK_UTF8CHAR_PTR Data();
    CK_ULONG Length() const;
    bool Equals(const std::string& pin);

private:
    CK_UTF8CHAR_PTR callerPin_;
    CK_ULONG callerLength_;
};
PinInput TakePin(Module& module, CK_UTF8CHAR_PTR pin, CK_ULONG length);

}  // namespace tlxtest

#endif
