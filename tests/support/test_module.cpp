/*
 * Loads a PKCS#11 test module at run time and lets tests steer it through its additional TM_
 * functions. The constructor looks up all the control functions and the standard function list at
 * once, so a library that lacks one is refused before a test can use it. The other methods mostly
 * forward a single call, turning strings, vectors, optionals and booleans into C pointers, lengths
 * and 0 or 1. Journal, Calls and JournalValue go the other way and copy recorded calls out of the
 * module. No setting is stored in this class.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "test_module.h"
#include "pkcs11_check.h"

namespace tavro::test {

// Holds one pointer per TM_ function. decltype takes each type from the function's declaration
// without using the function itself, so the test program need not link against the module. A new
// control needs a member here, a Bind line in the constructor and a forwarding method.
struct TestModule::Controls {
    decltype(&TM_Reset) reset;
    decltype(&TM_SetMissingFunction) setMissingFunction;
    decltype(&TM_SetSlotMode) setSlotMode;
    decltype(&TM_SetSlotLayout) setSlotLayout;
    decltype(&TM_SetCardTokens) setCardTokens;
    decltype(&TM_SetTokenInfoField) setTokenInfoField;
    decltype(&TM_SetFreePublicMemory) setFreePublicMemory;
    decltype(&TM_SetFirmwareVersion) setFirmwareVersion;
    decltype(&TM_SetProtectedPath) setProtectedPath;
    decltype(&TM_PadPushPin) padPushPin;
    decltype(&TM_PadPushResult) padPushResult;
    decltype(&TM_SetLockAfter) setLockAfter;
    decltype(&TM_SetPinLocked) setPinLocked;
    decltype(&TM_SetSignaturePin) setSignaturePin;
    decltype(&TM_SetSignatureUserPin) setSignatureUserPin;
    decltype(&TM_SetKeygenHw) setKeygenHw;
    decltype(&TM_SetEcKeygenHw) setEcKeygenHw;
    decltype(&TM_RefuseKeygenCurve) refuseKeygenCurve;
    decltype(&TM_AddFault) addFault;
    decltype(&TM_ClearFaults) clearFaults;
    decltype(&TM_SetHostile) setHostile;
    decltype(&TM_AddUnknownAttribute) addUnknownAttribute;
    decltype(&TM_ClearUnknownAttributes) clearUnknownAttributes;
    decltype(&TM_AddSensitiveAttribute) addSensitiveAttribute;
    decltype(&TM_RefuseCombinedReads) refuseCombinedReads;
    decltype(&TM_HideMechanism) hideMechanism;
    decltype(&TM_SetEcdsaHashing) setEcdsaHashing;
    decltype(&TM_SetLatency) setLatency;
    decltype(&TM_SetFunctionDelay) setFunctionDelay;
    decltype(&TM_SetPadWait) setPadWait;
    decltype(&TM_SetHang) setHang;
    decltype(&TM_ReleaseHang) releaseHang;
    decltype(&TM_MaxConcurrentCalls) maxConcurrentCalls;
    decltype(&TM_JournalSize) journalSize;
    decltype(&TM_JournalGet) journalGet;
    decltype(&TM_JournalValue) journalValue;
    decltype(&TM_JournalClear) journalClear;
};

namespace {

// Takes the pointer type from the member to be filled. The compiler cannot compare the name with
// that type: "TM_SetHang" bound to `setLatency` would compile and then be called with the wrong
// arguments.
template <typename Function>
void Bind(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("not a test module: no ") + name);
    }
}

// The pointers lead into the strings of `texts` and hold only while those live unchanged. Callers
// therefore pass their own parameter, which outlasts the call into the module.
std::vector<const char*> CStrings(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    return pointers;
}

}  // namespace

// unique_ptr runs this only for a handle that is not null, so a failed dlopen is never followed by
// dlclose.
void TestModule::Closer::operator()(void* handle) const {
    dlclose(handle);
}

// RTLD_NOW resolves the library's undefined functions here, so a broken module fails at loading
// and not in the middle of a test. If a later step throws, the members already made are destroyed,
// which closes the library again.
TestModule::TestModule(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW)), controls_(std::make_unique<Controls>()) {
    if (!handle_) {
        // dlerror describes the latest failure of the dl functions, so it is read before any other
        // of them is called.
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    }
    void* handle = handle_.get();
    Controls& c = *controls_;
    Bind(handle, "TM_Reset", c.reset);
    Bind(handle, "TM_SetMissingFunction", c.setMissingFunction);
    Bind(handle, "TM_SetSlotMode", c.setSlotMode);
    Bind(handle, "TM_SetSlotLayout", c.setSlotLayout);
    Bind(handle, "TM_SetCardTokens", c.setCardTokens);
    Bind(handle, "TM_SetTokenInfoField", c.setTokenInfoField);
    Bind(handle, "TM_SetFreePublicMemory", c.setFreePublicMemory);
    Bind(handle, "TM_SetFirmwareVersion", c.setFirmwareVersion);
    Bind(handle, "TM_SetProtectedPath", c.setProtectedPath);
    Bind(handle, "TM_PadPushPin", c.padPushPin);
    Bind(handle, "TM_PadPushResult", c.padPushResult);
    Bind(handle, "TM_SetLockAfter", c.setLockAfter);
    Bind(handle, "TM_SetPinLocked", c.setPinLocked);
    Bind(handle, "TM_SetSignaturePin", c.setSignaturePin);
    Bind(handle, "TM_SetSignatureUserPin", c.setSignatureUserPin);
    Bind(handle, "TM_SetKeygenHw", c.setKeygenHw);
    Bind(handle, "TM_SetEcKeygenHw", c.setEcKeygenHw);
    Bind(handle, "TM_RefuseKeygenCurve", c.refuseKeygenCurve);
    Bind(handle, "TM_AddFault", c.addFault);
    Bind(handle, "TM_ClearFaults", c.clearFaults);
    Bind(handle, "TM_SetHostile", c.setHostile);
    Bind(handle, "TM_AddUnknownAttribute", c.addUnknownAttribute);
    Bind(handle, "TM_ClearUnknownAttributes", c.clearUnknownAttributes);
    Bind(handle, "TM_AddSensitiveAttribute", c.addSensitiveAttribute);
    Bind(handle, "TM_RefuseCombinedReads", c.refuseCombinedReads);
    Bind(handle, "TM_HideMechanism", c.hideMechanism);
    Bind(handle, "TM_SetEcdsaHashing", c.setEcdsaHashing);
    Bind(handle, "TM_SetLatency", c.setLatency);
    Bind(handle, "TM_SetFunctionDelay", c.setFunctionDelay);
    Bind(handle, "TM_SetPadWait", c.setPadWait);
    Bind(handle, "TM_SetHang", c.setHang);
    Bind(handle, "TM_ReleaseHang", c.releaseHang);
    Bind(handle, "TM_MaxConcurrentCalls", c.maxConcurrentCalls);
    Bind(handle, "TM_JournalSize", c.journalSize);
    Bind(handle, "TM_JournalGet", c.journalGet);
    Bind(handle, "TM_JournalValue", c.journalValue);
    Bind(handle, "TM_JournalClear", c.journalClear);
    // The standard entry point goes through the same check as the controls, then supplies the
    // function table. The table belongs to the module, so `functions_` must not be used after this
    // object has closed the library.
    CK_C_GetFunctionList getFunctionList = nullptr;
    Bind(handle, "C_GetFunctionList", getFunctionList);
    Check(getFunctionList(&functions_), "C_GetFunctionList");
}

// Defaulted here and not in the header because destroying the unique_ptr to Controls needs its
// full definition, which only this file has.
TestModule::~TestModule() = default;

// Gives null for a name the library does not export, where Bind would throw; the caller has to
// check.
void* TestModule::Symbol(const char* name) const {
    return dlsym(handle_.get(), name);
}

// The forwarding methods can be const because they change the loaded library and not this object.
// dlopen gives the same library for the same file, so two TestModule objects on one path act on
// the same switches.
void TestModule::Reset() const { controls_->reset(); }
void TestModule::SetMissingFunction(const std::string& name) const { controls_->setMissingFunction(name.c_str()); }
void TestModule::SetSlotMode(int mode) const { controls_->setSlotMode(mode); }

void TestModule::SetSlotLayout(const std::vector<std::string>& labels) const {
    // Must stay a named local until the call is over, since the module receives its array. An
    // empty list is passed as a count of 0.
    const std::vector<const char*> pointers = CStrings(labels);
    controls_->setSlotLayout(pointers.data(), pointers.size());
}

void TestModule::SetCardTokens(const std::vector<std::string>& labels) const {
    const std::vector<const char*> pointers = CStrings(labels);
    controls_->setCardTokens(pointers.data(), pointers.size());
}

// Passes the length along, so the bytes may contain zeros and need no terminator. A default-made
// string_view has a null pointer and length 0, which is exactly the call RestoreTokenInfoField
// makes; "" has length 0 but a pointer that is not null.
void TestModule::SetTokenInfoField(int field, std::string_view bytes) const {
    controls_->setTokenInfoField(field, bytes.data(), bytes.size());
}

void TestModule::RestoreTokenInfoField(int field) const { controls_->setTokenInfoField(field, nullptr, 0); }
void TestModule::SetFreePublicMemory(CK_ULONG freeMemory) const { controls_->setFreePublicMemory(freeMemory); }
void TestModule::SetFirmwareVersion(CK_BYTE major, CK_BYTE minor) const { controls_->setFirmwareVersion(major, minor); }
void TestModule::SetProtectedPath(bool on) const { controls_->setProtectedPath(on ? 1 : 0); }
// Passed as a C string, so the module sees a PIN only up to its first zero byte.
void TestModule::PadPushPin(const std::string& pin) const { controls_->padPushPin(pin.c_str()); }
void TestModule::PadPushResult(CK_RV rv) const { controls_->padPushResult(rv); }
void TestModule::SetLockAfter(unsigned long tries) const { controls_->setLockAfter(tries); }
void TestModule::SetPinLocked(CK_USER_TYPE who, bool locked) const { controls_->setPinLocked(who, locked ? 1 : 0); }
void TestModule::SetSignaturePin(const std::string& pin) const { controls_->setSignaturePin(pin.c_str()); }

// Keeps "no PIN" and "empty PIN" apart: nullopt arrives as a null pointer, an empty string as a
// pointer to "".
void TestModule::SetSignatureUserPin(const std::optional<std::string>& userPin) const {
    controls_->setSignatureUserPin(userPin ? userPin->c_str() : nullptr);
}

// The bounds are passed on even when `on` is false, and are not checked for order here.
void TestModule::SetKeygenHw(bool on, CK_ULONG minBits, CK_ULONG maxBits) const {
    controls_->setKeygenHw(on ? 1 : 0, minBits, maxBits);
}

void TestModule::SetEcKeygenHw(bool on, CK_ULONG minBits, CK_ULONG maxBits) const {
    controls_->setEcKeygenHw(on ? 1 : 0, minBits, maxBits);
}

// The curve travels as raw bytes with a length, since DER may contain zero bytes.
void TestModule::RefuseKeygenCurve(const std::vector<unsigned char>& params, CK_RV rv) const {
    controls_->refuseKeygenCurve(params.data(), params.size(), rv);
}

// Uses the same control as RefuseKeygenCurve, with a null pointer and length 0 in place of a
// curve; CKR_OK only fills the result argument.
void TestModule::ForgetRefusedKeygenCurves() const { controls_->refuseKeygenCurve(nullptr, 0, CKR_OK); }

void TestModule::AddFault(const std::string& function, CK_RV rv, CK_OBJECT_CLASS objectClass, unsigned long nth) const {
    controls_->addFault(function.c_str(), rv, objectClass, nth);
}

void TestModule::ClearFaults() const { controls_->clearFaults(); }
void TestModule::SetHostile(unsigned flags) const { controls_->setHostile(flags); }
void TestModule::AddUnknownAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) const {
    controls_->addUnknownAttribute(type, objectClass);
}
void TestModule::ClearUnknownAttributes() const { controls_->clearUnknownAttributes(); }
void TestModule::AddSensitiveAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) const {
    controls_->addSensitiveAttribute(type, objectClass);
}
void TestModule::RefuseCombinedReads(CK_RV rv) const { controls_->refuseCombinedReads(rv); }
void TestModule::HideMechanism(CK_MECHANISM_TYPE mechanism) const { controls_->hideMechanism(mechanism); }
void TestModule::SetEcdsaHashing(bool on) const { controls_->setEcdsaHashing(on ? 1 : 0); }
// Counts in microseconds, as SetFunctionDelay does, whereas SetPadWait takes milliseconds: 5000 is
// 5 ms here but 5 s there.
void TestModule::SetLatency(unsigned long microsPerCall) const { controls_->setLatency(microsPerCall); }

void TestModule::SetFunctionDelay(const std::string& function, unsigned long micros) const {
    controls_->setFunctionDelay(function.c_str(), micros);
}

void TestModule::SetPadWait(unsigned long millis) const { controls_->setPadWait(millis); }
void TestModule::SetHang(const std::string& function) const { controls_->setHang(function.c_str()); }
void TestModule::ReleaseHang() const { controls_->releaseHang(); }
unsigned long TestModule::MaxConcurrentCalls() const { return controls_->maxConcurrentCalls(); }

// Reads entries from index 0 until the module answers 0, so no count is needed beforehand: two
// recorded calls take three reads, and an empty journal gives an empty vector. `call` is reused,
// and push_back copies each entry.
std::vector<TmCall> TestModule::Journal() const {
    std::vector<TmCall> calls;
    TmCall call{};
    for (unsigned long i = 0; controls_->journalGet(i, &call) != 0; ++i) {
        calls.push_back(call);
    }
    return calls;
}

// Compares whole names and keeps the journal's order. Positions in the result are not journal
// positions: after C_Login, C_Sign, C_Login, asking for "C_Login" gives entries 0 and 1, which
// stand at 0 and 2 in the journal.
std::vector<TmCall> TestModule::Calls(std::string_view function) const {
    std::vector<TmCall> calls;
    for (const TmCall& call : Journal()) {
        if (function == call.function) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::vector<std::uint8_t> TestModule::JournalValue(unsigned long index, unsigned long attribute) const {
    // The call without a buffer returns the value's length, which sizes the vector; the next call
    // fills it. The journal must not be cleared between the two. A length of 0 gives an empty
    // vector.
    std::vector<std::uint8_t> bytes(controls_->journalValue(index, attribute, nullptr, 0));
    controls_->journalValue(index, attribute, bytes.data(), bytes.size());
    return bytes;
}

void TestModule::ClearJournal() const { controls_->journalClear(); }

}  // namespace tavro::test
