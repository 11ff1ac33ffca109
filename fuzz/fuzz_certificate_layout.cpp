// The certificate dialog's layout of a printed certificate: any text, as UTF-8 or else as Latin-1.
#include "FuzzSupport.h"
#include "ui/CertificateLayout.h"

#include <wx/string.h>
#include <wx/wxcrt.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    wxString text = wxString::FromUTF8(bytes, size);
    if (text.empty())
        text = wxString(bytes, wxConvISO8859_1, size);

    const std::vector<CertificateLayoutItem> items = CertificateTextLayout(text);
    // Every parent comes before its children, only the first level is bold, and no label keeps
    // the indentation.
    for (size_t i = 0; i < items.size(); ++i) {
        const CertificateLayoutItem& item = items[i];
        if (item.parent != kLayoutRoot && item.parent >= i)
            std::abort();
        if (item.bold != (item.parent == kLayoutRoot))
            std::abort();
        if (!item.label.empty() && wxIsspace(item.label[0]))
            std::abort();
    }
    return 0;
}
