/*
 * Maps the slot IDs a caller sees to SoftHSM slots and back. Each lookup first lists SoftHSM's
 * tokens afresh, then finds the token for a slot index: by layout label, or by the card in a
 * reader. The caller's ID is TM_SLOT_ID_BASE plus that index. The serials of the tokens found are
 * kept in runtime.slotSerials, which lets layout slots keep their token and lets CallerSlotOf
 * translate back. In PC/SC mode the indexes come from the last ListSlots call, so a slot resolves
 * only after a listing.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pcsc_readers.h"
#include "slots.h"
#include "text_fields.h"

namespace tlxtest {

namespace {

using OptionalToken = std::optional<HsmToken>;

OptionalToken FindBySerial(const std::vector<HsmToken>& tokens, const std::string& serial) {
    for (const HsmToken& token : tokens) {
        if (token.initialized && token.serial == serial) {
            return token;
        }
    }
    return std::nullopt;
}

OptionalToken FindByLabel(const std::vector<HsmToken>& tokens, const std::string& label) {
    const std::string wanted = TrimmedText(label);
    // A blank label matches no token, which is how "" in the settings comes to mean an empty slot.
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (const HsmToken& token : tokens) {
        if (token.initialized && token.label == wanted) {
            return token;
        }
    }
    return std::nullopt;
}

OptionalToken FirstInitialized(const std::vector<HsmToken>& tokens) {
    for (const HsmToken& token : tokens) {
        if (token.initialized) {
            return token;
        }
    }
    return std::nullopt;
}

CK_RV ListHsmSlots(const CK_FUNCTION_LIST& hsm, std::vector<CK_SLOT_ID>& slots) {
    CK_ULONG length = 0;
    CK_RV rv = hsm.C_GetSlotList(CK_FALSE, nullptr, &length);
    // The number of slots can grow between asking for it and fetching the list.
    // CKR_BUFFER_TOO_SMALL then leaves the new count in `length`, and turning it into CKR_OK runs
    // the loop again with a larger buffer. Any other error ends it.
    while (rv == CKR_OK) {
        slots.resize(length);
        rv = hsm.C_GetSlotList(CK_FALSE, slots.data(), &length);
        if (rv == CKR_OK) {
            slots.resize(length);
            return rv;
        }
        rv = rv == CKR_BUFFER_TOO_SMALL ? CKR_OK : rv;
    }
    return rv;
}

// Layout slot `index` holds the token it followed before, else the token with its label.
OptionalToken LayoutToken(Module& module, const std::vector<HsmToken>& tokens, std::size_t index) {
    std::vector<std::string>& serials = module.runtime.slotSerials;
    // Keeps one entry per layout label, so the index below is valid; entries that are already
    // there keep their serial.
    serials.resize(module.settings.layoutLabels.size());
    std::string& followed = serials[index];
    // Following the serial keeps a token in its slot when its label changes. Only when no
    // initialized token has that serial any more does the label decide again, and the slot then
    // follows the token found, or none.
    if (!followed.empty()) {
        if (OptionalToken token = FindBySerial(tokens, followed)) {
            return token;
        }
    }
    OptionalToken token = FindByLabel(tokens, module.settings.layoutLabels[index]);
    followed = token ? token->serial : std::string();
    return token;
}

// The token of the card in a reader: chosen by the ATR's last byte, else the first token.
OptionalToken CardToken(const Settings& settings, const std::vector<HsmToken>& tokens, const Reader& reader) {
    if (!reader.usableCard) {
        return std::nullopt;
    }
    // With three cardTokens entries, an ATR ending in 02 picks the third label, while one ending
    // in 05 is out of range and falls through to the first initialized token. An entry that is
    // blank or matches no label leaves the slot empty; it does not fall through.
    if (!reader.atr.empty() && reader.atr.back() < settings.cardTokens.size()) {
        return FindByLabel(tokens, settings.cardTokens[reader.atr.back()]);
    }
    return FirstInitialized(tokens);
}

// The token in PC/SC slot `index` now, remembered for CallerSlotOf.
OptionalToken ReaderToken(Module& module, const std::vector<HsmToken>& tokens, std::size_t index) {
    // The slot is tied to the reader's name, not to its place in the current list, so plugging in
    // another reader does not shift it. A reader that has gone leaves the slot known but empty.
    const std::string& name = module.runtime.readers[index];
    OptionalToken token;
    for (const Reader& reader : ReadReaders()) {
        if (reader.name == name) {
            token = CardToken(module.settings, tokens, reader);
        }
    }
    module.runtime.slotSerials.resize(module.runtime.readers.size());
    module.runtime.slotSerials[index] = token ? token->serial : std::string();
    return token;
}

std::size_t SlotCount(const Module& module) {
    return module.settings.slotMode == TM_SLOTS_LAYOUT ? module.settings.layoutLabels.size()
                                                       : module.runtime.readers.size();
}

OptionalToken TokenInSlot(Module& module, const std::vector<HsmToken>& tokens, std::size_t index) {
    return module.settings.slotMode == TM_SLOTS_LAYOUT ? LayoutToken(module, tokens, index)
                                                       : ReaderToken(module, tokens, index);
}

CK_RV ListPcscSlots(Module& module, const std::vector<HsmToken>& tokens, bool tokenPresent, std::vector<CK_SLOT_ID>& slots) {
    const std::vector<Reader> readers = ReadReaders();
    module.runtime.readers.clear();
    // readers and slotSerials are rebuilt together and share one index, which is also the offset
    // in the slot ID.
    module.runtime.slotSerials.assign(readers.size(), std::string());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        module.runtime.readers.push_back(readers[i].name);
        const OptionalToken token = CardToken(module.settings, tokens, readers[i]);
        module.runtime.slotSerials[i] = token ? token->serial : std::string();
        // Skipping an empty slot does not renumber the rest: if only the middle one of three
        // readers is empty, the IDs are the base plus 0 and plus 2.
        if (!tokenPresent || token) {
            slots.push_back(TM_SLOT_ID_BASE + i);
        }
    }
    return CKR_OK;
}

CK_RV ListLayoutSlots(Module& module, const std::vector<HsmToken>& tokens, bool tokenPresent, std::vector<CK_SLOT_ID>& slots) {
    for (std::size_t i = 0; i < module.settings.layoutLabels.size(); ++i) {
        // LayoutToken comes first in the condition so that it runs for each slot, even when empty
        // slots are wanted too; it records which token the slot follows.
        if (LayoutToken(module, tokens, i) || !tokenPresent) {
            slots.push_back(TM_SLOT_ID_BASE + i);
        }
    }
    return CKR_OK;
}

std::string SlotDescription(const Module& module, std::size_t index) {
    return module.settings.slotMode == TM_SLOTS_LAYOUT ? "Test slot " + std::to_string(index)
                                                       : module.runtime.readers[index];
}

}  // namespace

CK_RV ListHsmTokens(const CK_FUNCTION_LIST& hsm, std::vector<HsmToken>& tokens) {
    std::vector<CK_SLOT_ID> slots;
    const CK_RV rv = ListHsmSlots(hsm, slots);
    if (rv != CKR_OK) {
        return rv;
    }
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        // A slot whose token cannot be read is left out and does not fail the whole listing.
        if (hsm.C_GetTokenInfo(slot, &info) != CKR_OK) {
            continue;
        }
        tokens.push_back({slot, TrimmedField(info.label, sizeof info.label),
                          TrimmedField(info.serialNumber, sizeof info.serialNumber),
                          (info.flags & CKF_TOKEN_INITIALIZED) != 0});
    }
    return CKR_OK;
}

SlotTarget ResolveSlot(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID slot) {
    // In this mode the ID passes through unchecked, and SoftHSM itself judges it.
    if (module.settings.slotMode == TM_SLOTS_SOFTHSM) {
        return {CKR_OK, slot};
    }
    std::vector<HsmToken> tokens;
    if (const CK_RV rv = ListHsmTokens(hsm, tokens); rv != CKR_OK) {
        return {rv, 0};
    }
    // The lower bound must be tested first: the IDs are unsigned, so subtracting the base from a
    // smaller ID would wrap to a huge number.
    if (slot < TM_SLOT_ID_BASE || slot - TM_SLOT_ID_BASE >= SlotCount(module)) {
        return {CKR_SLOT_ID_INVALID, 0};
    }
    const OptionalToken token = TokenInSlot(module, tokens, slot - TM_SLOT_ID_BASE);
    return token ? SlotTarget{CKR_OK, token->slot} : SlotTarget{CKR_TOKEN_NOT_PRESENT, 0};
}

CK_RV ListSlots(Module& module, const CK_FUNCTION_LIST& hsm, bool tokenPresent, std::vector<CK_SLOT_ID>& slots) {
    std::vector<HsmToken> tokens;
    if (const CK_RV rv = ListHsmTokens(hsm, tokens); rv != CKR_OK) {
        return rv;
    }
    return module.settings.slotMode == TM_SLOTS_LAYOUT ? ListLayoutSlots(module, tokens, tokenPresent, slots)
                                                       : ListPcscSlots(module, tokens, tokenPresent, slots);
}

// Must not be called in SoftHSM mode, where ResolveSlot does no range check and the index computed
// below would mean nothing. An empty slot is a valid answer here and only lacks CKF_TOKEN_PRESENT.
CK_RV GetSlotInfo(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID slot, CK_SLOT_INFO& info) {
    const SlotTarget target = ResolveSlot(module, hsm, slot);
    if (target.rv != CKR_OK && target.rv != CKR_TOKEN_NOT_PRESENT) {
        return target.rv;
    }
    info = CK_SLOT_INFO{};
    SetBlankPadded(info.slotDescription, sizeof info.slotDescription, SlotDescription(module, slot - TM_SLOT_ID_BASE));
    SetBlankPadded(info.manufacturerID, sizeof info.manufacturerID, "tlxtest");
    info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (target.rv == CKR_OK ? CKF_TOKEN_PRESENT : 0);
    info.hardwareVersion = {1, 0};
    info.firmwareVersion = {1, 0};
    return CKR_OK;
}

// Goes from SoftHSM slot to token serial to the position of that serial in slotSerials. It sees
// only what earlier listings and lookups recorded, and reads no readers itself. If two slots hold
// the same token, the lower one is returned.
CK_SLOT_ID CallerSlotOf(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID hsmSlot) {
    std::vector<HsmToken> tokens;
    if (module.settings.slotMode == TM_SLOTS_SOFTHSM || ListHsmTokens(hsm, tokens) != CKR_OK) {
        return hsmSlot;
    }
    const auto token = std::find_if(tokens.begin(), tokens.end(), [&](const HsmToken& t) { return t.slot == hsmSlot; });
    const std::vector<std::string>& serials = module.runtime.slotSerials;
    // An empty serial has to stop here, because empty slots are stored as empty strings and would
    // match it.
    if (token == tokens.end() || token->serial.empty()) {
        return hsmSlot;
    }
    const auto held = std::find(serials.begin(), serials.end(), token->serial);
    return held == serials.end() ? hsmSlot : TM_SLOT_ID_BASE + static_cast<CK_SLOT_ID>(held - serials.begin());
}

}  // namespace tlxtest
