/*
 * Checks three ways of handling text as UTF-8 bytes: replacing what is invalid, reading the whole
 * text as Latin-1 instead, and cutting at a byte limit without splitting a character. Results are
 * compared as UTF-8.
 */
#include "token/Utf8Text.h"

#include <gtest/gtest.h>

namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Text, BytesThatAreNotUtf8CostOnlyThemselves)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;  // UTF-8
    };
    // One replacement stands for each invalid byte, not for each broken sequence: the cut-off
    // "\xE2\x82" gives two. Reading resumes at the very next byte, so a valid character right
    // after a broken one is kept.
    const Case cases[] = {
        {"valid, one to four bytes", "a\xC3\xA3\xE2\x82\xAC\xF0\x9F\x94\x91", "a\xC3\xA3\xE2\x82\xAC\xF0\x9F\x94\x91"},
        {"a Latin-1 byte", "Jos\xE9 Silva", "Jos" + kReplacement + " Silva"},
        {"a lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
        {"an overlong form", "a\xC0\xAFz", "a" + kReplacement + kReplacement + "z"},
        {"a surrogate", "a\xED\xA0\x80z", "a" + kReplacement + kReplacement + kReplacement + "z"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"a character cut at the end", "ab\xE2\x82", "ab" + kReplacement + kReplacement},
        {"a character cut by another", "\xE2\x82\xC3\xA3", kReplacement + kReplacement + "\xC3\xA3"},
        {"a NUL byte stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromUtf8Replacing(c.bytes).utf8_string(), c.shown) << c.name;
}

TEST(Utf8Text, TextThatIsNotUtf8IsLatin1)
{
    EXPECT_EQ(FromUtf8OrLatin1("Zo\xC3\xAB").utf8_string(), "Zo\xC3\xAB");
    // As Latin-1, byte 0xE9 is U+00E9, which is C3 A9 in UTF-8.
    EXPECT_EQ(FromUtf8OrLatin1("Jos\xE9").utf8_string(), "Jos\xC3\xA9");
    // One byte that breaks the UTF-8 makes the whole text Latin-1.
    EXPECT_EQ(FromUtf8OrLatin1("\xC3\xA3\xE9").utf8_string(), "\xC3\x83\xC2\xA3\xC3\xA9");
}

TEST(Utf8Text, CutsOnlyBetweenCharacters)
{
    struct Case {
        const char* name;
        std::string utf8;
        size_t limit;
        std::string cut;
    };
    // The limit counts bytes, not characters. "ab" plus a two-byte character is 4 bytes, so a
    // limit of 3 falls inside that character and only "ab" is left, shorter than the limit. With a
    // limit of 5, one letter and a four-byte character fit exactly.
    const Case cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"ASCII", "abcd", 3, "abc"},
        {"two-byte across the limit", "ab\xC3\xA3", 3, "ab"},
        {"three-byte across the limit", "a\xE2\x82\xAC", 3, "a"},
        {"four-byte across the limit", "a\xF0\x9F\x94\x91z", 4, "a"},
        {"four-byte just fits", "a\xF0\x9F\x94\x91z", 5, "a\xF0\x9F\x94\x91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutUtf8(c.utf8, c.limit), c.cut) << c.name;
}

} // namespace
