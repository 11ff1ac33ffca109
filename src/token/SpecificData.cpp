#include "token/SpecificData.h"

#include "token/KeyrionManagerMain.h"

#include <openssl/crypto.h>
#include <wx/fontenc.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kCapacity = KeyrionManagerMain::kSpecificDataCapacity;

// The length kept after the data area of the work buffer.
uint32_t StoredLength(const unsigned char* buffer)
{
    uint32_t length = 0;
    std::memcpy(&length, buffer + kCapacity, sizeof length);
    return length;
}

void StoreLength(unsigned char* buffer, uint32_t length)
{
    std::memcpy(buffer + kCapacity, &length, sizeof length);
}

// The template that finds the data object: all three attributes must match.
AttributeTemplate SpecificDataSearch()
{
    AttributeTemplate search;
    search.AddULong(CKA_CLASS, CKO_DATA)
        .Add(CKA_LABEL, std::string(kSpecificDataLabel))
        .Add(CKA_APPLICATION, std::string(kSpecificDataApplication));
    return search;
}

// Reads the object's CKA_VALUE (length first, then the value) into `area`, cut to `capacity`; the
// number of bytes kept, or nothing when the value could not be read.
std::optional<size_t> ReadValueInto(const StandardEntryPoints& p11, CK_SESSION_HANDLE session,
                                    CK_OBJECT_HANDLE object, unsigned char* area, size_t capacity)
{
    CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
    // Only the length matters here: the value call below decides whether the value is readable.
    p11.C_GetAttributeValue(session, object, &attribute, 1);
    const CK_ULONG length = attribute.ulValueLen;
    if (length == CK_UNAVAILABLE_INFORMATION || length > kMaxAttributeLength)
        return std::nullopt;

    std::vector<unsigned char> value(length + 1, 0);
    attribute.pValue = value.data();
    attribute.ulValueLen = CK_ULONG(value.size());
    std::optional<size_t> kept;
    if (p11.C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK) {
        // A length beyond the one announced is not believed.
        const size_t delivered = std::min<CK_ULONG>(attribute.ulValueLen, length);
        kept = std::min(delivered, capacity);
        std::memcpy(area, value.data(), *kept);
    }
    OPENSSL_cleanse(value.data(), value.size());
    return kept;
}

} // namespace

wxString DecodeWindows1252(const unsigned char* field, size_t size)
{
    const size_t length = size_t(std::find(field, field + size, 0) - field);
    if (length == 0)
        return {};
    // Windows-1252, not ISO-8859-1: 0x80 to 0x9F are letters and signs (0x80 is the euro sign).
    const wxCSConv windows1252(wxFONTENCODING_CP1252);
    return wxString(reinterpret_cast<const char*>(field), windows1252, length);
}

wxString JoinLines(const wxString& text)
{
    size_t end = text.length();
    while (end > 0 && text[end - 1] == ';')
        --end;
    wxString joined = text.Left(end);
    joined.Replace(";", "\n");
    return joined;
}

SpecificRecord DecodeSpecificRecord(const unsigned char* record)
{
    // A field is missing when it is empty as decoded, before its blanks are trimmed.
    SpecificRecord shown;
    wxString caption = DecodeWindows1252(record, kSpecificCaptionSize);
    if (!caption.empty())
        shown.caption = caption.Trim(true) + ":";
    wxString text = DecodeWindows1252(record + kSpecificCaptionSize, kSpecificTextSize);
    if (!text.empty())
        shown.text = JoinLines(text.Trim(true));
    return shown;
}

std::optional<std::array<SpecificRecord, kSpecificRecordCount>> DecodeSpecificRecords(const unsigned char* value,
                                                                                       size_t length)
{
    if (length < kSpecificDataMinimum)
        return std::nullopt;
    std::array<SpecificRecord, kSpecificRecordCount> records;
    for (size_t i = 0; i < kSpecificRecordCount; ++i) {
        records[i] = DecodeSpecificRecord(value + i * kSpecificRecordSize);
        if (!records[i].caption || !records[i].text)
            return std::nullopt;
    }
    return records;
}

const unsigned char* KeyrionManagerMain::ReadSpecificData()
{
    if (!connected)
        return nullptr;
    if (specificDataRead)
        return workBuffer.data();
    if (!ShownCardStillThere())
        return nullptr;

    std::fill_n(workBuffer.begin(), kCapacity, 0);
    AttributeTemplate search = SpecificDataSearch();
    if (p11.C_FindObjectsInit(session, search.data(), search.size()) == CKR_OK) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 1;
        if (p11.C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1) {
            if (const auto kept = ReadValueInto(p11, session, object, workBuffer.data(), kCapacity)) {
                StoreLength(workBuffer.data(), uint32_t(*kept));
                specificDataRead = true;
            }
        }
    }
    p11.C_FindObjectsFinal(session);
    return workBuffer.data();
}

bool KeyrionManagerMain::HasSpecificDataObject()
{
    if (!connected || !ShownCardStillThere())
        return false;
    AttributeTemplate search = SpecificDataSearch();
    if (p11.C_FindObjectsInit(session, search.data(), search.size()) != CKR_OK)
        return false;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    const bool held = p11.C_FindObjects(session, &object, 1, &found) == CKR_OK && found >= 1;
    p11.C_FindObjectsFinal(session);
    return held;
}

uint32_t KeyrionManagerMain::SpecificDataLength() const
{
    return StoredLength(workBuffer.data());
}
