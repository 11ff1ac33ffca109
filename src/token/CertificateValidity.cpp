/*
 * Sorts a DER certificate into one of five states at a given moment and puts that state into words
 * for the user. ValidityWarningDays turns the stored setting into the day count that ValidityOf
 * takes, and ValidityNote words its result. The state is decided on exact moments, while the days
 * left are counted between local calendar dates.
 */
#include "token/CertificateValidity.h"

#include "token/OpenSsl.h"

#include <wx/intl.h>

namespace {

constexpr long kDefaultWarningDays = 30;

// The local calendar day of a moment, as days since 1970-01-01.
long LocalDay(std::time_t moment)
{
    struct tm day {};
    localtime_r(&moment, &day);
    // Only the date is kept, so an end at 00:30 tomorrow is 1 day away from 23:30 today, though
    // just one hour off.
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = 0;
    // That date's midnight read as UTC: a whole number of days.
    return long(timegm(&day) / (24 * 3600));
}

// The days from `now`'s local date to the local date of the certificate's end.
long CalendarDaysLeft(const ASN1_TIME* notAfter, std::time_t now)
{
    struct tm universal {};
    if (!ASN1_TIME_to_tm(notAfter, &universal))
        return 0;
    return LocalDay(timegm(&universal)) - LocalDay(now);
}

} // namespace

ValidityCheck ValidityOf(const Bytes& der, long warningDays, std::time_t now)
{
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    if (!certificate)
        return {CertificateValidity::Unreadable};
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    std::time_t moment = now;
    if (X509_cmp_time(X509_get0_notBefore(certificate.get()), &moment) > 0)
        return {CertificateValidity::NotYetValid};
    if (X509_cmp_time(notAfter, &moment) < 0)
        return {CertificateValidity::Expired};
    // Expired certificates have returned by now, so this window only catches ends still ahead.
    // With warningDays 0 the limit equals now and the warning never shows.
    std::time_t limit = now + warningDays * 24 * 3600;
    if (X509_cmp_time(notAfter, &limit) < 0)
        return {CertificateValidity::ExpiringSoon, CalendarDaysLeft(notAfter, now)};
    return {CertificateValidity::Valid};
}

long ValidityWarningDays(const wxString& setting)
{
    unsigned long days = 0;
    // 0 is accepted, while 100001 falls back to the default; the cap also keeps the seconds
    // computed in ValidityOf small.
    if (setting.empty() || !setting.IsNumber() || !setting.ToULong(&days) || days > 100000)
        return kDefaultWarningDays;
    return long(days);
}

wxString ValidityNote(const ValidityCheck& check)
{
    switch (check.validity) {
    case CertificateValidity::Expired: return _("This certificate has expired.");
    case CertificateValidity::NotYetValid: return _("This certificate is not valid yet.");
    case CertificateValidity::ExpiringSoon:
        if (check.daysLeft <= 0)
            return _("This certificate expires today.");
        return wxString::Format(wxPLURAL("This certificate expires in %ld day.", "This certificate expires in %ld days.",
                                         unsigned(check.daysLeft)),
                                check.daysLeft);
    case CertificateValidity::Valid:
    case CertificateValidity::Unreadable: break;
    }
    return {};
}
