// The slots the caller sees, in SoftHSM, layout and PC/SC modes, and their SoftHSM slots.
#ifndef TLXTEST_SLOTS_H
#define TLXTEST_SLOTS_H

#include <string>
#include <vector>

#include "module_state.h"

namespace tlxtest {

struct HsmToken {
    CK_SLOT_ID slot = 0;
    std::string label;   // without trailing blanks
    std::string serial;  // without trailing blanks
    bool initialized = false;
};

// SoftHSM's slots and their tokens.
CK_RV ListHsmTokens(const CK_FUNCTION_LIST& hsm, std::vector<HsmToken>& tokens);

struct SlotTarget {
    CK_RV rv = CKR_OK;  // CKR_SLOT_ID_INVALID: unknown slot; CKR_TOKEN_NOT_PRESENT: empty slot
    CK_SLOT_ID hsmSlot = 0;
};

// The SoftHSM slot behind a slot ID the caller passed.
SlotTarget ResolveSlot(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID slot);

// The slot IDs the caller sees in layout and PC/SC modes (C_GetSlotList).
CK_RV ListSlots(Module& module, const CK_FUNCTION_LIST& hsm, bool tokenPresent, std::vector<CK_SLOT_ID>& slots);

// C_GetSlotInfo in layout and PC/SC modes.
CK_RV GetSlotInfo(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID slot, CK_SLOT_INFO& info);

// The slot ID the caller knows for a SoftHSM slot (the SoftHSM slot itself when none holds it).
CK_SLOT_ID CallerSlotOf(Module& module, const CK_FUNCTION_LIST& hsm, CK_SLOT_ID hsmSlot);

}  // namespace tlxtest

#endif
