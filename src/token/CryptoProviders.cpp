#include "token/CryptoProviders.h"

#include <openssl/err.h>

// Loading any provider explicitly turns off the implicit default one, so both are loaded.
CryptoProviders::CryptoProviders()
    : legacy(OSSL_PROVIDER_load(nullptr, "legacy")), defaults(OSSL_PROVIDER_load(nullptr, "default"))
{
    // A missing legacy module only limits which old files can be read; leave no stale error.
    ERR_clear_error();
}

CryptoProviders::~CryptoProviders()
{
    if (legacy)
        OSSL_PROVIDER_unload(legacy);
    if (defaults)
        OSSL_PROVIDER_unload(defaults);
}
