// Blank-padded text fields of PKCS#11 structures.
#ifndef TLXTEST_TEXT_FIELDS_H
#define TLXTEST_TEXT_FIELDS_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tlxtest {

// Writes `text` into a field of `width` bytes, cut to the width and padded with blanks.
inline void SetBlankPadded(unsigned char* field, std::size_t width, std::string_view text) {
    const std::size_t used = std::min(width, text.size());
    std::copy_n(text.begin(), used, field);
    std::fill(field + used, field + width, ' ');
}

// A field's text without its trailing blanks.
inline std::string TrimmedField(const unsigned char* field, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

inline std::string TrimmedText(std::string_view text) {
    return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
}

}  // namespace tlxtest

#endif
