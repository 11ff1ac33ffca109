/*
 * Sorts a certificate into one state by comparing its dates with a given moment. The setting's
 * text becomes a day count, which feeds both the classification and the user's note. No state is
 * kept between calls.
 */
#include "token/CertificateValidity.h"

#include "token/OpenSsl.h"

#include <wx/intl.h>

namespace {

constexpr long kDefaultWarningDays = 30;

} // namespace

CertificateValidity ValidityOf(const Bytes& der, long warningDays, std::time_t now)
{
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    if (!certificate)
        return CertificateValidity::Unreadable;
    std::time_t moment = now;
    if (X509_cmp_time(X509_get0_notBefore(certificate.get()), &moment) > 0)
        return CertificateValidity::NotYetValid;
    // Tested before the warning limit, which a past date would also meet.
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &moment) < 0)
        return CertificateValidity::Expired;
    // 30 days add 2592000 seconds; with 0 the limit is now, so nothing counts as expiring soon.
    std::time_t limit = now + warningDays * 24 * 3600;
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &limit) < 0)
        return CertificateValidity::ExpiringSoon;
    return CertificateValidity::Valid;
}

long ValidityWarningDays(const wxString& setting)
{
    unsigned long days = 0;
    // 100000 passes; 100001 falls back to 30.
    if (setting.empty() || !setting.IsNumber() || !setting.ToULong(&days) || days > 100000)
        return kDefaultWarningDays;
    return long(days);
}

wxString ValidityNote(CertificateValidity validity, long warningDays)
{
    switch (validity) {
    case CertificateValidity::Expired: return _("This certificate has expired.");
    case CertificateValidity::NotYetValid: return _("This certificate is not valid yet.");
    case CertificateValidity::ExpiringSoon:
        // Names the threshold, not the days left: with 3 left and 30 set, it says 30.
        return wxString::Format(wxPLURAL("This certificate expires within %ld day.",
                                         "This certificate expires within %ld days.", unsigned(warningDays)),
                                warningDays);
    case CertificateValidity::Valid:
    case CertificateValidity::Unreadable: break;
    }
    return {};
}
