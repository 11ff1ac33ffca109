// The OpenSSL algorithm providers the program needs for as long as it talks to the token: the
// default algorithms and the legacy ones that older PKCS#12 files are protected with.
#pragma once

#include <openssl/provider.h>

class CryptoProviders {
public:
    CryptoProviders();
    ~CryptoProviders();

    CryptoProviders(const CryptoProviders&) = delete;
    CryptoProviders& operator=(const CryptoProviders&) = delete;

private:
    OSSL_PROVIDER* legacy;
    OSSL_PROVIDER* defaults;
};
