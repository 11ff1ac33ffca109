// The SoftHSM2 library the test module forwards to.
#ifndef TLXTEST_SOFTHSM_H
#define TLXTEST_SOFTHSM_H

#include <memory>

#include <p11-kit/pkcs11.h>

namespace tlxtest {

class SoftHsm {
public:
    // SoftHSM's functions, loaded on first use from $TLXTEST_SOFTHSM (or the Debian path);
    // nullptr when the library cannot be loaded.
    const CK_FUNCTION_LIST* Functions();

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    CK_FUNCTION_LIST functions_{};
};

}  // namespace tlxtest

#endif
