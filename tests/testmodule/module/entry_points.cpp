// The PKCS#11 entry points of the test token module: they forward to SoftHSM, journal every
// call, answer injected faults and add what a card has and SoftHSM lacks. Compile definitions
// choose the variant: TLXTEST_KX_LOGIN, TLXTEST_KX_SET_PIN, TLXTEST_KX_TOKEN_INFO (vendor
// functions present), TLXTEST_KX_NATIVE_INFO (KX_GetTokenInfo writes a native CK_TOKEN_INFO) and
// TLXTEST_NO_INIT_TOKEN (C_InitToken absent).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "conf_file.h"
#include "export.h"
#include "function_names.h"
#include "hostile.h"
#include "key_attributes.h"
#include "module_state.h"
#include "slots.h"
#include "token_info.h"
#include "tlxtest_vendor.h"

#include <openssl/evp.h>

namespace tlxtest {
namespace {

using Hsm = CK_FUNCTION_LIST;
using OptionalClass = std::optional<CK_OBJECT_CLASS>;

// What the body of a call works with.
struct Context {
    // References only: a Context lives on Run's stack for one call and must not be kept by the
    // body.
    Module& module;
    const Hsm& hsm;
    // The entry as it will be journaled. Entry points move their own JournalEntry into Run, so a
    // body that learns something late, such as a new handle, has to write it here and not to its
    // local variable.
    JournalEntry& entry;
    std::unique_lock<std::mutex>& lock;  // the module lock the body runs under
    Settings& settings() { return module.settings; }
    Runtime& runtime() { return module.runtime; }
};

// Carries out one call: once its pace allows, under the module lock, an injected fault answers
// it, else `body` does; either way the call is journaled.
template <typename ClassOf, typename Body>
CK_RV Run(JournalEntry entry, ClassOf classOf, Body body) {
    // The entry points' shared path: wait out the pace, take the lock, look for a fault, run the
    // body, journal. `classOf` tells the class of the object concerned and is handed on as a
    // callable, so SoftHSM is queried for it only if the fault check asks.
    Module& module = TheModule();
    // Comes before the lock, so that a delayed or hanging call does not block the others or the
    // TM_ functions. Locals are destroyed in reverse order, so the call counts as inside until
    // after the mutex is released.
    const InsideModule inside(module.pace, entry.function);
    std::unique_lock<std::mutex> lock(module.mutex);
    // This value stands when there is no fault and SoftHSM's function table could not be had.
    CK_RV rv = CKR_GENERAL_ERROR;
    try {
        const Hsm* hsm = module.softhsm.Functions();
        // Faults are looked up even without SoftHSM, with no object class in that case. A call
        // answered by a fault never reaches the body, so SoftHSM's state does not move.
        const std::optional<CK_RV> fault = TakeFault(module.settings.faults, entry.function, [&] {
            return hsm != nullptr ? classOf(*hsm) : OptionalClass();
        });
        if (fault) {
            rv = *fault;
        } else if (hsm != nullptr) {
            // A unique_lock is passed on rather than a lock_guard because CallerOrPadPin has to
            // release it for a while.
            Context context{module, *hsm, entry, lock};
            rv = body(context);
        }
        // Set after the body has run, so the journal holds the answer the caller gets, injected or
        // real. The entry is moved away on the next line and must not be read after it.
        entry.rv = rv;
        module.runtime.journal.Record(std::move(entry), module.settings.journalFile);
    } catch (const std::bad_alloc&) {
        // No exception may cross the C interface, so each becomes a return code. bad_alloc derives
        // from std::exception and therefore has to be caught first.
        rv = CKR_HOST_MEMORY;
    } catch (const std::exception&) {
        rv = CKR_GENERAL_ERROR;
    }
    return rv;
}

// The PIN a call uses (see TakePin). One the pad gives comes after the holder's time at the pad,
// during which the module's state is left to other threads.
PinInput CallerOrPadPin(Context& c, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    // Bodies use the result in a fixed way: if `endsWith` is set, they return that code at once;
    // otherwise they go on with Data() and Length().
    PinInput input = TakePin(c.module, pin, length);
    if (input.fromPad) {
        // Settings and runtime state can change while the lock is free, so what a body read before
        // this call may be out of date after it. Pointers to members of Runtime, such as the one
        // C_SetPIN holds, still point at the current state.
        c.lock.unlock();
        c.module.pace.WaitAtPad();
        c.lock.lock();
    }
    return input;
}

// For calls that concern no object, or whose object's class is not looked up for the faults.
OptionalClass NoObject(const Hsm&) {
    return std::nullopt;
}

// Returns a callable that finds the class in the caller's template, without asking SoftHSM. It
// holds the pointer, not a copy, so the template must outlive the call. The first well-formed
// CKA_CLASS counts; one with a null value or another size is passed over.
auto TemplateClass(const CK_ATTRIBUTE* attributes, CK_ULONG length) {
    return [=](const Hsm&) -> OptionalClass {
        for (CK_ULONG i = 0; attributes != nullptr && i < length; ++i) {
            const CK_ATTRIBUTE& attribute = attributes[i];
            if (attribute.type == CKA_CLASS && attribute.pValue != nullptr && attribute.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
                CK_OBJECT_CLASS objectClass = 0;
                // Copied byte by byte because a caller's pValue need not be aligned for a
                // CK_OBJECT_CLASS.
                std::memcpy(&objectClass, attribute.pValue, sizeof objectClass);
                return objectClass;
            }
        }
        return std::nullopt;
    };
}

// Asks SoftHSM for the class of an existing object. It runs while the fault is being looked up,
// thus before the body, which matters for C_DestroyObject: afterwards there would be no object to
// ask about. If the read fails, the class is simply unknown.
auto ObjectClass(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return [=](const Hsm& hsm) -> OptionalClass {
        CK_OBJECT_CLASS objectClass = 0;
        CK_ATTRIBUTE query{CKA_CLASS, &objectClass, sizeof objectClass};
        return hsm.C_GetAttributeValue(session, object, &query, 1) == CKR_OK ? OptionalClass(objectClass) : std::nullopt;
    };
}

// Calls through a pointer to a member of the function table, so one template serves every
// signature. An entry SoftHSM left null is answered with CKR_FUNCTION_NOT_SUPPORTED instead of
// being called.
template <typename Function, typename... Args>
CK_RV CallHsm(const Hsm& hsm, Function Hsm::*member, Args... args) {
    const Function function = hsm.*member;
    return function != nullptr ? function(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

// A session call SoftHSM answers alone.
template <typename Function, typename... Args>
CK_RV ForwardSession(const char* name, Function Hsm::*member, CK_SESSION_HANDLE session, Args... args) {
    JournalEntry entry(name);
    // Only the name and the session are journaled on this path. A call whose object, mechanism or
    // template should show in the journal builds its own entry, as C_SignInit and
    // C_GenerateKeyPair do.
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) { return CallHsm(c.hsm, member, session, args...); });
}

// A broken or hostile module's answer to a size query: far more entries than any list could hold.
CK_RV WithHugeCount(const Settings& settings, CK_RV rv, const void* list, CK_ULONG_PTR length) {
    // Only a successful length query is falsified. When the caller comes back with a buffer, the
    // real list and its real length are returned.
    if (rv == CKR_OK && list == nullptr && (settings.hostile & TM_HOSTILE_HUGE_COUNTS) != 0) {
        *length = TM_HOSTILE_HUGE_COUNT;
    }
    return rv;
}

// A slot or mechanism list answered the PKCS#11 way: its length alone, or the list when it fits.
CK_RV CopyList(const std::vector<CK_ULONG>& items, CK_ULONG_PTR list, CK_ULONG_PTR length) {
    // The caller's capacity has to be read before it is overwritten with the real count. With 5
    // items and room for 3, the length becomes 5, nothing is copied and the answer is
    // CKR_BUFFER_TOO_SMALL, so the caller knows what to allocate.
    const CK_ULONG available = *length;
    *length = items.size();
    if (list == nullptr) {
        return CKR_OK;
    }
    if (available < items.size()) {
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(items.begin(), items.end(), list);
    return CKR_OK;
}

// The hashing ECDSA mechanisms the module offers over SoftHSM's CKM_ECDSA, with their hashes.
struct HashingEcdsa {
    CK_MECHANISM_TYPE mechanism;
    // OpenSSL's getter and not its result, since the EVP_MD pointer is only known at run time and
    // the table is constexpr.
    const EVP_MD* (*hash)();
};
constexpr HashingEcdsa kHashingEcdsa[] = {
    {CKM_ECDSA_SHA256, EVP_sha256}, {CKM_ECDSA_SHA384, EVP_sha384}, {CKM_ECDSA_SHA512, EVP_sha512}};

// Looks only at the table, not at the settings: C_Sign needs it for a signature that was begun
// while the mechanisms were offered, even if they have been switched off since. HashingEcdsaOf is
// the one to use where the offer matters.
const HashingEcdsa* HashingEcdsaNamed(CK_MECHANISM_TYPE mechanism) {
    for (const HashingEcdsa& hashing : kHashingEcdsa) {
        if (hashing.mechanism == mechanism) {
            return &hashing;
        }
    }
    return nullptr;
}

// The hashing ECDSA mechanism of this type, where the module offers them.
const HashingEcdsa* HashingEcdsaOf(const Settings& settings, CK_MECHANISM_TYPE mechanism) {
    return settings.ecdsaHashing ? HashingEcdsaNamed(mechanism) : nullptr;
}

void AddHashingEcdsa(std::vector<CK_MECHANISM_TYPE>& mechanisms) {
    // Each of these mechanisms is carried out as a hash followed by SoftHSM's CKM_ECDSA, so none
    // is offered on a slot that lacks it.
    if (std::find(mechanisms.begin(), mechanisms.end(), CKM_ECDSA) == mechanisms.end()) {
        return;
    }
    for (const HashingEcdsa& hashing : kHashingEcdsa) {
        // A mechanism SoftHSM already lists is not added twice.
        if (std::find(mechanisms.begin(), mechanisms.end(), hashing.mechanism) == mechanisms.end()) {
            mechanisms.push_back(hashing.mechanism);
        }
    }
}

// The hash a hashing ECDSA signature signs; empty when it cannot be made.
std::vector<CK_BYTE> HashFor(const HashingEcdsa& hashing, const CK_BYTE* data, CK_ULONG length) {
    // Sized for the largest digest OpenSSL makes, then cut to the real length: 32 bytes for
    // SHA-256, 48 for SHA-384, 64 for SHA-512. No digest is empty, so C_Sign can take an empty
    // result as a failure.
    std::vector<CK_BYTE> hash(EVP_MAX_MD_SIZE);
    unsigned int hashLength = 0;
    if (EVP_Digest(data, length, hash.data(), &hashLength, hashing.hash(), nullptr) != 1) {
        return {};
    }
    hash.resize(hashLength);
    return hash;
}

// SoftHSM's mechanisms of the slot, with the hashing ECDSA ones where they are offered, without the
// hidden one.
CK_RV ListMechanisms(Context& c, CK_SLOT_ID hsmSlot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR length) {
    const CK_MECHANISM_TYPE hidden = c.settings().hiddenMechanism;
    // CK_UNAVAILABLE_INFORMATION stands for no hidden mechanism. With nothing to add or remove,
    // the caller's pointers go straight to SoftHSM, which then also judges a null `length`.
    if (hidden == CK_UNAVAILABLE_INFORMATION && !c.settings().ecdsaHashing) {
        return c.hsm.C_GetMechanismList(hsmSlot, list, length);
    }
    if (length == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    CK_ULONG count = 0;
    // The whole list is fetched even for a length query, since the count to report is the one
    // after adding and removing. If this query fails, the code is returned below and the vector
    // plays no part.
    CK_RV rv = c.hsm.C_GetMechanismList(hsmSlot, nullptr, &count);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    if (rv == CKR_OK) {
        rv = c.hsm.C_GetMechanismList(hsmSlot, mechanisms.data(), &count);
    }
    if (rv != CKR_OK) {
        return rv;
    }
    // The second call may report fewer mechanisms than the first; without the cut, zeros would
    // remain at the end and be listed as mechanisms.
    mechanisms.resize(count);
    if (c.settings().ecdsaHashing) {
        AddHashingEcdsa(mechanisms);
    }
    // Removing comes after adding, so a hashing mechanism can be the hidden one. It also means
    // that hiding CKM_ECDSA itself leaves the hashing mechanisms in the list.
    mechanisms.erase(std::remove(mechanisms.begin(), mechanisms.end(), hidden), mechanisms.end());
    return CopyList(mechanisms, list, length);
}

// The PIN a C_SetPIN on this session changes: the SO's in an SO session, else the user's.
PinState* PinChangedBy(Context& c, CK_SESSION_HANDLE session) {
    // Null when the session's state cannot be read; C_SetPIN then neither checks for a lock nor
    // counts the answer, and SoftHSM's own code tells the caller what is wrong.
    CK_SESSION_INFO info{};
    if (c.hsm.C_GetSessionInfo(session, &info) != CKR_OK) {
        return nullptr;
    }
    return info.state == CKS_RW_SO_FUNCTIONS ? &c.runtime().soPin : &c.runtime().userPin;
}

// The RSA size the template asks for. An entry with a null value or of another size than CK_ULONG
// is passed over, and without a usable one there is no answer.
std::optional<CK_ULONG> ModulusBits(const CK_ATTRIBUTE* attributes, CK_ULONG length) {
    for (CK_ULONG i = 0; attributes != nullptr && i < length; ++i) {
        if (attributes[i].type == CKA_MODULUS_BITS && attributes[i].pValue != nullptr &&
            attributes[i].ulValueLen == sizeof(CK_ULONG)) {
            CK_ULONG bits = 0;
            std::memcpy(&bits, attributes[i].pValue, sizeof bits);
            return bits;
        }
    }
    return std::nullopt;
}

// A card that generates RSA keys only within its own sizes refuses the others.
bool KeySizeRefused(const Settings& settings, CK_MECHANISM_PTR mechanism, const CK_ATTRIBUTE* publicTemplate, CK_ULONG length) {
    if (mechanism == nullptr || mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) {
        return false;
    }
    const std::optional<CK_ULONG> bits = ModulusBits(publicTemplate, length);
    // Both bounds are inclusive and 0 switches one off. With a minimum of 2048 and no maximum,
    // 1024 is refused, while 2048 and 4096 go on to SoftHSM. A template without a size is not
    // refused here either; SoftHSM deals with it.
    return bits && ((settings.keygenMinBits != 0 && *bits < settings.keygenMinBits) ||
                    (settings.keygenMaxBits != 0 && *bits > settings.keygenMaxBits));
}

// A card that does not generate EC keys on the template's curve: its answer.
std::optional<CK_RV> CurveRefused(const Settings& settings, CK_MECHANISM_PTR mechanism, const CK_ATTRIBUTE* publicTemplate,
                                  CK_ULONG length) {
    if (mechanism == nullptr || mechanism->mechanism != CKM_EC_KEY_PAIR_GEN) {
        return std::nullopt;
    }
    for (CK_ULONG i = 0; publicTemplate != nullptr && i < length; ++i) {
        if (publicTemplate[i].type != CKA_EC_PARAMS || publicTemplate[i].pValue == nullptr) {
            continue;
        }
        const auto* params = static_cast<const unsigned char*>(publicTemplate[i].pValue);
        for (const RefusedCurve& refused : settings.refusedKeygenCurves) {
            // The four-iterator form compares the lengths too, so a refused curve whose bytes
            // merely begin the template's parameters does not match. The comparison is on the
            // encoded bytes: the same curve encoded differently is another curve here.
            if (std::equal(refused.params.begin(), refused.params.end(), params, params + publicTemplate[i].ulValueLen)) {
                return refused.rv;
            }
        }
    }
    return std::nullopt;
}

void AdjustKeygenInfo(bool hw, CK_ULONG minBits, CK_ULONG maxBits, CK_MECHANISM_INFO& info) {
    // `hw` only ever adds the flag; false leaves what SoftHSM reported. Likewise a bound of 0
    // keeps SoftHSM's: 1024 to 8192 with minBits 2048 and maxBits 0 becomes 2048 to 8192.
    if (hw) {
        info.flags |= CKF_HW;
    }
    if (minBits != 0) {
        info.ulMinKeySize = minBits;
    }
    if (maxBits != 0) {
        info.ulMaxKeySize = maxBits;
    }
}

// Before the fault checks of C_GetFunctionList and C_Initialize, so that the file's faults apply
// to them.
void ApplyConfFile() {
    Module& module = TheModule();
    // The lock is released when this function returns. Run and C_GetFunctionList take the same
    // mutex afterwards, so calling this with the lock held would block the thread on itself.
    std::lock_guard<std::mutex> lock(module.mutex);
    try {
        ApplyConfFileIfChanged(module);
    } catch (const std::exception& error) {
        // A file that cannot be applied is reported but does not fail the PKCS#11 call, which goes
        // on with the settings as they then are.
        std::fprintf(stderr, "tlxtest: TLXTEST_CONF not applied: %s\n", error.what());
    }
}

#if defined(TLXTEST_KX_LOGIN) || defined(TLXTEST_KX_SET_PIN)
// The vendor functions work on the module's own signature PIN, which SoftHSM knows nothing of, so
// the session handle is checked by asking for its info. An invalid handle, or a SoftHSM not yet
// initialised, gives the error a standard function would.
CK_RV CheckSession(Context& c, CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    return c.hsm.C_GetSessionInfo(session, &info);
}

CK_RV CheckSignaturePin(Context& c, PinInput& pin) {
    // A missing PIN is a wrong argument and not a wrong try: it returns before CountPinAnswer and
    // cannot bring the PIN nearer to being locked.
    if (pin.Data() == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const CK_RV rv = pin.Equals(c.settings().signaturePin) ? CKR_OK : CKR_PIN_INCORRECT;
    // Right and wrong answers both go through the counter, together with the current limit, so
    // that the lock follows from the answers given.
    CountPinAnswer(c.runtime().signaturePin, rv, c.settings().lockAfter);
    return rv;
}
#endif

#ifdef TLXTEST_KX_LOGIN
// With a signature user PIN set, a signature login also opens the session's private objects.
CK_RV LogInSignatureUser(Context& c, CK_SESSION_HANDLE session) {
    if (!c.settings().signatureUserPin) {
        return CKR_OK;
    }
    // C_Login takes a pointer to non-const bytes, so it gets a local copy and not the setting
    // itself.
    std::string pin = *c.settings().signatureUserPin;
    const CK_RV rv = c.hsm.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    // Login state belongs to the token, so an earlier C_Login or another session's signature login
    // may have logged the user in already. The private objects are then open, which is all that is
    // wanted here.
    return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

CK_RV SignatureLogin(Context& c, CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    // The checks run from the cheapest to the PIN itself. A locked PIN or a repeated login is
    // answered before CallerOrPadPin, so it uses up no pad entry and no waiting time.
    if (userType != CKU_USER) {
        return CKR_USER_TYPE_INVALID;
    }
    if (const CK_RV rv = CheckSession(c, session); rv != CKR_OK) {
        return rv;
    }
    if (c.runtime().signaturePin.locked) {
        return CKR_PIN_LOCKED;
    }
    if (c.runtime().signatureSessions.count(session) != 0) {
        return CKR_USER_ALREADY_LOGGED_IN;
    }
    PinInput input = CallerOrPadPin(c, pin, length);
    if (input.endsWith) {
        return *input.endsWith;
    }
    CK_RV rv = CheckSignaturePin(c, input);
    // The session is recorded only when both steps succeed. If SoftHSM refuses the user PIN, its
    // code is returned and the session does not count as logged in, although the signature PIN
    // itself was right.
    if (rv == CKR_OK) {
        rv = LogInSignatureUser(c, session);
    }
    if (rv == CKR_OK) {
        c.runtime().signatureSessions.insert(session);
    }
    return rv;
}
#endif

#ifdef TLXTEST_KX_SET_PIN
constexpr CK_ULONG kMinPinLength = 4;  // SoftHSM's limits for its own PINs
constexpr CK_ULONG kMaxPinLength = 255;

CK_RV ChangeSignaturePin(Context& c, CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                         CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    if (const CK_RV rv = CheckSession(c, session); rv != CKR_OK) {
        return rv;
    }
    if (c.runtime().signaturePin.locked) {
        return CKR_PIN_LOCKED;
    }
    // The pad is asked for the old PIN first and then for the new one, and each comes with its own
    // wait. An answer that ends the call at either step leaves the stored PIN and the count of
    // wrong tries untouched.
    PinInput oldInput = CallerOrPadPin(c, oldPin, oldLength);
    if (oldInput.endsWith) {
        return *oldInput.endsWith;
    }
    PinInput newInput = CallerOrPadPin(c, newPin, newLength);
    if (newInput.endsWith) {
        return *newInput.endsWith;
    }
    // Tested before the old PIN is checked, so a call without a new PIN does not cost a try.
    if (newInput.Data() == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (const CK_RV rv = CheckSignaturePin(c, oldInput); rv != CKR_OK) {
        return rv;
    }
    // Both limits are allowed lengths: 4 bytes pass, 3 give CKR_PIN_LEN_RANGE. By now the old PIN
    // has been accepted and counted as such, and only the change is refused.
    if (newInput.Length() < kMinPinLength || newInput.Length() > kMaxPinLength) {
        return CKR_PIN_LEN_RANGE;
    }
    // Taken by length, since PKCS#11 PINs are not zero-terminated. The new PIN is stored in the
    // settings, where CheckSignaturePin reads it.
    c.settings().signaturePin.assign(reinterpret_cast<const char*>(newInput.Data()), newInput.Length());
    return CKR_OK;
}
#endif

#ifdef TLXTEST_KX_TOKEN_INFO
CK_RV FillKxTokenInfo(Context& c, CK_SLOT_ID slot, void* record) {
    if (record == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Resolving first turns the slot number the caller knows into SoftHSM's; its own code is
    // returned when there is no token to ask about.
    const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
    if (target.rv != CKR_OK) {
        return target.rv;
    }
    CK_TOKEN_INFO info{};
    const CK_RV rv = c.hsm.C_GetTokenInfo(target.hsmSlot, &info);
    if (rv == CKR_OK) {
        // The record is derived from the adjusted information, so it agrees with what
        // C_GetTokenInfo would report under the same settings.
        AdjustTokenInfo(c.settings(), c.runtime(), info);
#ifdef TLXTEST_KX_NATIVE_INFO
        const CK_TOKEN_INFO kxInfo = ToNativeKxTokenInfo(info, c.runtime().signaturePin, c.settings().lockAfter);
#else
        const KxTokenInfo kxInfo = ToKxTokenInfo(info, c.runtime().signaturePin, c.settings().lockAfter);
#endif
        // The record arrives as an untyped pointer, and the variant decides how many bytes are
        // written. A caller has to provide the layout this build was compiled for; nothing here
        // can check it.
        std::memcpy(record, &kxInfo, sizeof kxInfo);
    }
    return rv;
}
#endif

}  // namespace
}  // namespace tlxtest

using namespace tlxtest;

// ---- General purpose -------------------------------------------------------------------------

TLXTEST_EXPORT CK_RV C_Initialize(CK_VOID_PTR initArgs) {
    // Before Run, because Run looks for faults before its body: applied inside the body, a fault
    // the file sets for C_Initialize would come too late for this very call.
    ApplyConfFile();
    return Run(JournalEntry("C_Initialize"), NoObject, [&](Context& c) {
        const CK_RV rv = c.hsm.C_Initialize(initArgs);
        if (rv == CKR_OK) {
            // Signature logins are tied to session handles, and none is valid yet after a fresh
            // start. When SoftHSM refuses, for instance because it is already initialised, its
            // sessions live on and so do the logins.
            c.runtime().signatureSessions.clear();
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return Run(JournalEntry("C_Finalize"), NoObject, [&](Context& c) {
        const CK_RV rv = c.hsm.C_Finalize(pReserved);
        if (rv == CKR_OK) {
            // Finalizing ends all sessions, so the logins recorded for their handles go as well;
            // otherwise a later session with the same number would appear logged in.
            c.runtime().signatureSessions.clear();
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_GetInfo(CK_INFO_PTR info) {
    return Run(JournalEntry("C_GetInfo"), NoObject, [&](Context& c) { return c.hsm.C_GetInfo(info); });
}

// ---- Slots and tokens ------------------------------------------------------------------------

TLXTEST_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR length) {
    JournalEntry entry("C_GetSlotList");
    entry.flags = tokenPresent;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // In this mode SoftHSM's own numbers are handed out and its argument checks apply. In the
        // others ListSlots makes the list, and CopyList, which reads through `length`, needs it
        // checked here.
        if (c.settings().slotMode == TM_SLOTS_SOFTHSM) {
            return WithHugeCount(c.settings(), c.hsm.C_GetSlotList(tokenPresent, slotList, length), slotList, length);
        }
        if (length == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        std::vector<CK_SLOT_ID> slots;
        const CK_RV rv = ListSlots(c.module, c.hsm, tokenPresent != CK_FALSE, slots);
        // An error from ListSlots returns before the list is copied, so the caller's length stays
        // as it was.
        return rv != CKR_OK ? rv : WithHugeCount(c.settings(), CopyList(slots, slotList, length), slotList, length);
    });
}

TLXTEST_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    JournalEntry entry("C_GetSlotInfo");
    entry.slot = slot;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        if (c.settings().slotMode == TM_SLOTS_SOFTHSM) {
            return c.hsm.C_GetSlotInfo(slot, info);
        }
        // GetSlotInfo takes a reference, so null has to be turned away before it is called.
        return info == nullptr ? CKR_ARGUMENTS_BAD : GetSlotInfo(c.module, c.hsm, slot, *info);
    });
}

TLXTEST_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    JournalEntry entry("C_GetTokenInfo");
    entry.slot = slot;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // Calls that take a slot start like this: the caller's number may be one of the module's
        // layout, and `hsmSlot` is what SoftHSM understands. Passing `slot` on directly would
        // reach the wrong token or none in those modes.
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        const CK_RV rv = c.hsm.C_GetTokenInfo(target.hsmSlot, info);
        if (rv == CKR_OK) {
            // `info` is dereferenced only after SoftHSM has succeeded with it; a null pointer is
            // SoftHSM's to refuse.
            AdjustTokenInfo(c.settings(), c.runtime(), *info);
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR pReserved) {
    JournalEntry entry("C_WaitForSlotEvent");
    entry.flags = flags;
    return Run(std::move(entry), NoObject, [&](Context& c) { return c.hsm.C_WaitForSlotEvent(flags, slot, pReserved); });
}

TLXTEST_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR mechanisms, CK_ULONG_PTR length) {
    JournalEntry entry("C_GetMechanismList");
    entry.slot = slot;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        return WithHugeCount(c.settings(), ListMechanisms(c, target.hsmSlot, mechanisms, length), mechanisms, length);
    });
}

TLXTEST_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    JournalEntry entry("C_GetMechanismInfo");
    entry.slot = slot;
    entry.mechanism = type;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        const Settings& settings = c.settings();
        // SoftHSM is asked about CKM_ECDSA in place of a hashing mechanism, whose key sizes and
        // flags are therefore those of plain ECDSA. The journal still shows the type the caller
        // asked for.
        const CK_MECHANISM_TYPE answered = HashingEcdsaOf(settings, type) != nullptr ? CKM_ECDSA : type;
        const CK_RV rv = c.hsm.C_GetMechanismInfo(target.hsmSlot, answered, info);
        if (rv == CKR_OK && type == CKM_RSA_PKCS_KEY_PAIR_GEN) {
            AdjustKeygenInfo(settings.keygenHw, settings.keygenMinBits, settings.keygenMaxBits, *info);
        }
        if (rv == CKR_OK && type == CKM_EC_KEY_PAIR_GEN) {
            AdjustKeygenInfo(settings.ecKeygenHw, settings.ecKeygenMinBits, settings.ecKeygenMaxBits, *info);
        }
        return rv;
    });
}

#ifndef TLXTEST_NO_INIT_TOKEN
TLXTEST_EXPORT CK_RV C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR soPin, CK_ULONG length, CK_UTF8CHAR_PTR label) {
    JournalEntry entry("C_InitToken");
    entry.slot = slot;
    // The PIN is journaled as the caller passed it, before the fault check, so the entry shows it
    // even when an injected fault answers the call.
    entry.SetPin(soPin, length);
    entry.SetLabel(label);
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        // Answered without SoftHSM, since the lock is the module's own: SoftHSM might well accept
        // the PIN that the simulated card must refuse.
        if (c.runtime().soPin.locked) {
            return CKR_PIN_LOCKED;
        }
        const CK_RV rv = c.hsm.C_InitToken(target.hsmSlot, soPin, length, label);
        CountPinAnswer(c.runtime().soPin, rv, c.settings().lockAfter);
        if (rv == CKR_OK) {
            c.runtime().userPin = PinState{};  // a new token has no user PIN to be locked
        }
        return rv;
    });
}
#endif

