/*
 * Binds the table to the linked PC/SC library, once per process.
 */
#include "monitor/PcscApi.h"

const PcscApi& PcscApi::System()
{
    // Filled by position, so the order must follow the struct's fields.
    static const PcscApi api = {
        SCardEstablishContext, SCardReleaseContext, SCardIsValidContext,
        SCardListReaders,      SCardGetStatusChange, SCardCancel,
    };
    return api;
}
