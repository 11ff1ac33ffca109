// The call journal: one entry per C_/KX_ call, kept in memory and optionally appended to a file.
#ifndef TLXTEST_JOURNAL_H
#define TLXTEST_JOURNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tlxtest_control.h"

namespace tlxtest {

using Bytes = std::vector<std::uint8_t>;

struct PinArgument {
    bool isNull = true;
    CK_ULONG length = 0;
    Bytes bytes;  // the first TM_MAX_VALUE bytes
};

struct AttributeArgument {
    CK_ATTRIBUTE_TYPE type = 0;
    CK_ULONG length = 0;
    bool valueNull = true;
    Bytes input;  // the whole input value (empty for output templates)
};

struct JournalEntry {
    // Made by the thread that makes the call.
    explicit JournalEntry(const char* name);

    std::string function;
    unsigned long thread = 0;  // the caller's OS thread ID
    CK_RV rv = CKR_OK;
    CK_SLOT_ID slot = CK_UNAVAILABLE_INFORMATION;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_USER_TYPE userType = CK_UNAVAILABLE_INFORMATION;
    std::optional<PinArgument> pin;
    std::optional<PinArgument> newPin;
    std::array<std::uint8_t, 32> label{};
    CK_FLAGS flags = 0;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_MECHANISM_TYPE mechanism = CK_UNAVAILABLE_INFORMATION;
    std::vector<AttributeArgument> attributes;
    CK_ULONG publicAttributeCount = 0;

    void SetPin(const CK_UTF8CHAR* data, CK_ULONG length) { pin = ReadPin(data, length); }
    void SetNewPin(const CK_UTF8CHAR* data, CK_ULONG length) { newPin = ReadPin(data, length); }
    void SetLabel(const CK_UTF8CHAR* data);
    // Appends a template; input templates keep their values.
    void AddTemplate(const CK_ATTRIBUTE* list, CK_ULONG length, bool input);

private:
    static PinArgument ReadPin(const CK_UTF8CHAR* data, CK_ULONG length);
};

class Journal {
public:
    // Keeps the entry, and appends its text line to `file` when that is not empty.
    void Record(JournalEntry entry, const std::string& file);
    std::size_t Size() const { return entries_.size(); }
    bool Get(std::size_t index, TmCall& out) const;
    unsigned long Value(std::size_t index, std::size_t attribute, void* buffer, unsigned long capacity) const;
    void Clear() { entries_.clear(); }

private:
    std::deque<JournalEntry> entries_;
};

// "C_Login rv=0x000000a0 slot=- session=1 userType=1 pin=4": the line written for one call.
std::string JournalLine(const JournalEntry& entry);

}  // namespace tlxtest

#endif