TLXTEST_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    JournalEntry entry("C_InitPIN");
    entry.session = session;
    entry.SetPin(pin, length);
    return Run(std::move(entry), NoObject, [&](Context& c) {
        PinInput input = CallerOrPadPin(c, pin, length);
        if (input.endsWith) {
            return *input.endsWith;
        }
        const CK_RV rv = c.hsm.C_InitPIN(session, input.Data(), input.Length());
        if (rv == CKR_OK) {
            // The SO has set a new user PIN, so the old one's wrong tries and lock end with it. On
            // failure they stay.
            c.runtime().userPin = PinState{};
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                              CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    JournalEntry entry("C_SetPIN");
    entry.session = session;
    entry.SetPin(oldPin, oldLength);
    entry.SetNewPin(newPin, newLength);
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // Decided before any PIN is taken, because the session's state tells whose PIN is changed
        // and a locked one must not use up pad entries. The pointer is used again below to count
        // SoftHSM's answer.
        PinState* changed = PinChangedBy(c, session);
        if (changed != nullptr && changed->locked) {
            return CKR_PIN_LOCKED;
        }
        PinInput oldInput = CallerOrPadPin(c, oldPin, oldLength);
        if (oldInput.endsWith) {
            return *oldInput.endsWith;
        }
        PinInput newInput = CallerOrPadPin(c, newPin, newLength);
        if (newInput.endsWith) {
            return *newInput.endsWith;
        }
        // A pad supplies each PIN separately: the old one may come from the caller and the new one
        // from the pad. The journal keeps what the caller passed, not what the pad gave.
        const CK_RV rv = c.hsm.C_SetPIN(session, oldInput.Data(), oldInput.Length(), newInput.Data(), newInput.Length());
        if (changed != nullptr) {
            CountPinAnswer(*changed, rv, c.settings().lockAfter);
        }
        return rv;
    });
}

