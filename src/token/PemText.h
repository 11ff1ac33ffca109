// PEM texts of what the card holds, for programs that read certificates and keys as text.
#pragma once

#include "token/Attributes.h"

#include <cstddef>
#include <string>

// The DER bytes as they are, in base64 between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----"; "" for no bytes.
std::string CertificatePem(const unsigned char* der, size_t length);

// The RSA public key of this modulus and public exponent (hex digits, most significant first) as a
// SubjectPublicKeyInfo between "-----BEGIN PUBLIC KEY-----" and "-----END PUBLIC KEY-----"; "" when
// a number is missing or not hex.
std::string RsaPublicKeyPem(const std::string& modulusHex, const std::string& exponentHex);

// The public key of this curve (CKA_EC_PARAMS) and point (bare: uncompressed or compressed on an
// elliptic curve, the raw public key on an Edwards or Montgomery curve such as Ed25519) as a
// SubjectPublicKeyInfo between "-----BEGIN PUBLIC KEY-----" and "-----END PUBLIC KEY-----"; "" for a
// curve OpenSSL does not know by name and for a point that is not one of the curve's.
std::string CurvePublicKeyPem(const Bytes& ecParams, const Bytes& point);
