// The token both content benchmarks read: certificates, each with its RSA key pair (or its key
// pair on an elliptic curve) of the same identifier.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavro::test {
class TestModule;
}

constexpr size_t kBenchPairs = 32;
constexpr int kBenchBits = 2048;

// Fills the token of serial number `serial` behind `module` with `pairs` certificates, each with its
// key pair: RSA of kBenchBits, or EC on `curve` (OpenSSL's name: "P-256") where one is given.
void FillBenchToken(const tavro::test::TestModule& module, const std::string& serial, const std::string& userPin,
                    size_t pairs = kBenchPairs, const char* curve = nullptr);

// Writes the PKCS#12 file the holder imports, "imported.p12" in `folder`: a certificate of common
// name "Imported Holder" and its RSA key of kBenchBits, under `password`.
std::filesystem::path WriteBenchPkcs12(const std::filesystem::path& folder, const std::string& password);