// ---- Sessions --------------------------------------------------------------------------------

TLXTEST_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                                   CK_SESSION_HANDLE_PTR session) {
    JournalEntry entry("C_OpenSession");
    entry.slot = slot;
    entry.flags = flags;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        const CK_RV rv = c.hsm.C_OpenSession(target.hsmSlot, flags, application, notify, session);
        if (rv == CKR_OK) {
            // The handle exists only once SoftHSM has answered, so it is added to the entry from
            // inside the body. A failed call leaves the caller's variable unread, as it may be
            // uninitialised.
            c.entry.session = *session;
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    JournalEntry entry("C_CloseSession");
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const CK_RV rv = c.hsm.C_CloseSession(session);
        if (rv == CKR_OK) {
            // Handles may be used again, so a closed session must not leave its signature login
            // behind for a later one.
            c.runtime().signatureSessions.erase(session);
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    JournalEntry entry("C_CloseAllSessions");
    entry.slot = slot;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const SlotTarget target = ResolveSlot(c.module, c.hsm, slot);
        if (target.rv != CKR_OK) {
            return target.rv;
        }
        const CK_RV rv = c.hsm.C_CloseAllSessions(target.hsmSlot);
        if (rv == CKR_OK) {
            c.runtime().signatureSessions.clear();
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    JournalEntry entry("C_GetSessionInfo");
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        const CK_RV rv = c.hsm.C_GetSessionInfo(session, info);
        if (rv != CKR_OK) {
            return rv;
        }
        // The way back from ResolveSlot: SoftHSM reports its own slot number, while the caller
        // must see the one it opened the session with.
        info->slotID = CallerSlotOf(c.module, c.hsm, info->slotID);
        if (c.runtime().signatureSessions.count(session) != 0) {
            // SoftHSM does not know of a login made with the signature PIN alone and reports a
            // public session. The matching user state is shown instead, read-only staying
            // read-only and read-write staying read-write; states that already show a login are
            // kept.
            info->state = info->state == CKS_RO_PUBLIC_SESSION ? CKS_RO_USER_FUNCTIONS
                          : info->state == CKS_RW_PUBLIC_SESSION ? CKS_RW_USER_FUNCTIONS
                                                                 : info->state;
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR state, CK_ULONG_PTR length) {
    return ForwardSession("C_GetOperationState", &Hsm::C_GetOperationState, session, state, length);
}

TLXTEST_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR state, CK_ULONG length,
                                         CK_OBJECT_HANDLE encryptionKey, CK_OBJECT_HANDLE authenticationKey) {
    return ForwardSession("C_SetOperationState", &Hsm::C_SetOperationState, session, state, length, encryptionKey,
                          authenticationKey);
}

TLXTEST_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    JournalEntry entry("C_Login");
    entry.session = session;
    entry.userType = userType;
    entry.SetPin(pin, length);
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // A standard login must not reach the signature PIN's counter, so TM_SIGNATURE_PIN is
        // replaced for the lookup; SoftHSM still gets the user type unchanged. Where PinOf finds
        // nothing, there is neither a lock check nor a count.
        PinState* who = PinOf(c.runtime(), userType == TM_SIGNATURE_PIN ? CK_UNAVAILABLE_INFORMATION : userType);
        if (who != nullptr && who->locked) {
            return CKR_PIN_LOCKED;
        }
        PinInput input = CallerOrPadPin(c, pin, length);
        if (input.endsWith) {
            return *input.endsWith;
        }
        // SoftHSM's answer decides, and it is then counted with the current limit. The lock found
        // above was the state before this try, so the try that reaches the limit still returns
        // SoftHSM's own code.
        const CK_RV rv = c.hsm.C_Login(session, userType, input.Data(), input.Length());
        if (who != nullptr) {
            CountPinAnswer(*who, rv, c.settings().lockAfter);
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    JournalEntry entry("C_Logout");
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        CK_RV rv = c.hsm.C_Logout(session);
        const bool signatureLogin = c.runtime().signatureSessions.count(session) != 0;
        // With only the signature PIN entered, SoftHSM has nobody to log out and says so. For the
        // caller there was a login on this session and it ends now, so the answer is success.
        if (rv == CKR_USER_NOT_LOGGED_IN && signatureLogin) {
            rv = CKR_OK;
        }
        if (rv == CKR_OK) {
            c.runtime().signatureSessions.clear();  // login state is the token's, as in SoftHSM
        }
        return rv;
    });
}

// ---- Objects ---------------------------------------------------------------------------------

TLXTEST_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG length,
                                    CK_OBJECT_HANDLE_PTR object) {
    JournalEntry entry("C_CreateObject");
    entry.session = session;
    // The last argument is true where the caller supplies the values, and false in
    // C_GetAttributeValue, where the pointers are buffers still to be filled.
    entry.AddTemplate(attributes, length, true);
    // The object does not exist yet, so its class for the faults comes from the template and not
    // from SoftHSM.
    return Run(std::move(entry), TemplateClass(attributes, length), [&](Context& c) {
        const CK_RV rv = c.hsm.C_CreateObject(session, attributes, length, object);
        if (rv == CKR_OK) {
            c.entry.object = *object;
        }
        return rv;
    });
}

