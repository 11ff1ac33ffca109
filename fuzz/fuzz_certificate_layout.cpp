// The certificate dialog's tree of a certificate: any bytes as its DER encoding.
#include "FuzzSupport.h"
#include "token/CertificateFields.h"

#include <cstdlib>

namespace {

// A character that would start a line of its own, or that the one-line rule escapes.
bool BreaksTheLine(wxUint32 c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<CertificateField> fields = CertificateFields(data, size);
    // Every parent comes before its children, a certificate starts with its two fingerprints, and
    // no label holds anything that would break its line.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].parent != kFieldRoot && fields[i].parent >= i)
            std::abort();
        for (const wxUniChar c : fields[i].label)
            if (BreaksTheLine(c.GetValue()))
                std::abort();
    }
    if (!fields.empty() && (fields.size() < 2 || fields[0].parent != kFieldRoot || fields[1].parent != 0))
        std::abort();
    return 0;
}
