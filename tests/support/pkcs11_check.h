// Result-code checks for test helpers: a failed PKCS#11 call becomes an exception naming it.
#ifndef TAVRO_TEST_PKCS11_CHECK_H
#define TAVRO_TEST_PKCS11_CHECK_H

#include <cstdio>
#include <stdexcept>
#include <string>

#include <p11-kit/pkcs11.h>

namespace tavro::test {

class Pkcs11Error : public std::runtime_error {
public:
    Pkcs11Error(const std::string& what, CK_RV rv) : std::runtime_error(Describe(what, rv)), rv_(rv) {}
    CK_RV Rv() const { return rv_; }

private:
    static std::string Describe(const std::string& what, CK_RV rv) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%lx", rv);
        return what + " failed with " + code;
    }
    CK_RV rv_;
};

inline void Check(CK_RV rv, const std::string& what) {
    if (rv != CKR_OK) {
        throw Pkcs11Error(what, rv);
    }
}

}  // namespace tavro::test

#endif