TLXTEST_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                  CK_ULONG length, CK_OBJECT_HANDLE_PTR newObject) {
    JournalEntry entry("C_CopyObject");
    entry.session = session;
    entry.object = object;
    entry.AddTemplate(attributes, length, true);
    return Run(std::move(entry), NoObject,
               [&](Context& c) { return c.hsm.C_CopyObject(session, object, attributes, length, newObject); });
}

TLXTEST_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    JournalEntry entry("C_DestroyObject");
    entry.session = session;
    entry.object = object;
    return Run(std::move(entry), ObjectClass(session, object),
               [&](Context& c) { return c.hsm.C_DestroyObject(session, object); });
}

TLXTEST_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    JournalEntry entry("C_GetObjectSize");
    entry.session = session;
    entry.object = object;
    return Run(std::move(entry), NoObject, [&](Context& c) { return c.hsm.C_GetObjectSize(session, object, size); });
}

namespace {

// The attributes the module knows: with the hostile values chosen, else with its own key sizes.
CK_RV GetKnownAttributes(Context& c, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                         CK_ULONG length) {
    // Only the flags that concern attribute values choose the hostile path. With just, say,
    // TM_HOSTILE_ENDLESS_SEARCH set, attributes are answered as usual as long as the mask does not
    // include it.
    const unsigned hostile = c.settings().hostile & kHostileAttributeFlags;
    return hostile != 0 ? GetHostileAttributeValue(hostile, c.hsm, session, object, attributes, length)
                        : GetAttributeValueWithKeySize(c.hsm, session, object, attributes, length);
}

// The entry that leaves the attribute out on objects of this class, if any.
const UnknownAttribute* LeftOut(const std::vector<UnknownAttribute>& unknown, CK_ATTRIBUTE_TYPE type,
                                OptionalClass objectClass) {
    const auto found = std::find_if(unknown.begin(), unknown.end(), [&](const UnknownAttribute& attribute) {
        // If the object's class could not be read, the comparison with the empty optional is
        // false, and only entries for TM_ANY_CLASS apply. The first matching entry wins, so an
        // attribute added as unknown and later as sensitive is answered as unknown.
        return attribute.type == type && (attribute.objectClass == TM_ANY_CLASS || attribute.objectClass == objectClass);
    });
    return found == unknown.end() ? nullptr : &*found;
}

// As a module that does not know some attributes (or keeps them secret): each of them unavailable
// and the call CKR_ATTRIBUTE_TYPE_INVALID (CKR_ATTRIBUTE_SENSITIVE where one is secret), the
// others of the template answered as usual. A module that refuses combined reads answers them
// with its code, nothing filled in.
CK_RV GetAttributesLeavingUnknown(Context& c, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                  CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    // Checked first, so it holds even for attributes the module knows. Callers that fall back to
    // reading one attribute at a time still get their answers.
    if (c.settings().combinedReadAnswer != CKR_OK && length > 1) {
        return c.settings().combinedReadAnswer;
    }
    const std::vector<UnknownAttribute>& unknown = c.settings().unknownAttributes;
    if (unknown.empty() || attributes == nullptr) {
        return GetKnownAttributes(c, session, object, attributes, length);
    }
    // The lock is already held, so the callable is invoked directly with this call's function
    // table.
    const OptionalClass objectClass = ObjectClass(session, object)(c.hsm);
    std::vector<CK_ATTRIBUTE> known;
    // Where each kept attribute stood in the caller's template. For three attributes with the
    // middle one left out, `known` holds the first and third and `positions` is {0, 2}.
    std::vector<CK_ULONG> positions;
    CK_RV leftOutAnswer = CKR_ATTRIBUTE_TYPE_INVALID;
    for (CK_ULONG i = 0; i < length; ++i) {
        if (const UnknownAttribute* left = LeftOut(unknown, attributes[i].type, objectClass)) {
            // PKCS#11's mark for an attribute that could not be returned; the caller's buffer is
            // not touched.
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // One secret attribute is enough to make the whole answer CKR_ATTRIBUTE_SENSITIVE,
            // wherever it stands among unknown ones.
            if (left->answer == CKR_ATTRIBUTE_SENSITIVE) {
                leftOutAnswer = CKR_ATTRIBUTE_SENSITIVE;
            }
        } else {
            known.push_back(attributes[i]);
            positions.push_back(i);
        }
    }
    if (known.size() == length) {
        return GetKnownAttributes(c, session, object, attributes, length);
    }
    // If everything was left out, there is nothing to ask SoftHSM, and the left-out code alone is
    // the answer.
    const CK_RV rv = known.empty() ? CKR_OK : GetKnownAttributes(c, session, object, known.data(), known.size());
    for (std::size_t k = 0; k < known.size(); ++k) {
        // The copies in `known` share the caller's buffers, so the values are already in place.
        // Only the lengths were written to the copies and have to be carried back, even after an
        // error, since they tell the caller which attribute failed.
        attributes[positions[k]].ulValueLen = known[k].ulValueLen;
    }
    // An error on the known attributes is reported ahead of the left-out code.
    return rv == CKR_OK ? leftOutAnswer : rv;
}

}  // namespace

