/*
 * Owns the one module state of the process and the rules by which use changes it. PIN checks move
 * a lock counter, calls use up injected faults, and logins without a PIN use up queued pad
 * answers. The functions work on state passed in by reference and take no lock themselves.
 */
#include <cstring>
#include <utility>

#include "module_state.h"

namespace tlxtest {

Module& TheModule() {
    static Module module;
    return module;
}

PinState* PinOf(Runtime& runtime, CK_USER_TYPE who) {
    switch (who) {
    case CKU_USER:
    case CKU_CONTEXT_SPECIFIC:
        return &runtime.userPin;
    case CKU_SO:
        return &runtime.soPin;
    case TM_SIGNATURE_PIN:
        return &runtime.signaturePin;
    default:
        return nullptr;
    }
}

// The lock is sticky: a correct PIN clears the count but not `locked`. With lockAfter 3, the third
// wrong PIN in a row locks, and 0 never locks. Other return codes change nothing.
void CountPinAnswer(PinState& pin, CK_RV rv, unsigned long lockAfter) {
    if (rv == CKR_OK) {
        pin.wrongTries = 0;
    } else if (rv == CKR_PIN_INCORRECT) {
        ++pin.wrongTries;
        pin.locked = pin.locked || (lockAfter != 0 && pin.wrongTries >= lockAfter);
    }
}

void ResetSettings(Module& module) {
    module.settings = Settings{};
    module.pace.Reset();
    module.runtime.pad.clear();
    module.runtime.slotSerials.clear();
    module.runtime.readers.clear();
}

std::optional<CK_RV> TakeFault(std::vector<Fault>& faults, const std::string& function, const ClassLookup& classOf) {
    // The outer optional says whether the lookup was done, the inner one whether the call has an
    // object. Without an object, a fault that filters by class does not match.
    std::optional<std::optional<CK_OBJECT_CLASS>> objectClass;  // looked up once, when needed
    std::optional<CK_RV> fired;
    // The loop goes on after a fault fires so that later matching faults still count this call;
    // the first one in list order gives the answer. A fault with nth 2 skips one matching call,
    // fires on the next and then stays quiet, because `seen` stops at nth.
    for (Fault& fault : faults) {
        if (fault.function != function) {
            continue;
        }
        if (fault.objectClass != TM_ANY_CLASS) {
            if (!objectClass) {
                objectClass = classOf();
            }
            if (*objectClass != fault.objectClass) {
                continue;
            }
        }
        if (fault.nth == 0) {
            fired = fired.value_or(fault.rv);
        } else if (fault.seen < fault.nth && ++fault.seen == fault.nth) {
            fired = fired.value_or(fault.rv);
        }
    }
    return fired;
}

// For a typed PIN the pointer leads into this object, so it is good only while the object lives
// and `typed` is unchanged.
CK_UTF8CHAR_PTR PinInput::Data() {
    return typed ? reinterpret_cast<CK_UTF8CHAR_PTR>(typed->data()) : callerPin_;
}

CK_ULONG PinInput::Length() const {
    return typed ? typed->size() : callerLength_;
}

bool PinInput::Equals(const std::string& pin) {
    const CK_UTF8CHAR_PTR data = Data();
    return data != nullptr && Length() == pin.size() && std::memcmp(data, pin.data(), pin.size()) == 0;
}

PinInput TakePin(Module& module, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    PinInput input(pin, length);
    if (pin != nullptr || !module.settings.protectedPath) {
        return input;
    }
    std::deque<PadAnswer>& pad = module.runtime.pad;
    if (pad.empty()) {
        input.endsWith = CKR_FUNCTION_FAILED;
        return input;
    }
    PadAnswer answer = std::move(pad.front());
    pad.pop_front();
    input.fromPad = true;
    if (answer.result) {
        input.endsWith = answer.result;
    } else {
        input.typed = std::move(answer.pin);
    }
    return input;
}

}  // namespace tlxtest
