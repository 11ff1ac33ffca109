// Typed access to the control functions of a loaded test token module (tlxtest_control.h).
#ifndef TAVRO_TEST_TEST_MODULE_H
#define TAVRO_TEST_TEST_MODULE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tlxtest_control.h"
#include "tlxtest_vendor.h"

namespace tavro::test {

// Opens the module file with dlopen(RTLD_NOW): when the program under test loaded the same file,
// this is the very same module (same handle, same state), and it stays loaded while this object
// lives. Throws when the file is not a test module.
class TestModule {
public:
    explicit TestModule(const std::string& path);
    ~TestModule();
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    // The module's standard functions (its C_GetFunctionList).
    CK_FUNCTION_LIST_PTR Functions() const { return functions_; }
    // A symbol the module exports by name, or nullptr (to check a variant's exports).
    void* Symbol(const char* name) const;
    KX_LoginFn KxLogin() const { return reinterpret_cast<KX_LoginFn>(Symbol("KX_Login")); }
    KX_SetPINFn KxSetPin() const { return reinterpret_cast<KX_SetPINFn>(Symbol("KX_SetPIN")); }
    KX_GetTokenInfoFn KxGetTokenInfo() const { return reinterpret_cast<KX_GetTokenInfoFn>(Symbol("KX_GetTokenInfo")); }

    void Reset() const;
    void SetMissingFunction(const std::string& name) const;  // "" = none
    void SetSlotMode(int mode) const;
    void SetSlotLayout(const std::vector<std::string>& labels) const;  // "" = empty slot
    void SetCardTokens(const std::vector<std::string>& labels) const;
    void SetTokenInfoField(int field, std::string_view bytes) const;
    void RestoreTokenInfoField(int field) const;
    void SetFreePublicMemory(CK_ULONG freeMemory) const;
    void SetFirmwareVersion(CK_BYTE major, CK_BYTE minor) const;
    void SetProtectedPath(bool on) const;
    void PadPushPin(const std::string& pin) const;
    void PadPushResult(CK_RV rv) const;
    void SetLockAfter(unsigned long tries) const;
    void SetPinLocked(CK_USER_TYPE who, bool locked) const;
    void SetSignaturePin(const std::string& pin) const;
    void SetSignatureUserPin(const std::optional<std::string>& userPin) const;
    void SetKeygenHw(bool on, CK_ULONG minBits = 0, CK_ULONG maxBits = 0) const;
    void SetEcKeygenHw(bool on, CK_ULONG minBits = 0, CK_ULONG maxBits = 0) const;
    // `params`: the curve's CKA_EC_PARAMS (DER OID).
    void RefuseKeygenCurve(const std::vector<unsigned char>& params, CK_RV rv) const;
    void ForgetRefusedKeygenCurves() const;
    void AddFault(const std::string& function, CK_RV rv, CK_OBJECT_CLASS objectClass = TM_ANY_CLASS,
                  unsigned long nth = 0) const;
    void ClearFaults() const;
    void SetHostile(unsigned flags) const;
    void AddUnknownAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass = TM_ANY_CLASS) const;
    void ClearUnknownAttributes() const;
    void AddSensitiveAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass = TM_ANY_CLASS) const;
    void RefuseCombinedReads(CK_RV rv) const;
    void HideMechanism(CK_MECHANISM_TYPE mechanism) const;  // CK_UNAVAILABLE_INFORMATION = none
    void SetEcdsaHashing(bool on) const;
    void SetLatency(unsigned long microsPerCall) const;
    void SetFunctionDelay(const std::string& function, unsigned long micros) const;
    void SetPadWait(unsigned long millis) const;
    void SetHang(const std::string& function) const;  // "" = none
    void ReleaseHang() const;
    unsigned long MaxConcurrentCalls() const;

    std::vector<TmCall> Journal() const;
    // The journaled calls of one function, in call order.
    std::vector<TmCall> Calls(std::string_view function) const;
    // The whole input value of attribute `attribute` of journal entry `index`.
    std::vector<std::uint8_t> JournalValue(unsigned long index, unsigned long attribute) const;
    void ClearJournal() const;

private:
    struct Controls;
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    std::unique_ptr<Controls> controls_;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
};

}  // namespace tavro::test

#endif