TLXTEST_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                         CK_ULONG length) {
    JournalEntry entry("C_GetAttributeValue");
    entry.session = session;
    entry.object = object;
    entry.AddTemplate(attributes, length, false);
    return Run(std::move(entry), ObjectClass(session, object),
               [&](Context& c) { return GetAttributesLeavingUnknown(c, session, object, attributes, length); });
}

TLXTEST_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                         CK_ULONG length) {
    JournalEntry entry("C_SetAttributeValue");
    entry.session = session;
    entry.object = object;
    entry.AddTemplate(attributes, length, true);
    return Run(std::move(entry), ObjectClass(session, object),
               [&](Context& c) { return c.hsm.C_SetAttributeValue(session, object, attributes, length); });
}

TLXTEST_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG length) {
    JournalEntry entry("C_FindObjectsInit");
    entry.session = session;
    entry.AddTemplate(attributes, length, true);
    return Run(std::move(entry), TemplateClass(attributes, length),
               [&](Context& c) {
                   // A new search on the session must not go on handing out the handles collected
                   // for the previous one.
                   c.runtime().endlessSearches.erase(session);
                   return c.hsm.C_FindObjectsInit(session, attributes, length);
               });
}

namespace {

// A search that never ends: the real search's handles, over and over, with a count beyond the list.
CK_RV FindEndlessly(Context& c, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjects,
                    CK_ULONG_PTR found) {
    // Indexing creates an empty record the first time. It collects the real handles in `found`,
    // while `next` counts the handles handed out so far.
    Runtime::EndlessSearch& search = c.runtime().endlessSearches[session];
    // Real handles are fetched until they cover this request or SoftHSM returns none. With real
    // handles 5 and 9 and room for 3, the first batch brings two, the second none, and the search
    // is exhausted.
    while (!search.exhausted && search.found.size() < search.next + maxObjects) {
        std::vector<CK_OBJECT_HANDLE> batch(std::max<CK_ULONG>(maxObjects, 1));
        CK_ULONG count = 0;
        const CK_RV rv = c.hsm.C_FindObjects(session, batch.data(), CK_ULONG(batch.size()), &count);
        if (rv != CKR_OK)
            return rv;
        // The count is capped at the batch's size, so the end of the copied range cannot lie
        // beyond the vector.
        search.found.insert(search.found.end(), batch.begin(), batch.begin() + std::ptrdiff_t(std::min<CK_ULONG>(count, CK_ULONG(batch.size()))));
        search.exhausted = count == 0;
    }
    // With no real handle there is nothing to repeat, and the remainder below would divide by
    // zero. Such a search ends normally, with a count of 0.
    if (search.found.empty() || objects == nullptr || found == nullptr) {
        if (found != nullptr)
            *found = 0;
        return CKR_OK;
    }
    // The modulo starts the real handles over once they run out. Handles 5 and 9 with room for 3
    // give 5, 9, 5 and then, with `next` at 3, 9, 5, 9. No more than maxObjects are written; only
    // the count claims more.
    for (CK_ULONG i = 0; i < maxObjects; ++i)
        objects[i] = search.found[(search.next + i) % search.found.size()];
    search.next += maxObjects;
    *found = TM_HOSTILE_HUGE_COUNT;
    return CKR_OK;
}

} // namespace

