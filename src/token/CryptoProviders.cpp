#include "token/CryptoProviders.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

void LoadCryptoProviders()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // Loading any provider explicitly turns off the implicit default one, so both are loaded.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        // A missing legacy module only limits which old files can be read; leave no stale error.
        ERR_clear_error();
    });
}
