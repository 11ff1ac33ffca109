// The customer profile's card-specific data: four captioned text blocks in one data object, shown on
// their own page of the main window.
#pragma once

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <optional>

// The data object is found by these values of CKA_LABEL and CKA_APPLICATION (class CKO_DATA).
inline constexpr const char* kSpecificDataLabel = "Dados Profissionais";
inline constexpr const char* kSpecificDataApplication = "Liga Das Clinicas";

// The value holds four records of a caption then a text, each NUL-padded Windows-1252; bytes
// beyond the four records are ignored.
inline constexpr size_t kSpecificRecordCount = 4;
inline constexpr size_t kSpecificCaptionSize = 50;
inline constexpr size_t kSpecificTextSize = 180;
inline constexpr size_t kSpecificRecordSize = kSpecificCaptionSize + kSpecificTextSize;
inline constexpr size_t kSpecificDataMinimum = kSpecificRecordCount * kSpecificRecordSize;

// Windows-1252 text of a field of at most `size` bytes, up to its first NUL byte; empty when the
// bytes do not decode.
wxString DecodeWindows1252(const unsigned char* field, size_t size);

// `text` with its ';'-separated parts joined by line breaks. Empty parts between separators and
// before a leading one stay (as empty lines); the separators that end the text give nothing.
wxString JoinLines(const wxString& text);

// One record as the page shows it: the caption without trailing blanks, followed by ':', and the
// text without trailing blanks, its parts joined by line breaks. A field that is empty or does not
// decode is missing; one of blanks or separators only is there, and shows as nothing (the caption
// as ':').
struct SpecificRecord {
    std::optional<wxString> caption;
    std::optional<wxString> text;
};

// One record of kSpecificRecordSize bytes.
SpecificRecord DecodeSpecificRecord(const unsigned char* record);

// The four records of a value of `length` bytes; nothing when the value is shorter than the four
// records or a caption or a text is missing.
std::optional<std::array<SpecificRecord, kSpecificRecordCount>> DecodeSpecificRecords(const unsigned char* value,
                                                                                       size_t length);