TLXTEST_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjects,
                                   CK_ULONG_PTR found) {
    JournalEntry entry("C_FindObjects");
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // Read inside the body because the setting is guarded by the module lock, which is why
        // this call does not simply use ForwardSession.
        if ((c.settings().hostile & TM_HOSTILE_ENDLESS_SEARCH) != 0)
            return FindEndlessly(c, session, objects, maxObjects, found);
        return CallHsm(c.hsm, &Hsm::C_FindObjects, session, objects, maxObjects, found);
    });
}

TLXTEST_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    return ForwardSession("C_FindObjectsFinal", &Hsm::C_FindObjectsFinal, session);
}

// ---- Cryptographic operations: SoftHSM answers them alone ------------------------------------

TLXTEST_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    // The name is what faults, delays and the journal go by, the member what is really called.
    // Many of these functions share a signature, so a mismatch between the two compiles without
    // complaint; keep them the same in each wrapper.
    return ForwardSession("C_EncryptInit", &Hsm::C_EncryptInit, session, mechanism, key);
}
TLXTEST_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return ForwardSession("C_Encrypt", &Hsm::C_Encrypt, session, data, dataLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR out,
                                     CK_ULONG_PTR outLength) {
    return ForwardSession("C_EncryptUpdate", &Hsm::C_EncryptUpdate, session, part, partLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_EncryptFinal", &Hsm::C_EncryptFinal, session, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return ForwardSession("C_DecryptInit", &Hsm::C_DecryptInit, session, mechanism, key);
}
TLXTEST_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return ForwardSession("C_Decrypt", &Hsm::C_Decrypt, session, data, dataLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR out,
                                     CK_ULONG_PTR outLength) {
    return ForwardSession("C_DecryptUpdate", &Hsm::C_DecryptUpdate, session, part, partLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_DecryptFinal", &Hsm::C_DecryptFinal, session, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) {
    return ForwardSession("C_DigestInit", &Hsm::C_DigestInit, session, mechanism);
}
TLXTEST_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                              CK_ULONG_PTR outLength) {
    return ForwardSession("C_Digest", &Hsm::C_Digest, session, data, dataLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength) {
    return ForwardSession("C_DigestUpdate", &Hsm::C_DigestUpdate, session, part, partLength);
}
TLXTEST_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    return ForwardSession("C_DigestKey", &Hsm::C_DigestKey, session, key);
}
TLXTEST_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_DigestFinal", &Hsm::C_DigestFinal, session, out, outLength);
}
TLXTEST_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    JournalEntry entry("C_SignInit");
    entry.session = session;
    entry.object = key;
    if (mechanism != nullptr) {
        // The caller's mechanism is journaled, for example CKM_ECDSA_SHA256, even when SoftHSM is
        // given CKM_ECDSA below.
        entry.mechanism = mechanism->mechanism;
    }
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // The offer is decided here, when the signing begins. Where hashing is not offered, the
        // mechanism goes to SoftHSM as it is, and SoftHSM decides whether it knows it.
        const HashingEcdsa* hashing = mechanism != nullptr ? HashingEcdsaOf(c.settings(), mechanism->mechanism) : nullptr;
        CK_MECHANISM plain{CKM_ECDSA, nullptr, 0};
        const CK_RV rv = c.hsm.C_SignInit(session, hashing != nullptr ? &plain : mechanism, key);
        if (rv == CKR_OK && hashing != nullptr) {
            // Tells C_Sign to hash the data first. Any other mechanism begun successfully removes
            // the mark, or its data would be hashed by mistake. A refused start changes nothing,
            // so a signing already under way on the session keeps its mark.
            c.runtime().hashingSignatures[session] = hashing->mechanism;
        } else if (rv == CKR_OK) {
            c.runtime().hashingSignatures.erase(session);
        }
        return rv;
    });
}
TLXTEST_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                             CK_ULONG_PTR outLength) {
    JournalEntry entry("C_Sign");
    entry.session = session;
    return Run(std::move(entry), NoObject, [&](Context& c) {
        auto& hashingSignatures = c.runtime().hashingSignatures;
        const auto hashingSignature = hashingSignatures.find(session);
        std::vector<CK_BYTE> hash;
        if (hashingSignature != hashingSignatures.end()) {
            // C_SignInit stores only mechanisms from the table, so the lookup finds one. The hash
            // is made again for each call, the length query included, because the caller passes
            // the data every time.
            hash = HashFor(*HashingEcdsaNamed(hashingSignature->second), data, dataLength);
            if (hash.empty()) {
                return CKR_GENERAL_ERROR;
            }
        }
        // An empty hash means the signature is not a hashing one, as a failed hash has returned
        // above; empty data still yields a full-length digest.
        const CK_RV rv = hash.empty() ? c.hsm.C_Sign(session, data, dataLength, out, outLength)
                                      : c.hsm.C_Sign(session, hash.data(), CK_ULONG(hash.size()), out, outLength);
        // Only a length query and a buffer too small leave the signing begun.
        const bool goesOn = (rv == CKR_OK && out == nullptr) || rv == CKR_BUFFER_TOO_SMALL;
        // The mark must outlast a length query, or the call that follows with a buffer would sign
        // the raw data. Once the signing is over, by success or by error, it goes.
        if (hashingSignature != hashingSignatures.end() && !goesOn) {
            hashingSignatures.erase(hashingSignature);
        }
        // The hostile changes are for signatures really written. A length query keeps its true
        // answer, so the caller allocates the right size and then meets the fault in the
        // signature.
        const bool written = rv == CKR_OK && out != nullptr && outLength != nullptr && *outLength > 0;
        if (written && (c.settings().hostile & TM_HOSTILE_SHORT_SIGNATURE) != 0) {
            --*outLength;
        }
        // The length is tested again because the shortening above may have made it 0. With both
        // flags, a 64-byte signature is reported as 63 bytes, and it is the last of those 63 that
        // gets its lowest bit flipped, so the change stays within what the caller reads.
        if (written && *outLength > 0 && (c.settings().hostile & TM_HOSTILE_WRONG_SIGNATURE) != 0) {
            out[*outLength - 1] ^= 0x01;
        }
        return rv;
    });
}
TLXTEST_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength) {
    return ForwardSession("C_SignUpdate", &Hsm::C_SignUpdate, session, part, partLength);
}
TLXTEST_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_SignFinal", &Hsm::C_SignFinal, session, out, outLength);
}
TLXTEST_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return ForwardSession("C_SignRecoverInit", &Hsm::C_SignRecoverInit, session, mechanism, key);
}
TLXTEST_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                                   CK_ULONG_PTR outLength) {
    return ForwardSession("C_SignRecover", &Hsm::C_SignRecover, session, data, dataLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return ForwardSession("C_VerifyInit", &Hsm::C_VerifyInit, session, mechanism, key);
}
TLXTEST_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                              CK_ULONG signatureLength) {
    return ForwardSession("C_Verify", &Hsm::C_Verify, session, data, dataLength, signature, signatureLength);
}
TLXTEST_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength) {
    return ForwardSession("C_VerifyUpdate", &Hsm::C_VerifyUpdate, session, part, partLength);
}
TLXTEST_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    return ForwardSession("C_VerifyFinal", &Hsm::C_VerifyFinal, session, signature, signatureLength);
}
TLXTEST_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return ForwardSession("C_VerifyRecoverInit", &Hsm::C_VerifyRecoverInit, session, mechanism, key);
}
TLXTEST_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                                     CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_VerifyRecover", &Hsm::C_VerifyRecover, session, signature, signatureLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength,
                                           CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_DigestEncryptUpdate", &Hsm::C_DigestEncryptUpdate, session, part, partLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength,
                                           CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_DecryptDigestUpdate", &Hsm::C_DecryptDigestUpdate, session, part, partLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength,
                                         CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_SignEncryptUpdate", &Hsm::C_SignEncryptUpdate, session, part, partLength, out, outLength);
}
TLXTEST_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength,
                                           CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return ForwardSession("C_DecryptVerifyUpdate", &Hsm::C_DecryptVerifyUpdate, session, part, partLength, out, outLength);
}

