/*
 * Checks how a label becomes a 32-byte UTF-8 field: short ones are padded with blanks, long ones
 * cut without splitting a character.
 */
#include "token/KeyrionManagerMain.h"

#include <gtest/gtest.h>

namespace {

std::string Field(const wxString& label)
{
    const auto field = TokenLabelField(label);
    // Built from the whole range, so the comparison covers the field's length and its trailing
    // blanks too.
    return std::string(field.begin(), field.end());
}

TEST(TokenLabel, PaddedWithBlanksAndCutOnlyBetweenCharacters)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::string expected;
    };
    // A character that would cross byte 32 is left out whole and blanks take its place: 31 letters
    // and a two-byte character need 33 bytes, so the field is the 31 letters and one blank. Eleven
    // three-byte characters also need 33, so ten stay, 30 bytes, followed by two blanks.
    const Case cases[] = {
        {"empty", "", std::string(32, ' ')},
        {"short", "Card", "Card" + std::string(28, ' ')},
        {"exactly 32", std::string(32, 'a'), std::string(32, 'a')},
        {"longer ASCII", std::string(40, 'b'), std::string(32, 'b')},
        {"two-byte at the end fits", std::string(30, 'c') + "\xC3\xA9", std::string(30, 'c') + "\xC3\xA9"},
        {"two-byte across the end", std::string(31, 'd') + "\xC3\xA9", std::string(31, 'd') + " "},
        {"three-byte across the end", std::string(30, 'e') + "\xE2\x82\xAC", std::string(30, 'e') + "  "},
        {"four-byte across the end", std::string(29, 'f') + "\xF0\x9F\x94\x91", std::string(29, 'f') + "   "},
        {"only wide characters", std::string("\xE2\x82\xAC") + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                                     "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         std::string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                     "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC") + "  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Field(wxString::FromUTF8(c.utf8)), c.expected) << c.name;
}

} // namespace
