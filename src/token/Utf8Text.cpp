#include "token/Utf8Text.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing beyond U+10FFFF); 0 when the bytes there are not one.
size_t CharacterLength(const std::string& bytes, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // The range of the second byte; the further ones are plain continuation bytes.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    const unsigned char second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < low || second > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

bool IsUtf8(const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = CharacterLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace

wxString FromUtf8Replacing(const std::string& bytes)
{
    // Nearly always the bytes are already well-formed: one pass to check, none to mend.
    if (IsUtf8(bytes))
        return wxString::FromUTF8Unchecked(bytes.data(), bytes.size());
    std::string valid;
    valid.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        if (const size_t length = CharacterLength(bytes, at)) {
            valid.append(bytes, at, length);
            at += length;
        } else {
            valid += kReplacement;
            ++at;
        }
    }
    return wxString::FromUTF8(valid.data(), valid.size());
}

wxString FromUtf8OrLatin1(const std::string& bytes)
{
    if (IsUtf8(bytes))
        return wxString::FromUTF8(bytes.data(), bytes.size());
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

std::string CutUtf8(const std::string& utf8, size_t limit)
{
    if (utf8.size() <= limit)
        return utf8;
    size_t length = limit;
    // UTF-8 continuation bytes are 10xxxxxx: the cut goes before the character they belong to.
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;
    return utf8.substr(0, length);
}
