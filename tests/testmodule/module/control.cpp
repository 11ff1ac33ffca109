// The TM_ control functions (tlxtest_control.h), exported by every variant of the module.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "export.h"
#include "module_state.h"

namespace tlxtest {
namespace {

// Runs a change of the module's state under its lock; a failed allocation leaves the state as it was.
template <typename Change>
void Control(Change change) {
    // Run holds this same mutex while SoftHSM answers, so a change made here waits for the PKCS#11
    // call in progress and no call sees it half done. The mutex is not recursive: `change` must
    // not call another TM_ function that goes through Control.
    Module& module = TheModule();
    std::lock_guard<std::mutex> lock(module.mutex);
    try {
        change(module);
    } catch (const std::exception&) {
        // nothing to report through a void C function
    }
}

// A change of the pace, which has locks of its own: it never waits for a call in progress.
template <typename Change>
void PaceControl(Change change) {
    // The module mutex is left alone on purpose: it can be held for the whole of a SoftHSM call,
    // and a test has to be able to alter the pace or release a hang meanwhile.
    try {
        change(TheModule().pace);
    } catch (const std::exception&) {
        // nothing to report through a void C function
    }
}

// Copies the caller's strings, so the array may go away after the call. A null array gives an
// empty list whatever `length` says, and a null label becomes an empty one, which keeps the
// positions of the labels after it.
std::vector<std::string> LabelList(const char* const* labels, unsigned long length) {
    std::vector<std::string> list;
    for (unsigned long i = 0; labels != nullptr && i < length; ++i) {
        list.emplace_back(labels[i] != nullptr ? labels[i] : "");
    }
    return list;
}

void ResetPins(Runtime& runtime) {
    runtime.userPin = {};
    runtime.soPin = {};
    runtime.signaturePin = {};
}

}  // namespace
}  // namespace tlxtest

using namespace tlxtest;

TLXTEST_EXPORT void TM_Reset(void) {
    // One Control call covers the whole reset, so another thread finds either the old state or the
    // new. Clearing appliedConf as well lets the configuration file be applied again after the
    // reset.
    Control([](Module& m) {
        ResetSettings(m);
        ResetPins(m.runtime);
        m.runtime.signatureSessions.clear();
        m.runtime.hashingSignatures.clear();
        m.runtime.journal.Clear();
        m.runtime.appliedConf.clear();
        m.pace.ClearMaxInside();
    });
}

TLXTEST_EXPORT void TM_SetMissingFunction(const char* name) {
    // Takes effect at the next C_GetFunctionList, where ListToHandOut compares the name; null
    // hands out the full list again.
    Control([name](Module& m) { m.settings.missingFunction = name != nullptr ? name : ""; });
}

TLXTEST_EXPORT void TM_SetSlotMode(int mode) {
    Control([mode](Module& m) {
        // A number that is none of the three modes selects TM_SLOTS_SOFTHSM. The serials and
        // readers kept for the previous mode are dropped with it, so that the new mode starts with
        // none.
        const bool known = mode == TM_SLOTS_SOFTHSM || mode == TM_SLOTS_LAYOUT || mode == TM_SLOTS_PCSC;
        m.settings.slotMode = known ? mode : TM_SLOTS_SOFTHSM;
        m.runtime.slotSerials.clear();
        m.runtime.readers.clear();
    });
}

TLXTEST_EXPORT void TM_SetSlotLayout(const char* const* labels, unsigned long count) {
    Control([&](Module& m) {
        m.settings.layoutLabels = LabelList(labels, count);
        m.runtime.slotSerials.clear();
    });
}

TLXTEST_EXPORT void TM_SetCardTokens(const char* const* labels, unsigned long count) {
    Control([&](Module& m) { m.settings.cardTokens = LabelList(labels, count); });
}

TLXTEST_EXPORT void TM_SetTokenInfoField(int field, const void* bytes, unsigned long len) {
    Control([&](Module& m) {
        // The bounds are checked before the index is used; a field outside 0 to kTokenFieldCount -
        // 1 changes nothing.
        if (field < 0 || field >= static_cast<int>(kTokenFieldCount)) {
            return;
        }
        auto& value = m.settings.tokenFields[field];
        if (bytes == nullptr) {
            value.reset();
        } else {
            // At most 32 bytes are kept: a value of 40 is cut to 32, one of 5 stays 5. The length
            // is explicit, so the bytes may contain zeros and need no terminator.
            value = std::string(static_cast<const char*>(bytes), std::min<unsigned long>(len, 32));
        }
    });
}

