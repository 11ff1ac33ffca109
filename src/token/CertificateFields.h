// A certificate's parts as the certificate dialog's tree shows them: decoded from its DER encoding,
// in the certificate's own order, named in the interface language; no window needed.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <ctime>
#include <vector>

// The parent of the fields of the first level: the tree's root.
inline constexpr size_t kFieldRoot = static_cast<size_t>(-1);

struct CertificateField {
    // One line of text: "Common name: Alice", a heading ("Subject"), or a row of hex bytes.
    wxString label;
    // The position of the parent among the fields before this one, or kFieldRoot.
    size_t parent = kFieldRoot;
};

// The fields of the certificate, parents before their children: its SHA-256 and SHA-1 fingerprints
// first, then version, serial number, signature algorithm, issuer (by its attributes), validity,
// subject, public key, extensions (each with its values), and the signature. Texts the certificate
// holds come as one line each (see OneLineText); OIDs, numbers and bytes as they are. Empty when
// the bytes do not decode as a certificate.
std::vector<CertificateField> CertificateFields(const unsigned char* der, size_t length);

// Text from a certificate, shown on one line: every control character (C0, DEL, C1) and the Unicode
// line and paragraph separators written as a backslash and their hex code ("\0A", "\u2028").
wxString OneLineText(const wxString& text);

// The moment in the local time zone, in the interface language's words and order, with the zone
// named ("14 December 2027 15:04:05 CET").
wxString LocalDateText(std::time_t moment);
