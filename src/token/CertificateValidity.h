// Whether a certificate is valid now, and for how long still, for the "CheckCertValidity" setting.
#pragma once

#include "token/Attributes.h"

#include <wx/string.h>

#include <ctime>

enum class CertificateValidity { Valid, Expired, NotYetValid, ExpiringSoon, Unreadable };

// The certificate (DER) at `now`: expired, not yet valid, or expiring within `warningDays` days.
CertificateValidity ValidityOf(const Bytes& der, long warningDays, std::time_t now);

// The setting's delay in days: a whole number as written, else 30.
long ValidityWarningDays(const wxString& setting);

// One line telling the user, empty for a valid (or unreadable) certificate.
wxString ValidityNote(CertificateValidity validity, long warningDays);
