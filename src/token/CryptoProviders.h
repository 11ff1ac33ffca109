// The OpenSSL algorithm providers the program needs: the default algorithms and the legacy ones
// that older PKCS#12 files are protected with.
#pragma once

// Loads both once per process; they stay loaded until OpenSSL's own clean-up at exit, because the
// token module may use OpenSSL in this process too and must not lose its algorithms.
void LoadCryptoProviders();
