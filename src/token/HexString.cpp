/*
 * Looks up two digits per byte in a table, leading zeros kept.
 */
#include "token/HexString.h"

#include <string>

wxString HexString(const unsigned char* bytes, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (!bytes || length == 0)
        return wxString();
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first: 0x3C gives 3, then C.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return wxString::FromAscii(text.data(), text.size());
}
