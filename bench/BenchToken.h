// The token both content benchmarks read: certificates, each with its RSA key pair (or its key
// pair on an elliptic curve) of the same identifier.
#pragma once

#include <cstddef>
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
