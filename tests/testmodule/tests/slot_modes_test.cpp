// Slot modes: a slot layout of the test's choosing, and PC/SC readers.
#include "module_fixture.h"

#include <cstdlib>
#include <functional>

namespace tlxtest::tests {
namespace {

// Layout slots are numbered upwards from the module's base, in the order of the layout's entries.
constexpr CK_SLOT_ID kSlot0 = TM_SLOT_ID_BASE;
constexpr CK_SLOT_ID kSlot1 = TM_SLOT_ID_BASE + 1;
constexpr CK_SLOT_ID kSlot2 = TM_SLOT_ID_BASE + 2;

// Sets up three slots with tokens in the first and last and nothing in the middle one. The mode
// and layout are set before Initialize, so the module starts with them.
class SlotModes : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        AddToken("Alpha");
        AddToken("Beta");
        module.SetSlotMode(TM_SLOTS_LAYOUT);
        module.SetSlotLayout({"Alpha", "", "Beta"});
        Initialize();
    }
};

TEST_F(SlotModes, LayoutSlotsCountFromTheBase) {
    // Without the token filter the empty middle slot is listed as well; with it, the slot is
    // skipped but the others keep their numbers.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{kSlot0, kSlot1, kSlot2}), SlotList(false));
    EXPECT_EQ((std::vector<CK_SLOT_ID>{kSlot0, kSlot2}), SlotList(true));
    EXPECT_EQ("Alpha", Trimmed(TokenInfo(kSlot0).label, 32));
    EXPECT_EQ("Beta", Trimmed(TokenInfo(kSlot2).label, 32));
}

TEST_F(SlotModes, SlotListAnswersShortBuffers) {
    // There is room for one slot while the layout has three, so the call must refuse and report 3
    // as the length needed.
    CK_SLOT_ID slots[1];
    CK_ULONG length = 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetSlotList(CK_FALSE, slots, &length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_GetSlotList(CK_FALSE, slots, nullptr));
}

TEST_F(SlotModes, SlotInfoTellsWhetherATokenIsPresent) {
    CK_SLOT_INFO info{};
    ASSERT_EQ(CKR_OK, f->C_GetSlotInfo(kSlot0, &info));
    EXPECT_NE(0u, info.flags & CKF_TOKEN_PRESENT);
    EXPECT_NE(0u, info.flags & CKF_REMOVABLE_DEVICE);
    ASSERT_EQ(CKR_OK, f->C_GetSlotInfo(kSlot1, &info));
    EXPECT_EQ(0u, info.flags & CKF_TOKEN_PRESENT);
    // One past the last slot of the layout is unknown, which is a different answer from a known
    // but empty slot.
    EXPECT_EQ(CKR_SLOT_ID_INVALID, f->C_GetSlotInfo(kSlot2 + 1, &info));
}

// Every call that takes a slot, as a function of the slot.
struct SlotCall {
    const char* name;
    std::function<CK_RV(CK_FUNCTION_LIST_PTR, CK_SLOT_ID)> call;
};