// ---- Keys and random numbers -----------------------------------------------------------------

TLXTEST_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR attributes,
                                   CK_ULONG length, CK_OBJECT_HANDLE_PTR key) {
    return ForwardSession("C_GenerateKey", &Hsm::C_GenerateKey, session, mechanism, attributes, length, key);
}

TLXTEST_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                       CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicLength,
                                       CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateLength,
                                       CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    JournalEntry entry("C_GenerateKeyPair");
    entry.session = session;
    entry.mechanism = mechanism != nullptr ? mechanism->mechanism : CK_UNAVAILABLE_INFORMATION;
    entry.AddTemplate(publicTemplate, publicLength, true);
    // Both templates go into one attribute list, and this number marks where the private one
    // begins, so it must be taken between the two AddTemplate calls. With 4 public and 6 private
    // attributes recorded, it is 4 and the list ends up with 10.
    entry.publicAttributeCount = entry.attributes.size();
    entry.AddTemplate(privateTemplate, privateLength, true);
    return Run(std::move(entry), NoObject, [&](Context& c) {
        // Refusals are made before SoftHSM is called, so no key pair comes into being that would
        // have to be removed. Both checks look at the public template alone, where PKCS#11 puts
        // the modulus size and the curve.
        if (KeySizeRefused(c.settings(), mechanism, publicTemplate, publicLength)) {
            return CKR_KEY_SIZE_RANGE;
        }
        if (const std::optional<CK_RV> refused = CurveRefused(c.settings(), mechanism, publicTemplate, publicLength)) {
            return *refused;
        }
        return c.hsm.C_GenerateKeyPair(session, mechanism, publicTemplate, publicLength, privateTemplate, privateLength,
                                       publicKey, privateKey);
    });
}

