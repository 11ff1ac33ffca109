// What a certificate request says about its holder: the subject's fields as the user gives them,
// their check, and the subject of a certificate to start from; and which keys a request can be
// made for.
#pragma once

#include "token/Attributes.h"

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <optional>

enum SubjectField : size_t {
    FIELD_COMMON_NAME,
    FIELD_ORGANISATION,
    FIELD_ORGANISATIONAL_UNIT,
    FIELD_LOCALITY,
    FIELD_STATE,
    FIELD_COUNTRY,
    FIELD_EMAIL,
    kSubjectFieldCount
};

// The subject's fields as UTF-8 text; an empty field is left out of the name.
struct RequestSubject {
    std::array<wxString, kSubjectFieldCount> values;
    // A request started from a certificate: its subject name (DER), which the request carries whole
    // and in its order, and the fields the user changed. A changed field's value takes the place of
    // its attribute's values (the first of them; the others go), is added beside its neighbours where
    // the name has none, and an emptied field removes the attribute. Without a name to start from,
    // the name holds the fields in the program's order, the common name last.
    Bytes startName;
    std::array<bool, kSubjectFieldCount> changed{};

    wxString& operator[](SubjectField field) { return values[field]; }
    const wxString& operator[](SubjectField field) const { return values[field]; }
    // The field's value goes into the name: changed, or no name to start from.
    bool Typed(SubjectField field) const { return startName.empty() || changed[field]; }
};

// The dialog's caption of a field ("Common name:"), in the interface language.
wxString SubjectFieldCaption(SubjectField field);

// The first field that cannot go into a request and what the user is told about it.
struct SubjectProblem {
    SubjectField field;
    wxString text;
};

// Nothing when the subject can be used: a common name is given; every typed field is free of
// control characters and within the standard's upper bound (common name, organisation and unit 64
// characters, locality and state 128, e-mail address 255); the country is empty or two letters
// A-Z; the e-mail address is empty or plain ASCII (an IA5String) of the form local-part@domain,
// without blanks. Values kept from a certificate are the certificate's and are not checked.
std::optional<SubjectProblem> CheckSubject(const RequestSubject& subject);

// The subject of a DER certificate to start from: its name, and each field's first value; nothing
// when it does not decode.
RequestSubject SubjectOfCertificate(const Bytes& der);

struct KeyEntry;

// The card signs a request with the key: an RSA key, or an elliptic-curve key on a named curve
// OpenSSL knows (ECDSA). Not an Edwards or Montgomery key, DSA, nor a type the program does not know.
bool SignsRequests(const KeyEntry& key);
// The same for the key a DER certificate certifies; false where it does not decode.
bool CertificateKeySignsRequests(const Bytes& der);
