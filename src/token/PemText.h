// PEM texts of what the card holds, for programs that read certificates and keys as text.
#pragma once

#include <cstddef>
#include <string>

// The DER bytes as they are, in base64 between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----"; "" for no bytes.
std::string CertificatePem(const unsigned char* der, size_t length);

// The RSA public key of this modulus and public exponent (hex digits, most significant first) as a
// SubjectPublicKeyInfo between "-----BEGIN PUBLIC KEY-----" and "-----END PUBLIC KEY-----"; "" when
// a number is missing or not hex.
std::string RsaPublicKeyPem(const std::string& modulusHex, const std::string& exponentHex);
