/*
 * Reworks SoftHSM's token information into the record the module reports. AdjustTokenInfo edits a
 * CK_TOKEN_INFO in place, and the two conversion functions derive the vendor record from such a
 * result without changing it. Both paths set PIN flags through ApplyPinFlags, which works from a
 * PinState, the lock limit and the flag bits of the PIN concerned. The adjustment has to come
 * first, because the conversions copy its text, numbers and remaining flags and replace just the
 * user-PIN bits.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "hostile.h"
#include "text_fields.h"
#include "token_info.h"

namespace tlxtest {

namespace {

// One PIN's three token flags, so that the same rules can serve the user PIN and the SO PIN.
struct PinFlags {
    CK_FLAGS countLow;
    CK_FLAGS finalTry;
    CK_FLAGS locked;
};
constexpr PinFlags kUserPinFlags{CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED};
constexpr PinFlags kSoPinFlags{CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED};

// With a lock limit the module counts tries itself, so SoftHSM's count flags give way to ours.
void ApplyPinFlags(CK_FLAGS& flags, const PinState& pin, unsigned long lockAfter, const PinFlags& bits) {
    // With a limit of 3, one wrong try sets countLow, and two set finalTry as well, since 2 + 1 ==
    // 3. A limit of 1 sets finalTry before any wrong try. A limit of 0 leaves SoftHSM's count
    // flags alone.
    if (lockAfter != 0) {
        flags &= ~(bits.countLow | bits.finalTry);
        if (!pin.locked && pin.wrongTries > 0) {
            flags |= bits.countLow;
        }
        if (!pin.locked && pin.wrongTries + 1 == lockAfter) {
            flags |= bits.finalTry;
        }
    }
    // Outside the limit check because a PIN can be locked by a setting with no limit given. The
    // bit is added here, not cleared.
    if (pin.locked) {
        flags |= bits.locked;
    }
}

void ApplyFieldOverrides(const Settings& settings, CK_TOKEN_INFO& info) {
    unsigned char* const fields[kTokenFieldCount] = {info.label, info.manufacturerID, info.model, info.serialNumber};
    const std::size_t widths[kTokenFieldCount] = {sizeof info.label, sizeof info.manufacturerID, sizeof info.model,
                                                  sizeof info.serialNumber};
    // The index ties settings.tokenFields to both arrays, so their order must stay the same.
    for (std::size_t i = 0; i < kTokenFieldCount; ++i) {
        if (settings.tokenFields[i]) {
            SetBlankPadded(fields[i], widths[i], *settings.tokenFields[i]);
        }
    }
}

// The token flags with the user-PIN flags of the signature PIN in place of the user PIN's.
CK_FLAGS SignaturePinFlags(CK_FLAGS tokenFlags, const PinState& signaturePin, unsigned long lockAfter) {
    // The locked bit is cleared too, or a locked user PIN would show up as a locked signature PIN.
    CK_FLAGS flags = tokenFlags & ~(kUserPinFlags.countLow | kUserPinFlags.finalTry | kUserPinFlags.locked);
    ApplyPinFlags(flags, signaturePin, lockAfter, kUserPinFlags);
    return flags;
}

// Saturates instead of cutting off high bits: 0x100000001 becomes 0xFFFFFFFF, not 1.
std::uint32_t To32(CK_ULONG number) {
    return static_cast<std::uint32_t>(std::min<CK_ULONG>(number, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void AdjustTokenInfo(const Settings& settings, const Runtime& runtime, CK_TOKEN_INFO& info) {
    // Overrides go in before the hostile strings, which would otherwise be overwritten.
    ApplyFieldOverrides(settings, info);
    if ((settings.hostile & TM_HOSTILE_TOKEN_STRINGS) != 0) {
        MakeTokenStringsInvalid(info);
    }
    if (settings.freePublicMemory != CK_UNAVAILABLE_INFORMATION) {
        info.ulFreePublicMemory = settings.freePublicMemory;
    }
    if (settings.firmware) {
        info.firmwareVersion = *settings.firmware;
    }
    if (settings.protectedPath) {
        info.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    }
    // A token that is not initialised keeps its PIN flags as they came.
    if ((info.flags & CKF_TOKEN_INITIALIZED) != 0) {
        ApplyPinFlags(info.flags, runtime.userPin, settings.lockAfter, kUserPinFlags);
        ApplyPinFlags(info.flags, runtime.soPin, settings.lockAfter, kSoPinFlags);
    }
}

KxTokenInfo ToKxTokenInfo(const CK_TOKEN_INFO& info, const PinState& signaturePin, unsigned long lockAfter) {
    KxTokenInfo record{};
    std::memcpy(record.label, info.label, sizeof record.label);
    std::memcpy(record.manufacturerID, info.manufacturerID, sizeof record.manufacturerID);
    std::memcpy(record.model, info.model, sizeof record.model);
    std::memcpy(record.serialNumber, info.serialNumber, sizeof record.serialNumber);
    record.flags = To32(SignaturePinFlags(info.flags, signaturePin, lockAfter));
    record.ulMaxSessionCount = To32(info.ulMaxSessionCount);
    record.ulSessionCount = To32(info.ulSessionCount);
    record.ulMaxRwSessionCount = To32(info.ulMaxRwSessionCount);
    record.ulRwSessionCount = To32(info.ulRwSessionCount);
    record.ulMaxPinLen = To32(info.ulMaxPinLen);
    record.ulMinPinLen = To32(info.ulMinPinLen);
    record.ulTotalPublicMemory = To32(info.ulTotalPublicMemory);
    record.ulFreePublicMemory = To32(info.ulFreePublicMemory);
    record.ulTotalPrivateMemory = To32(info.ulTotalPrivateMemory);
    record.ulFreePrivateMemory = To32(info.ulFreePrivateMemory);
    record.hardwareVersion = info.hardwareVersion;
    record.firmwareVersion = info.firmwareVersion;
    std::memcpy(record.utcTime, info.utcTime, sizeof record.utcTime);
    return record;
}

CK_TOKEN_INFO ToNativeKxTokenInfo(const CK_TOKEN_INFO& info, const PinState& signaturePin, unsigned long lockAfter) {
    CK_TOKEN_INFO record = info;
    record.flags = SignaturePinFlags(info.flags, signaturePin, lockAfter);
    return record;
}

}  // namespace tlxtest
