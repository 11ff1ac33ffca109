// The card-specific data: the data object found and its value read through the scripted module
// (lengths announced and returned as the script says), then decoded into the page's records.
//
// Script: the search of HasSpecificDataObject (init result; find result and count), the search
// of ReadSpecificData (the same), the length call (result, length), the value call (result,
// returned length, the value's bytes).
#include "FuzzSupport.h"
#include "token/KeyrionManagerMain.h"
#include "token/SpecificData.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ScriptedManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KeyrionManagerMain& manager = FreshConnection(data, size);
    manager.HasSpecificDataObject();
    const unsigned char* buffer = manager.ReadSpecificData();
    DecodeSpecificRecords(buffer, manager.SpecificDataLength());

    // The value read, alone in a buffer of its own size: decoding never reads past it.
    const size_t length = manager.SpecificDataLength();
    const std::unique_ptr<unsigned char[]> value(new unsigned char[length]);
    std::copy_n(buffer, length, value.get());
    DecodeSpecificRecords(value.get(), length);
    return 0;
}