TLXTEST_EXPORT void TM_SetFreePublicMemory(CK_ULONG freeMemory) {
    Control([freeMemory](Module& m) { m.settings.freePublicMemory = freeMemory; });
}

TLXTEST_EXPORT void TM_SetFirmwareVersion(CK_BYTE major, CK_BYTE minor) {
    Control([&](Module& m) { m.settings.firmware = CK_VERSION{major, minor}; });
}

TLXTEST_EXPORT void TM_SetProtectedPath(int on) {
    Control([on](Module& m) { m.settings.protectedPath = on != 0; });
}

TLXTEST_EXPORT void TM_PadPushPin(const char* pin) {
    Control([pin](Module& m) { m.runtime.pad.push_back({pin != nullptr ? pin : "", std::nullopt}); });
}

TLXTEST_EXPORT void TM_PadPushResult(CK_RV rv) {
    // A pad entry with a result instead of a PIN: the call that takes it ends with `rv`, and its
    // PIN never reaches SoftHSM.
    Control([rv](Module& m) { m.runtime.pad.push_back({"", rv}); });
}

TLXTEST_EXPORT void TM_SetLockAfter(unsigned long tries) {
    Control([tries](Module& m) { m.settings.lockAfter = tries; });
}

TLXTEST_EXPORT void TM_SetPinLocked(CK_USER_TYPE who, int locked) {
    Control([&](Module& m) {
        // Locking keeps the wrong tries counted so far, unlocking sets them to 0: {2, unlocked}
        // becomes {2, locked}, and {3, locked} becomes {0, unlocked}. A user type PinOf does not
        // know is ignored.
        if (PinState* pin = PinOf(m.runtime, who)) {
            *pin = PinState{locked != 0 ? pin->wrongTries : 0, locked != 0};
        }
    });
}

TLXTEST_EXPORT void TM_SetSignaturePin(const char* pin) {
    Control([pin](Module& m) { m.settings.signaturePin = pin != nullptr ? pin : kDefaultSignaturePin; });
}

TLXTEST_EXPORT void TM_SetSignatureUserPin(const char* userPin) {
    Control([userPin](Module& m) {
        // Null means no user PIN, and KX_Login then leaves SoftHSM's login state alone. An empty
        // string is still a PIN that is set, and would be tried.
        m.settings.signatureUserPin = userPin != nullptr ? std::optional<std::string>(userPin) : std::nullopt;
    });
}

TLXTEST_EXPORT void TM_SetKeygenHw(int on, CK_ULONG minBits, CK_ULONG maxBits) {
    Control([&](Module& m) {
        // A bound of 0 means no bound. The same two numbers serve C_GetMechanismInfo, which
        // reports them, and C_GenerateKeyPair, which refuses RSA sizes outside them.
        m.settings.keygenHw = on != 0;
        m.settings.keygenMinBits = minBits;
        m.settings.keygenMaxBits = maxBits;
    });
}

TLXTEST_EXPORT void TM_SetEcKeygenHw(int on, CK_ULONG minBits, CK_ULONG maxBits) {
    Control([&](Module& m) {
        // Unlike the RSA bounds, these only change what C_GetMechanismInfo reports;
        // C_GenerateKeyPair turns EC keys down by curve, through TM_RefuseKeygenCurve.
        m.settings.ecKeygenHw = on != 0;
        m.settings.ecKeygenMinBits = minBits;
        m.settings.ecKeygenMaxBits = maxBits;
    });
}

