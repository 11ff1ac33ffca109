// What a certificate request says about its holder: the subject's fields as the user gives them,
// their check, and the subject of a certificate to start from.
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

    wxString& operator[](SubjectField field) { return values[field]; }
    const wxString& operator[](SubjectField field) const { return values[field]; }
};

// The first field that cannot go into a request and what the user is told about it.
struct SubjectProblem {
    SubjectField field;
    wxString text;
};

// Nothing when the subject can be used: a common name is given, the country is empty or two
// letters A-Z, the e-mail address is plain ASCII (an IA5String).
std::optional<SubjectProblem> CheckSubject(const RequestSubject& subject);

// The subject fields of a DER certificate; empty fields when it does not decode.
RequestSubject SubjectOfCertificate(const Bytes& der);
