// What a key is: its type as the module names it (CKA_KEY_TYPE) and, for an elliptic-curve key, its
// curve (CKA_EC_PARAMS) and point (CKA_EC_POINT), named as people know them.
#pragma once

#include "token/Attributes.h"

#include <wx/string.h>

#include <optional>

// The key type of Montgomery curves (X25519, X448), which the PKCS#11 header does not name.
constexpr CK_KEY_TYPE kKeyTypeEcMontgomery = 0x41;
// The module did not say the key's type (an older module, or a read that failed).
constexpr CK_KEY_TYPE kKeyTypeUnknown = CK_UNAVAILABLE_INFORMATION;

// A curve as CKA_EC_PARAMS names it.
struct EcCurve {
    // OpenSSL's number for it; NID_undef for a curve OpenSSL does not know.
    int nid = 0;
    // Its common name ("P-256", "brainpoolP256r1", "Ed25519"), or its OID where it has none.
    wxString name;
    // Its OID in dotted form; empty for one named by text only.
    wxString oid;
    // The size of its field in bits; 0 where unknown.
    unsigned bits = 0;
};

// The curve of CKA_EC_PARAMS: a named curve's OID (DER), or the PrintableString that PKCS#11 3.0
// allows for Edwards and Montgomery curves ("edwards25519"). Nothing for explicit parameters and
// for bytes that do not decode.
std::optional<EcCurve> CurveOfParams(const Bytes& ecParams);

// The curve's OID in dotted form, also for a curve that CKA_EC_PARAMS names by text; empty where
// OpenSSL knows none.
wxString OidOfCurve(const EcCurve& curve);

// CKA_EC_PARAMS of a named curve: its OID, DER encoded; empty for an unknown `nid`.
Bytes ParamsOfCurve(int nid);

// The point of CKA_EC_POINT as its bare octets: PKCS#11 wraps it in a DER OCTET STRING, some modules
// give it bare. `curve` tells a bare point from a wrapped one where the bytes could be either.
Bytes BareEcPoint(const Bytes& ecPoint, const std::optional<EcCurve>& curve);

// The point in its uncompressed form on a Weierstrass curve (a card may give it compressed), so
// that one point has one form; as it is on other curves, and empty where it does not decode.
Bytes UncompressedPoint(const Bytes& barePoint, const EcCurve& curve);

// A certificate's key as the card's objects of that key hold its public value: the RSA modulus
// (big-endian, without leading zero bytes) or the uncompressed EC point; empty for another key or
// a value that does not decode.
Bytes CertificatePublicValue(const Bytes& certificateDer);

// The key type's name for the user: "RSA", "EC", "Ed25519", "DSA"...; a type the program does not
// know by its number ("0x80000001"); empty when the module did not say.
wxString KeyTypeName(CK_KEY_TYPE type, const Bytes& ecParams);

// The card's ECDSA signature, r and s side by side at `halfLength` bytes each (the length of the
// curve's order), as the DER ECDSA-Sig-Value that requests and OpenSSL's checks take; empty for a
// signature of another length.
Bytes EcdsaSignatureDer(const Bytes& raw, size_t halfLength);