TLXTEST_EXPORT void TM_RefuseKeygenCurve(const void* params, CK_ULONG length, CK_RV rv) {
    Control([&](Module& m) {
        if (params == nullptr) {
            m.settings.refusedKeygenCurves.clear();
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(params);
        // The encoded parameters are copied. Entries add up and the first match answers, so naming
        // a curve again with another code has no effect until the list is cleared with null
        // `params`.
        m.settings.refusedKeygenCurves.push_back({std::vector<unsigned char>(bytes, bytes + length), rv});
    });
}

TLXTEST_EXPORT void TM_HideMechanism(CK_MECHANISM_TYPE mechanism) {
    Control([mechanism](Module& m) { m.settings.hiddenMechanism = mechanism; });
}

TLXTEST_EXPORT void TM_SetEcdsaHashing(int on) {
    Control([on](Module& m) { m.settings.ecdsaHashing = on != 0; });
}

TLXTEST_EXPORT void TM_AddFault(const char* function, CK_RV rv, CK_OBJECT_CLASS objectClass, unsigned long nth) {
    Control([&](Module& m) {
        if (function != nullptr) {
            m.settings.faults.push_back({function, rv, objectClass, nth, 0});
        }
    });
}

TLXTEST_EXPORT void TM_ClearFaults(void) {
    Control([](Module& m) { m.settings.faults.clear(); });
}

TLXTEST_EXPORT void TM_AddUnknownAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) {
    Control([&](Module& m) { m.settings.unknownAttributes.push_back({type, objectClass}); });
}

TLXTEST_EXPORT void TM_AddSensitiveAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) {
    // Shares the list of the unknown attributes and differs only in its answer, so
    // TM_ClearUnknownAttributes removes these too.
    Control([&](Module& m) { m.settings.unknownAttributes.push_back({type, objectClass, CKR_ATTRIBUTE_SENSITIVE}); });
}

TLXTEST_EXPORT void TM_RefuseCombinedReads(CK_RV rv) {
    // CKR_OK switches the refusal off. Reads of a single attribute are answered in either case.
    Control([&](Module& m) { m.settings.combinedReadAnswer = rv; });
}

TLXTEST_EXPORT void TM_ClearUnknownAttributes(void) {
    Control([](Module& m) { m.settings.unknownAttributes.clear(); });
}

TLXTEST_EXPORT void TM_SetHostile(unsigned flags) {
    Control([flags](Module& m) { m.settings.hostile = flags; });
}

TLXTEST_EXPORT unsigned long TM_JournalSize(void) {
    unsigned long size = 0;
    Control([&](Module& m) { size = m.runtime.journal.Size(); });
    return size;
}

TLXTEST_EXPORT int TM_JournalGet(unsigned long index, TmCall* out) {
    bool filled = false;
    // A null `out` is caught before the journal is asked, and the result is then 0, as when the
    // journal has nothing to give for the index.
    Control([&](Module& m) { filled = out != nullptr && m.runtime.journal.Get(index, *out); });
    return filled ? 1 : 0;
}

TLXTEST_EXPORT unsigned long TM_JournalValue(unsigned long index, unsigned long attrIndex, void* buffer, unsigned long capacity) {
    unsigned long length = 0;
    Control([&](Module& m) { length = m.runtime.journal.Value(index, attrIndex, buffer, capacity); });
    return length;
}

TLXTEST_EXPORT void TM_JournalClear(void) {
    Control([](Module& m) {
        m.runtime.journal.Clear();
        // The highest number of concurrent calls is cleared along with the journal, so both
        // describe the same stretch of a test.
        m.pace.ClearMaxInside();
    });
}

TLXTEST_EXPORT void TM_SetLatency(unsigned long microsPerCall) {
    PaceControl([=](Pace& pace) { pace.SetLatency(microsPerCall); });
}

TLXTEST_EXPORT void TM_SetFunctionDelay(const char* function, unsigned long micros) {
    PaceControl([=](Pace& pace) {
        if (function != nullptr) {
            pace.SetFunctionDelay(function, micros);
        }
    });
}

TLXTEST_EXPORT void TM_SetPadWait(unsigned long millis) {
    PaceControl([=](Pace& pace) { pace.SetPadWait(millis); });
}

TLXTEST_EXPORT void TM_SetHang(const char* function) {
    PaceControl([=](Pace& pace) { pace.SetHang(function != nullptr ? function : ""); });
}

TLXTEST_EXPORT void TM_ReleaseHang(void) {
    PaceControl([](Pace& pace) { pace.Release(); });
}

TLXTEST_EXPORT unsigned long TM_MaxConcurrentCalls(void) {
    unsigned long most = 0;
    PaceControl([&](Pace& pace) { most = pace.MaxInside(); });
    return most;
}
