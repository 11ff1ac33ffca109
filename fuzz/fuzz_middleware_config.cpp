// The middleware's settings file: any bytes as the XML document, then what the program derives
// from its values.
#include "FuzzSupport.h"
#include "token/CertificateValidity.h"
#include "token/MiddlewareConfig.h"

#include <wx/mstream.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wxMemoryInputStream stream(data, size);
    const MiddlewareSettings settings = ParseMiddlewareConfig(stream);
    ValidityWarningDays(settings.validityDelay);
    long level = 0;
    settings.debugLevel.ToLong(&level);
    return 0;
}
