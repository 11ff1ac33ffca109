// The texts of the card-specific data: Windows-1252 fields and ';'-separated lines.
#include "token/SpecificData.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SpecificDataText, JoinLinesTurnsSeparatorsIntoLineBreaks)
{
    struct Case {
        const char* text;
        const char* joined;
    };
    // Leading and inner separators each give a line break, while the run of separators at the very
    // end is dropped: "a;b;;c;" keeps its empty line but not the last ';'. A blank ends that run,
    // so "a; ;" loses one separator and gives "a\n ".
    const Case cases[] = {
        {"", ""},
        {"one line", "one line"},
        {"a;b;c", "a\nb\nc"},
        {"a;b;;c;", "a\nb\n\nc"},
        {"a;;;b", "a\n\n\nb"},
        {";a", "\na"},
        {";;a;", "\n\na"},
        {"a;;;", "a"},
        {";", ""},
        {";;;", ""},
        {"a; ;", "a\n "},
        {"a;b ", "a\nb "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinLines(c.text), wxString(c.joined)) << '"' << c.text << '"';
}

TEST(SpecificDataText, FieldsDecodeAsWindows1252UpToTheFirstNul)
{
    struct Case {
        const char* what;
        std::string field;
        size_t size;
        const char* utf8;
    };
    // Fields with NULs inside are built with an explicit length, as a plain literal would end at
    // the first one. The size bounds the read: "abcdef" with size 4 gives "abcd". A byte with no
    // Windows-1252 character, such as 0x81, empties the whole result, not just its own place.
    const Case cases[] = {
        {"plain", std::string("Nome\0xyz", 8), 8, "Nome"},
        {"letters", "\xE9\xE7\xE3\xC1\xD5\xFC", 6, "\xC3\xA9\xC3\xA7\xC3\xA3\xC3\x81\xC3\x95\xC3\xBC"},
        {"0x80 to 0x9F", "\x80\x8A\x93\x94\x96\x99\x9F", 7,
         "\xE2\x82\xAC\xC5\xA0\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x93\xE2\x84\xA2\xC5\xB8"},
        {"full field, no terminator", "abcdef", 4, "abcd"},
        {"blanks kept", std::string("Nome  \0\0", 8), 8, "Nome  "},
        {"leading NUL", std::string("\0Nome", 5), 5, ""},
        {"empty field", std::string(), 0, ""},
        {"undefined byte", "a\x81z", 3, ""},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.field.data());
        EXPECT_EQ(DecodeWindows1252(bytes, c.size), wxString::FromUTF8(c.utf8)) << c.what;
    }
}

TEST(SpecificDataText, FieldsAreMissingOnlyWhenEmptyAsRead)
{
    using Field = std::optional<std::string>;
    struct Case {
        std::string caption;
        std::string text;
        Field shownCaption;
        Field shownText;
    };
    // Whether a field is missing is settled before its trailing blanks go: a caption of three
    // blanks is present, is trimmed to nothing and still gets its colon, giving ":". An
    // undecodable field counts as missing. For "; ;  " the blanks go first, leaving "; ;", and
    // joining the lines then gives "\n ".
    const Case cases[] = {
        {"Nome", "Maria;Silva", "Nome:", "Maria\nSilva"},
        {"Nome  \t", "Maria  ", "Nome:", "Maria"},
        {"", "Maria", std::nullopt, "Maria"},
        {"Nome", "", "Nome:", std::nullopt},
        {"C\x81M", "a\x81z", std::nullopt, std::nullopt},
        // Blanks and separators only: there, with nothing to show.
        {"   ", "   ", ":", ""},
        {"Nome", ";;;", "Nome:", ""},
        {"Nome", "; ;  ", "Nome:", "\n "},
    };
    for (const Case& c : cases) {
        // The record starts as all NULs and each replace overwrites as many bytes as it inserts,
        // so the size stays fixed and the NULs left behind end the fields. A caption must
        // therefore be shorter than kSpecificCaptionSize.
        std::string record(kSpecificRecordSize, '\0');
        record.replace(0, c.caption.size(), c.caption);
        record.replace(kSpecificCaptionSize, c.text.size(), c.text);
        const SpecificRecord shown = DecodeSpecificRecord(reinterpret_cast<const unsigned char*>(record.data()));
        // Keeps a missing field apart from an empty one, which a plain string could not do.
        const auto utf8 = [](const std::optional<wxString>& field) -> Field {
            return field ? Field(field->utf8_string()) : std::nullopt;
        };
        EXPECT_EQ(utf8(shown.caption), c.shownCaption) << '"' << c.caption << "\" \"" << c.text << '"';
        EXPECT_EQ(utf8(shown.text), c.shownText) << '"' << c.caption << "\" \"" << c.text << '"';
    }
}

} // namespace
