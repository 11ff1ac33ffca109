/*
 * Turns the arguments of a call into owned copies and later hands them out as fixed-size TmCall
 * records, raw values or text lines. A JournalEntry is filled first, then moved into the deque by
 * Record, which also writes the optional file line; Get and Value read it back by position.
 * Copying at fill time means that an entry stays valid after the caller's buffers are gone.
 * Journal takes no lock, so threads that share one must serialise their calls.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "journal.h"

namespace tlxtest {

namespace {

// Oldest entries are dropped past this, so a long run cannot exhaust memory.
constexpr std::size_t kMaxEntries = 100000;
// Input values are kept up to this size; a caller's bogus length must not allocate gigabytes.
constexpr CK_ULONG kMaxKeptValue = 1UL << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Null data gives an empty result whatever the length. Otherwise min(length, limit) bytes are
// read, so that many must be readable.
Bytes CopyBytes(const void* data, CK_ULONG length, CK_ULONG limit) {
    if (data == nullptr) {
        return {};
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    return Bytes(begin, begin + std::min(length, limit));
}

// Without a pin the outputs keep the zeros Get has put there, so pinNull is 1 only for a PIN
// passed as null. The copy is bounded by ReadPin's cap of TM_MAX_VALUE bytes.
void FillPin(const std::optional<PinArgument>& pin, int& isNull, CK_ULONG& length, unsigned char* bytes) {
    if (!pin) {
        return;
    }
    isNull = pin->isNull ? 1 : 0;
    length = pin->length;
    std::copy(pin->bytes.begin(), pin->bytes.end(), bytes);
}

// Attributes past TM_MAX_ATTRS are left out, and publicAttrCount is clamped so that it never
// exceeds attrCount.
void FillAttributes(const JournalEntry& entry, TmCall& out) {
    const std::size_t kept = std::min<std::size_t>(entry.attributes.size(), TM_MAX_ATTRS);
    for (std::size_t i = 0; i < kept; ++i) {
        const AttributeArgument& attribute = entry.attributes[i];
        TmAttr& target = out.attrs[i];
        target.type = attribute.type;
        target.length = attribute.length;
        target.valueNull = attribute.valueNull ? 1 : 0;
        // Only a prefix fits here, while target.length still holds the length the caller gave;
        // Value returns the longer kept copy.
        const std::size_t prefix = std::min<std::size_t>(attribute.input.size(), TM_MAX_VALUE);
        std::copy_n(attribute.input.begin(), prefix, target.value);
    }
    out.attrCount = kept;
    out.publicAttrCount = std::min<CK_ULONG>(entry.publicAttributeCount, kept);
}

std::string PinText(const std::optional<PinArgument>& pin) {
    if (!pin) {
        return "-";
    }
    return pin->isNull ? "null" : std::to_string(pin->length);
}

// CK_UNAVAILABLE_INFORMATION is the default of slot and userType, so a dash means that the call
// did not set them.
std::string NumberOrDash(CK_ULONG number) {
    return number == CK_UNAVAILABLE_INFORMATION ? "-" : std::to_string(number);
}

// Opening and closing the file for each line gets it out of the stdio buffer before the call
// returns. If the file cannot be opened, the line is dropped silently.
void AppendLine(const std::string& file, const std::string& line) {
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "a"));
    if (out) {
        std::fprintf(out.get(), "%s\n", line.c_str());
    }
}

}  // namespace

JournalEntry::JournalEntry(const char* name) : function(name), thread(static_cast<unsigned long>(gettid())) {}

PinArgument JournalEntry::ReadPin(const CK_UTF8CHAR* data, CK_ULONG length) {
    PinArgument pin;
    pin.isNull = data == nullptr;
    pin.length = length;
    pin.bytes = CopyBytes(data, length, TM_MAX_VALUE);
    return pin;
}

// Reads exactly 32 bytes and looks for no terminator, so a shorter label must already be padded by
// the caller.
void JournalEntry::SetLabel(const CK_UTF8CHAR* data) {
    if (data != nullptr) {
        std::memcpy(label.data(), data, label.size());
    }
}

void JournalEntry::AddTemplate(const CK_ATTRIBUTE* attributeList, CK_ULONG length, bool input) {
    if (attributeList == nullptr) {
        return;
    }
    for (CK_ULONG i = 0; i < length; ++i) {
        const CK_ATTRIBUTE& attribute = attributeList[i];
        AttributeArgument argument;
        argument.type = attribute.type;
        argument.length = attribute.ulValueLen;
        argument.valueNull = attribute.pValue == nullptr;
        // Output buffers may be uninitialised, so their contents are not read.
        if (input) {
            argument.input = CopyBytes(attribute.pValue, attribute.ulValueLen, kMaxKeptValue);
        }
        attributes.push_back(std::move(argument));
    }
}

// The text line is built before the entry is moved away. Once the journal is full, dropping the
// oldest entry shifts every index down by one.
void Journal::Record(JournalEntry entry, const std::string& file) {
    if (!file.empty()) {
        AppendLine(file, JournalLine(entry));
    }
    if (entries_.size() == kMaxEntries) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

bool Journal::Get(std::size_t index, TmCall& out) const {
    if (index >= entries_.size()) {
        return false;
    }
    const JournalEntry& entry = entries_[index];
    // Zeroing first also terminates the name: copy() adds no null, and at most sizeof - 1
    // characters are written.
    std::memset(&out, 0, sizeof out);
    entry.function.copy(out.function, sizeof out.function - 1);
    out.thread = entry.thread;
    out.rv = entry.rv;
    out.slot = entry.slot;
    out.session = entry.session;
    out.userType = entry.userType;
    FillPin(entry.pin, out.pinNull, out.pinLen, out.pin);
    FillPin(entry.newPin, out.newPinNull, out.newPinLen, out.newPin);
    std::copy(entry.label.begin(), entry.label.end(), out.label);
    out.flags = entry.flags;
    out.object = entry.object;
    out.mechanism = entry.mechanism;
    FillAttributes(entry, out);
    return true;
}

// Returns the full kept size even when capacity cuts the copy short, so a null buffer works as a
// size query. Zero means either a bad index or an empty value.
unsigned long Journal::Value(std::size_t index, std::size_t attribute, void* buffer, unsigned long capacity) const {
    if (index >= entries_.size() || attribute >= entries_[index].attributes.size()) {
        return 0;
    }
    const Bytes& input = entries_[index].attributes[attribute].input;
    if (buffer != nullptr) {
        std::copy_n(input.begin(), std::min<std::size_t>(capacity, input.size()), static_cast<std::uint8_t*>(buffer));
    }
    return input.size();
}

// The PIN appears only as its length, never its bytes.
std::string JournalLine(const JournalEntry& entry) {
    char rv[32];
    std::snprintf(rv, sizeof rv, "0x%08lx", entry.rv);
    return entry.function + " rv=" + rv + " slot=" + NumberOrDash(entry.slot) +
           " session=" + std::to_string(entry.session) + " userType=" + NumberOrDash(entry.userType) +
           " pin=" + PinText(entry.pin);
}

}  // namespace tlxtest
