/*
 * Applies the KEY=VALUE file named by the TLXTEST_CONF environment variable to a Module, again
 * whenever the file changes. ApplyConfFileIfChanged compares a snapshot of the file with the one
 * last applied, kept in the module's runtime state; on a difference the settings are reset and
 * each line goes to the handler registered for its key. Handlers write to the module's settings,
 * runtime or pace and return false for a bad value, which is reported on stderr while the
 * remaining lines still apply. Lines take effect in file order: a repeated single-value key
 * overwrites, while keys such as fault or pad add to what is there.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "conf_file.h"

namespace tlxtest {

namespace {

using Handler = std::function<bool(Module&, const std::string&)>;

// Carriage returns count as blanks, so a file with CRLF line ends works too. Text of blanks only
// gives an empty string.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Returns at least one item: an empty text gives one empty string, and "a,,b" gives "a", "" and
// "b". Callers rely on this when they read the first item without a check.
std::vector<std::string> SplitList(const std::string& text, char separator = ',') {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
        items.push_back(Trim(text.substr(start, end - start)));
        start = end + 1;
    }
    items.push_back(Trim(text.substr(start)));
    return items;
}

// A whole unsigned number, decimal or 0x-hexadecimal.
bool ParseNumber(const std::string& text, unsigned long& number) {
    // strtoul would accept a minus sign and wrap the value round to a huge number, so it is
    // refused up front.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a failure. Base 0 picks the base from the prefix: 0x10 is 16, but a bare
    // leading 0 means octal, so 010 is 8. The `end` test refuses trailing characters as in "12x".
    // `number` is written even when the result is false.
    errno = 0;
    char* end = nullptr;
    number = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

bool SetSlots(Module& module, const std::string& text) {
    const std::string layoutPrefix = "layout:";
    if (text == "softhsm" || text == "pcsc") {
        module.settings.slotMode = text == "pcsc" ? TM_SLOTS_PCSC : TM_SLOTS_SOFTHSM;
        return true;
    }
    // rfind at position 0 tests for the prefix. "layout" alone gives no slots at all, "layout:"
    // gives one empty label, and "layout:A,,B" gives three with an empty one in the middle.
    if (text.rfind(layoutPrefix, 0) != 0 && text != "layout") {
        return false;
    }
    module.settings.slotMode = TM_SLOTS_LAYOUT;
    module.settings.layoutLabels = text == "layout" ? std::vector<std::string>{} : SplitList(text.substr(layoutPrefix.size()));
    return true;
}

// The flag keeps its value when the text is neither 0 nor 1.
bool SetFlag(bool& flag, const std::string& text) {
    if (text != "0" && text != "1") {
        return false;
    }
    flag = text == "1";
    return true;
}

// Queues one answer for each item in order: "1234,cancel,0x30" gives a PIN, a cancelled entry and
// the result code 0x30. Only the 0x prefix marks a code, since a PIN may be all digits; an item
// that starts with 0x but is no number is taken as a PIN.
bool PushPad(Module& module, const std::string& text) {
    for (const std::string& item : SplitList(text)) {
        PadAnswer answer;
        unsigned long code = 0;
        if (item == "cancel") {
            answer.result = CKR_CANCEL;
        } else if (item.rfind("0x", 0) == 0 && ParseNumber(item, code)) {
            answer.result = code;
        } else {
            answer.pin = item;
        }
        module.runtime.pad.push_back(std::move(answer));
    }
    return true;
}

// ON[,MIN,MAX]
bool SetKeygen(const std::string& text, bool& on, CK_ULONG& minBits, CK_ULONG& maxBits) {
    // The flag is parsed last and the limits are assigned after it, so a bad value leaves all
    // three settings alone. "1" alone sets both limits to 0, and two items are refused.
    const std::vector<std::string> items = SplitList(text);
    unsigned long min = 0;
    unsigned long max = 0;
    if (items.size() == 3 && (!ParseNumber(items[1], min) || !ParseNumber(items[2], max))) {
        return false;
    }
    if ((items.size() != 1 && items.size() != 3) || !SetFlag(on, items[0])) {
        return false;
    }
    minBits = min;
    maxBits = max;
    return true;
}

// HEXPARAMS:RV, e.g. 06092b2403030208010107:0x140
bool RefuseKeygenCurve(Module& module, const std::string& text) {
    const std::vector<std::string> parts = SplitList(text, ':');
    RefusedCurve refused;
    if (parts.size() != 2 || parts[0].empty() || parts[0].size() % 2 != 0 || !ParseNumber(parts[1], refused.rv)) {
        return false;
    }
    // Each pair of digits becomes one byte by way of ParseNumber with 0x put in front, so the 22
    // digits of the example give 11 bytes. The curve is added only once every pair has parsed.
    for (std::size_t i = 0; i < parts[0].size(); i += 2) {
        unsigned long byte = 0;
        if (!ParseNumber("0x" + parts[0].substr(i, 2), byte)) {
            return false;
        }
        refused.params.push_back(static_cast<unsigned char>(byte));
    }
    module.settings.refusedKeygenCurves.push_back(std::move(refused));
    return true;
}

bool SetFirmware(Module& module, const std::string& text) {
    const std::vector<std::string> parts = SplitList(text, '.');
    unsigned long major = 0;
    unsigned long minor = 0;
    // Both parts are plain numbers that must fit a CK_BYTE, so 2.10 is major 2, minor 10. 2.08 is
    // refused, because the leading 0 makes ParseNumber read octal, where 8 is no digit.
    if (parts.size() != 2 || !ParseNumber(parts[0], major) || !ParseNumber(parts[1], minor) || major > 255 || minor > 255) {
        return false;
    }
    module.settings.firmware = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    return true;
}

bool SetHostile(Module& module, const std::string& text) {
    static const std::map<std::string, unsigned> kNames = {{"id", TM_HOSTILE_LONG_ID},
                                                           {"exponent", TM_HOSTILE_LONG_EXPONENT},
                                                           {"label", TM_HOSTILE_LONG_LABEL},
                                                           {"data", TM_HOSTILE_LONG_DATA},
                                                           {"token_strings", TM_HOSTILE_TOKEN_STRINGS},
                                                           {"huge_counts", TM_HOSTILE_HUGE_COUNTS},
                                                           {"lying_lengths", TM_HOSTILE_LYING_LENGTHS},
                                                           {"growing_values", TM_HOSTILE_GROWING_VALUES},
                                                           {"wrong_signature", TM_HOSTILE_WRONG_SIGNATURE},
                                                           {"endless_search", TM_HOSTILE_ENDLESS_SEARCH},
                                                           {"padded_modulus", TM_HOSTILE_PADDED_MODULUS},
                                                           {"short_signature", TM_HOSTILE_SHORT_SIGNATURE}};
    for (const std::string& item : SplitList(text)) {
        const auto found = kNames.find(item);
        if (found == kNames.end()) {
            return false;
        }
        // Flags are combined, so several names, or several lines, add up. An unknown name ends the
        // loop, but names before it in the list have already taken effect.
        module.settings.hostile |= found->second;
    }
    return true;
}

// FUNCTION:RV[:CLASS[:NTH]], CLASS a number or "any".
bool AddFault(Module& module, const std::string& text) {
    const std::vector<std::string> parts = SplitList(text, ':');
    Fault fault;
    fault.function = parts[0];
    // Each later field is parsed only if those before it were good, and the fault is stored only
    // if all were. "C_Sign:0x30:any:2" sets function, code and nth and leaves the class at the
    // default of Fault, which is how the nth can be given without choosing a class.
    bool valid = parts.size() >= 2 && parts.size() <= 4 && !fault.function.empty() && ParseNumber(parts[1], fault.rv);
    if (valid && parts.size() >= 3 && parts[2] != "any") {
        valid = ParseNumber(parts[2], fault.objectClass);
    }
    if (valid && parts.size() == 4) {
        valid = ParseNumber(parts[3], fault.nth);
    }
    if (valid) {
        module.settings.faults.push_back(std::move(fault));
    }
    return valid;
}

// TYPE[:CLASS], CLASS a number or "any".
bool AddUnknownAttribute(Module& module, const std::string& text) {
    const std::vector<std::string> parts = SplitList(text, ':');
    UnknownAttribute unknown;
    // As in AddFault, "any" or a missing class leaves the default of UnknownAttribute in place.
    bool valid = !parts.empty() && parts.size() <= 2 && ParseNumber(parts[0], unknown.type);
    if (valid && parts.size() == 2 && parts[1] != "any") {
        valid = ParseNumber(parts[1], unknown.objectClass);
    }
    if (valid) {
        module.settings.unknownAttributes.push_back(unknown);
    }
    return valid;
}

// FUNCTION:MICROSECONDS
bool SetFunctionDelay(Module& module, const std::string& text) {
    const std::vector<std::string> parts = SplitList(text, ':');
    unsigned long micros = 0;
    if (parts.size() != 2 || parts[0].empty() || !ParseNumber(parts[1], micros)) {
        return false;
    }
    // The function name is passed on unchecked, so a misspelt one is not reported here.
    module.pace.SetFunctionDelay(parts[0], micros);
    return true;
}

// Taking the setter as a member pointer lets latency_us and pad_wait_ms share one parser; the
// setter is called only with a number that parsed.
bool SetPaceNumber(const std::string& text, Module& module, void (Pace::*set)(unsigned long)) {
    unsigned long number = 0;
    if (!ParseNumber(text, number)) {
        return false;
    }
    (module.pace.*set)(number);
    return true;
}

bool SetLocked(Module& module, const std::string& text) {
    static const std::map<std::string, CK_USER_TYPE> kNames = {{"user", CKU_USER}, {"so", CKU_SO}, {"signature", TM_SIGNATURE_PIN}};
    for (const std::string& item : SplitList(text)) {
        const auto found = kNames.find(item);
        if (found == kNames.end()) {
            return false;
        }
        // This can only lock. PINs not named in the list keep their state, which lives in the
        // runtime part of the module and not in its settings.
        PinOf(module.runtime, found->second)->locked = true;
    }
    return true;
}

// The field number is captured by value, so the handler stays valid after this call returns. An
// empty text is stored too, which differs from having no entry for the field.
Handler TokenField(int field) {
    return [field](Module& module, const std::string& text) {
        module.settings.tokenFields[field] = text;
        return true;
    };
}

// The table is built on the first call and shared from then on. A new key needs one entry here,
// whose handler returns false to have its value reported as bad.
const std::map<std::string, Handler>& Handlers() {
    static const std::map<std::string, Handler> kHandlers = {
        {"slots", SetSlots},
        {"card_tokens", [](Module& m, const std::string& t) { m.settings.cardTokens = SplitList(t); return true; }},
        {"protected_path", [](Module& m, const std::string& t) { return SetFlag(m.settings.protectedPath, t); }},
        {"pad", PushPad},
        {"lock_after", [](Module& m, const std::string& t) { return ParseNumber(t, m.settings.lockAfter); }},
        {"signature_pin", [](Module& m, const std::string& t) { m.settings.signaturePin = t; return true; }},
        {"signature_user_pin", [](Module& m, const std::string& t) { m.settings.signatureUserPin = t; return true; }},
        {"keygen_hw", [](Module& m, const std::string& t) {
             return SetKeygen(t, m.settings.keygenHw, m.settings.keygenMinBits, m.settings.keygenMaxBits);
         }},
        {"ec_keygen_hw", [](Module& m, const std::string& t) {
             return SetKeygen(t, m.settings.ecKeygenHw, m.settings.ecKeygenMinBits, m.settings.ecKeygenMaxBits);
         }},
        {"refuse_keygen_curve", RefuseKeygenCurve},
        {"ecdsa_hashing", [](Module& m, const std::string& t) { return SetFlag(m.settings.ecdsaHashing, t); }},
        {"free_memory", [](Module& m, const std::string& t) { return ParseNumber(t, m.settings.freePublicMemory); }},
        {"firmware", SetFirmware},
        {"hostile", SetHostile},
        {"missing_function", [](Module& m, const std::string& t) { m.settings.missingFunction = t; return true; }},
        {"fault", AddFault},
        {"unknown_attribute", AddUnknownAttribute},
        {"journal", [](Module& m, const std::string& t) { m.settings.journalFile = t; return true; }},
        {"locked", SetLocked},
        {"latency_us", [](Module& m, const std::string& t) { return SetPaceNumber(t, m, &Pace::SetLatency); }},
        {"function_delay", SetFunctionDelay},
        {"pad_wait_ms", [](Module& m, const std::string& t) { return SetPaceNumber(t, m, &Pace::SetPadWait); }},
        {"hang", [](Module& m, const std::string& t) { m.pace.SetHang(t); return true; }},
        {"token_label", TokenField(TM_FIELD_LABEL)},
        {"token_manufacturer", TokenField(TM_FIELD_MANUFACTURER)},
        {"token_model", TokenField(TM_FIELD_MODEL)},
        {"token_serial", TokenField(TM_FIELD_SERIAL)},
    };
    return kHandlers;
}

void ApplyLine(Module& module, const std::string& line, int number) {
    const std::string trimmed = Trim(line);
    // A # starts a comment only as the first character of the trimmed line; later in a line it
    // belongs to the value.
    if (trimmed.empty() || trimmed[0] == '#') {
        return;
    }
    // Only the first equals sign separates, so a value may contain more. With none, substr takes
    // the whole line as the key, which the message can then quote.
    const std::size_t equals = trimmed.find('=');
    const std::string key = Trim(trimmed.substr(0, equals));
    const auto handler = Handlers().find(key);
    // A line without an equals sign is reported as an unknown key even if the key exists.
    // Otherwise the handler runs inside the next condition, with the trimmed value.
    if (equals == std::string::npos || handler == Handlers().end()) {
        std::fprintf(stderr, "tlxtest: TLXTEST_CONF line %d: unknown key \"%s\"\n", number, key.c_str());
    } else if (!handler->second(module, Trim(trimmed.substr(equals + 1)))) {
        std::fprintf(stderr, "tlxtest: TLXTEST_CONF line %d: bad value for \"%s\"\n", number, key.c_str());
    }
}

// The file's content and modification time: the module applies the file again when this changes.
std::string Snapshot(const char* path) {
    struct stat status {};
    std::ifstream file(path, std::ios::binary);
    // An empty result can only mean an unreadable file: an empty file still yields its time line.
    if (!file || stat(path, &status) != 0) {
        return {};
    }
    std::ostringstream content;
    content << file.rdbuf();
    // The time takes the first line and the text follows, as in "12.5", a newline, then
    // "slots=pcsc". Saving the same text again therefore counts as a change and applies the file
    // anew.
    return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + "\n" + content.str();
}

void ApplyConfText(Module& module, const std::string& text) {
    // Resetting first keeps settings of the previous text from lingering when their lines are
    // gone.
    ResetSettings(module);
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the number in a message matches the line in an
    // editor.
    for (int number = 1; std::getline(lines, line); ++number) {
        ApplyLine(module, line, number);
    }
}

}  // namespace

void ApplyConfFileIfChanged(Module& module) {
    const char* path = std::getenv("TLXTEST_CONF");
    // With the variable unset or empty the module is left as it is.
    if (path == nullptr || *path == '\0') {
        return;
    }
    const std::string snapshot = Snapshot(path);
    // A file that cannot be read leaves the last applied settings in force, and the message comes
    // again on each call until it can.
    if (snapshot.empty()) {
        std::fprintf(stderr, "tlxtest: cannot read TLXTEST_CONF %s\n", path);
        return;
    }
    // Returning here also preserves changes made to the module by other means since the file was
    // applied.
    if (snapshot == module.runtime.appliedConf) {
        return;
    }
    // Stored before the lines are applied, so a file with bad lines is reported once and not on
    // every call.
    module.runtime.appliedConf = snapshot;
    // Skips the time line; Snapshot always puts a newline after it, so the find succeeds.
    ApplyConfText(module, snapshot.substr(snapshot.find('\n') + 1));
}

}  // namespace tlxtest