TLXTEST_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKey,
                               CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrappedLength) {
    return ForwardSession("C_WrapKey", &Hsm::C_WrapKey, session, mechanism, wrappingKey, key, wrapped, wrappedLength);
}

TLXTEST_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrappingKey,
                                 CK_BYTE_PTR wrapped, CK_ULONG wrappedLength, CK_ATTRIBUTE_PTR attributes,
                                 CK_ULONG length, CK_OBJECT_HANDLE_PTR key) {
    return ForwardSession("C_UnwrapKey", &Hsm::C_UnwrapKey, session, mechanism, unwrappingKey, wrapped, wrappedLength,
                          attributes, length, key);
}

TLXTEST_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                                 CK_ATTRIBUTE_PTR attributes, CK_ULONG length, CK_OBJECT_HANDLE_PTR key) {
    return ForwardSession("C_DeriveKey", &Hsm::C_DeriveKey, session, mechanism, baseKey, attributes, length, key);
}

TLXTEST_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR bytes, CK_ULONG length) {
    return ForwardSession("C_SeedRandom", &Hsm::C_SeedRandom, session, bytes, length);
}

TLXTEST_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR randomData, CK_ULONG length) {
    return ForwardSession("C_GenerateRandom", &Hsm::C_GenerateRandom, session, randomData, length);
}

TLXTEST_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE session) {
    return ForwardSession("C_GetFunctionStatus", &Hsm::C_GetFunctionStatus, session);
}

TLXTEST_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE session) {
    return ForwardSession("C_CancelFunction", &Hsm::C_CancelFunction, session);
}

// ---- Vendor functions ------------------------------------------------------------------------

#ifdef TLXTEST_KX_LOGIN
TLXTEST_EXPORT CK_RV KX_Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    JournalEntry entry("KX_Login");
    entry.session = session;
    entry.userType = userType;
    entry.SetPin(pin, length);
    // The logic is in SignatureLogin, so that the entry point only journals its arguments; a fault
    // set for the name KX_Login is answered before any of it runs.
    return Run(std::move(entry), NoObject, [&](Context& c) { return SignatureLogin(c, session, userType, pin, length); });
}
#endif

#ifdef TLXTEST_KX_SET_PIN
TLXTEST_EXPORT CK_RV KX_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                               CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    JournalEntry entry("KX_SetPIN");
    entry.session = session;
    entry.SetPin(oldPin, oldLength);
    entry.SetNewPin(newPin, newLength);
    return Run(std::move(entry), NoObject,
               [&](Context& c) { return ChangeSignaturePin(c, session, oldPin, oldLength, newPin, newLength); });
}
#endif

#ifdef TLXTEST_KX_TOKEN_INFO
TLXTEST_EXPORT CK_RV KX_GetTokenInfo(CK_SLOT_ID slot, void* info) {
    JournalEntry entry("KX_GetTokenInfo");
    entry.slot = slot;
    return Run(std::move(entry), NoObject, [&](Context& c) { return FillKxTokenInfo(c, slot, info); });
}
#endif

// ---- The function list -----------------------------------------------------------------------

#ifdef TLXTEST_NO_INIT_TOKEN
#define TLXTEST_INIT_TOKEN_ENTRY nullptr
#else
// Each build needs an entry at this position: the list is filled by order, so leaving it out would
// shift all functions after it by one.
#define TLXTEST_INIT_TOKEN_ENTRY C_InitToken
#endif

namespace {
// Filled by position in the order of CK_FUNCTION_LIST, starting with the Cryptoki version, 2.40.
// Functions that share a signature, such as C_Encrypt and C_Decrypt, can be swapped here without a
// compiler error. The list itself is not altered when a function is to be missing; the copy below
// is.
CK_FUNCTION_LIST functionList = {
    {2, 40},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, TLXTEST_INIT_TOKEN_ENTRY, C_InitPIN, C_SetPIN, C_OpenSession,
    C_CloseSession, C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login,
    C_Logout, C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue,
    C_SetAttributeValue, C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt,
    C_EncryptUpdate, C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit,
    C_Digest, C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal,
    C_SignRecoverInit, C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit,
    C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate, C_DecryptVerifyUpdate,
    C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom,
    C_GetFunctionStatus, C_CancelFunction, C_WaitForSlotEvent,
};

// The list handed out while a function is to be missing: the caller keeps the pointer, so it
// lives as long as the module; each such C_GetFunctionList writes it again.
CK_FUNCTION_LIST listWithoutOne;

CK_FUNCTION_LIST* ListToHandOut(const std::string& missing) {
    if (missing.empty()) {
        return &functionList;
    }
    // Starts from the full list each time, so a function dropped by an earlier call is back.
    // Programs that kept the pointer from such a call see the new content too, as there is only
    // one copy.
    listWithoutOne = functionList;
// Compares the wanted name with each function's own, turned into a string by the macro. For
// "C_Login" just that pointer becomes null; a name that matches none leaves the copy complete. The
// exported symbol stays either way.
#define TLXTEST_DROP(name) if (missing == #name) { listWithoutOne.name = nullptr; }
    TLXTEST_FOR_EACH_FUNCTION(TLXTEST_DROP)
#undef TLXTEST_DROP
    return &listWithoutOne;
}
}  // namespace

TLXTEST_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    ApplyConfFile();  // a program asks for the list before it initialises the module
    // Follows the steps of Run without using it: Run answers CKR_GENERAL_ERROR when SoftHSM's
    // functions are not available, while this list consists of the module's own functions and can
    // be given out regardless.
    JournalEntry entry("C_GetFunctionList");
    Module& module = TheModule();
    const InsideModule inside(module.pace, entry.function);
    std::lock_guard<std::mutex> lock(module.mutex);
    try {
        const std::optional<CK_RV> fault = TakeFault(module.settings.faults, entry.function, [] { return OptionalClass(); });
        // An injected fault comes before the check of the argument. The caller's pointer is
        // written only on success, so after a fault it still holds what it held before.
        entry.rv = fault ? *fault : list == nullptr ? CKR_ARGUMENTS_BAD : CKR_OK;
        if (!fault && list != nullptr) {
            *list = ListToHandOut(module.settings.missingFunction);
        }
        // Copied out first, because the entry is moved into the journal on the next line.
        const CK_RV rv = entry.rv;
        module.runtime.journal.Record(std::move(entry), module.settings.journalFile);
        return rv;
    } catch (const std::exception&) {
        return CKR_HOST_MEMORY;  // only allocations can fail here
    }
}
