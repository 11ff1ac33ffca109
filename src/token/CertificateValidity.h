// Whether a certificate is valid now, and for how long still, for the "CheckCertValidity" setting.
#pragma once

#include "token/Attributes.h"

#include <wx/string.h>

#include <ctime>

enum class CertificateValidity { Valid, Expired, NotYetValid, ExpiringSoon, Unreadable };

struct ValidityCheck {
    CertificateValidity validity = CertificateValidity::Unreadable;
    // For a certificate expiring soon: the days from today to the day it expires, counted in the
    // local time zone's calendar (0: it expires today).
    long daysLeft = 0;
};

// The certificate (DER) at `now`: expired, not yet valid, or expiring within `warningDays` days.
ValidityCheck ValidityOf(const Bytes& der, long warningDays, std::time_t now);

// The setting's delay in days: a whole number as written, else 30.
long ValidityWarningDays(const wxString& setting);

// One line telling the user, naming the days left of one expiring soon; empty for a valid (or
// unreadable) certificate.
wxString ValidityNote(const ValidityCheck& check);