// The other arguments are valid in each call, so the slot alone decides the result and one list
// serves both the failing and the succeeding cases. The order matters when they run against a real
// token: C_InitToken comes before C_OpenSession because it is refused while a session is open, and
// C_CloseAllSessions then clears up the session just opened.
std::vector<SlotCall> SlotCalls() {
    return {
        {"C_GetTokenInfo", [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { CK_TOKEN_INFO i{}; return f->C_GetTokenInfo(s, &i); }},
        {"C_GetMechanismList", [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { CK_ULONG n = 0; return f->C_GetMechanismList(s, nullptr, &n); }},
        {"C_GetMechanismInfo",
         [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { CK_MECHANISM_INFO i{}; return f->C_GetMechanismInfo(s, CKM_RSA_PKCS, &i); }},
        {"C_InitToken",
         [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { std::string l(32, ' '); return f->C_InitToken(s, Utf8(kSoPin), 8, Utf8(l)); }},
        {"C_OpenSession",
         [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { CK_SESSION_HANDLE h = 0; return f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h); }},
        {"C_CloseAllSessions", [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s) { return f->C_CloseAllSessions(s); }},
        {"KX_GetTokenInfo", [](CK_FUNCTION_LIST_PTR, CK_SLOT_ID s) { KxTokenInfo i{}; return Tlxtest().KxGetTokenInfo()(s, &i); }},
    };
}

// Slot kSlot1 exists but holds nothing, so its answer is about the token; kSlot2 + 1 and 0 lie
// outside the layout, so theirs is about the slot.
TEST_F(SlotModes, EmptySlotsHaveNoTokenAndUnknownSlotsAreInvalid) {
    for (const SlotCall& c : SlotCalls()) {
        EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, c.call(f, kSlot1)) << c.name;
        EXPECT_EQ(CKR_SLOT_ID_INVALID, c.call(f, kSlot2 + 1)) << c.name;
        EXPECT_EQ(CKR_SLOT_ID_INVALID, c.call(f, 0)) << c.name;
    }
}

// C_InitToken gives the token a blank label halfway through, and the calls after it must still
// find it in the same slot.
TEST_F(SlotModes, SlotsWithATokenAnswerEveryCall) {
    for (const SlotCall& c : SlotCalls()) {
        EXPECT_EQ(CKR_OK, c.call(f, kSlot2)) << c.name;
    }
}

TEST_F(SlotModes, SessionsTellTheCallersSlot) {
    // SoftHSM numbers its slots in its own way, so the session information must name the slot the
    // caller opened and not the one underneath.
    const CK_SESSION_HANDLE session = OpenSession(kSlot2);
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(session, &info));
    EXPECT_EQ(kSlot2, info.slotID);
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
}

TEST_F(SlotModes, ASlotFollowsItsTokenAfterANewLabel) {
    // "Gamma" is 5 characters and 27 blanks fill the label up to the 32 that C_InitToken expects.
    std::string label = "Gamma" + std::string(27, ' ');
    ASSERT_EQ(CKR_OK, f->C_InitToken(kSlot0, Utf8(kSoPin), 8, Utf8(label)));
    // The layout still says "Alpha", so after the restart the slot can be found only if the module
    // follows the token rather than its old label.
    Reinitialize();
    EXPECT_EQ("Gamma", Trimmed(TokenInfo(kSlot0).label, 32));
    EXPECT_EQ((std::vector<CK_SLOT_ID>{kSlot0, kSlot2}), SlotList(true));
}

TEST_F(SlotModes, ALabelNotInTheStoreLeavesTheSlotEmpty) {
    // The new layout replaces the three slots at once, without a new Initialize. Its one entry
    // names no token in the store, so the slot exists but stays empty.
    module.SetSlotLayout({"Nowhere"});
    EXPECT_EQ(std::vector<CK_SLOT_ID>{}, SlotList(true));
    EXPECT_EQ(std::vector<CK_SLOT_ID>{kSlot0}, SlotList(false));
}

// A real PC/SC lab (pcscd with virtual readers and cards) is the PC/SC lab's business; here only
// the case without any PC/SC service, which must leave the module usable.
TEST_F(SlotModes, PcscWithoutAServiceHasNoSlots) {
    // The PC/SC client library reads this variable to find the daemon's socket. The path lies in
    // this test's own store folder, where no daemon listens, so a service running on the machine
    // cannot affect the result.
    setenv("PCSCLITE_CSOCK_NAME", (store.Folder() / "no-pcscd.comm").c_str(), 1);
    module.SetSlotMode(TM_SLOTS_PCSC);
    EXPECT_EQ(std::vector<CK_SLOT_ID>{}, SlotList(false));
    CK_TOKEN_INFO info{};
    // A slot that was valid in the layout is unknown after the change of mode.
    EXPECT_EQ(CKR_SLOT_ID_INVALID, f->C_GetTokenInfo(kSlot0, &info));
}

}  // namespace
}  // namespace tlxtest::tests
