// The PC/SC slot mode of the test token module against the lab's readers and cards: one slot per
// reader in name order, a token in a slot while a usable card is in its reader, the card's ATR
// choosing the token.
#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"
#include "soft_hsm_store.h"
#include "test_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcsclab {
namespace {

using tavro::test::SoftHsmStore;
using tavro::test::TestModule;

// Loaded at the first use and kept until the process ends. All tests share this one module, so
// each has to reset what an earlier one set.
TestModule& Module() {
    static TestModule module(PCSCLAB_TEST_MODULE);
    return module;
}

// PKCS #11 text fields are padded with blanks and have no terminator, hence the explicit width.
// "Beta" followed by blanks ends at index 3 and gives 4 characters. For a field of blanks only,
// the search returns npos, which plus 1 is 0, so the result is empty.
std::string Trimmed(const unsigned char* field, std::size_t width) {
    const std::string text(reinterpret_cast<const char*>(field), width);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

class PcscLabTestModule : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends a session with the module that may still be open. The result is ignored, since an
        // error is normal when it was not initialised.
        f->C_Finalize(nullptr);
        Module().Reset();
        store.InitToken("Alpha", "12345678", "1234");
        store.InitToken("Beta", "12345678", "1234");
        // Tokens, slot mode and card tokens are all set up before C_Initialize.
        Module().SetSlotMode(TM_SLOTS_PCSC);
        // The position in the list is what a card's ATR selects: TokenAtr(1) leads to "Beta", the
        // second entry.
        Module().SetCardTokens({"Alpha", "Beta"});
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }

    void TearDown() override {
        f->C_Finalize(nullptr);
        Module().Reset();
    }

    std::vector<CK_SLOT_ID> Slots(bool tokenPresent) const {
        // The usual two calls: the first asks for the count only, the second fills the vector. The
        // second updates count, so the vector is cut to what was really written.
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> slots(count);
        EXPECT_EQ(f->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, slots.data(), &count), CKR_OK);
        slots.resize(count);
        return slots;
    }

    std::string Description(CK_SLOT_ID slot) const {
        CK_SLOT_INFO info{};
        EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        return Trimmed(info.slotDescription, sizeof info.slotDescription);
    }

    std::string TokenLabel(CK_SLOT_ID slot) const {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        return Trimmed(info.label, sizeof info.label);
    }

    // Members are built before SetUp and destroyed after TearDown, so the daemon is running before
    // the module is initialised and until it is finalised.
    PcscLab lab{PcscLab::Options{.vpcdReaders = true, .hotplug = true}};
    SoftHsmStore store;
    CK_FUNCTION_LIST_PTR f = Module().Functions();
};

TEST_F(PcscLabTestModule, OneSlotPerReaderInNameOrder) {
    lab.PlugReader(0);
    const std::vector<CK_SLOT_ID> slots = Slots(false);
    const std::vector<std::string> readers = lab.ExpectedReaders();
    ASSERT_EQ(slots.size(), readers.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Slot IDs run on from the base without gaps, in the order of the sorted reader names.
        EXPECT_EQ(slots[i], TM_SLOT_ID_BASE + i);
        EXPECT_EQ(Description(slots[i]), readers[i]);
    }
    // Readers without cards make slots but no tokens.
    EXPECT_TRUE(Slots(true).empty());
}

TEST_F(PcscLabTestModule, UsableCardHoldsTheTokenItsAtrChooses) {
    VirtualCard card(lab, 1, VirtualCard::TokenAtr(1));
    card.Insert();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    const std::vector<CK_SLOT_ID> present = Slots(true);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(Description(present[0]), card.ReaderName());
    EXPECT_EQ(TokenLabel(present[0]), "Beta");

    card.Mute();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Mute));
    // A mute card is present in the reader but not usable, so its slot has to count as empty.
    EXPECT_TRUE(Slots(true).empty());
    card.AnswerAgain();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Usable));
    // The token returns with the card's answer, without initialising the module again.
    EXPECT_EQ(Slots(true).size(), 1u);
    card.Remove();
    ASSERT_TRUE(WaitCard(card.ReaderName(), CardState::Absent));
    EXPECT_TRUE(Slots(true).empty());
}

TEST_F(PcscLabTestModule, HotPluggedReaderGetsASlotAndItsCardAToken) {
    // Taken as a baseline, so the test does not depend on how many readers the lab starts with.
    const std::size_t before = Slots(false).size();
    lab.PlugReader(2);
    // The module was initialised before the reader came, so it has to look at the reader list
    // again when asked for the slots.
    EXPECT_EQ(Slots(false).size(), before + 1);
    lab.SetHotplugCard(2, true);
    ASSERT_TRUE(WaitCard(PcscLab::HotplugReaderName(2), CardState::Usable));
    const std::vector<CK_SLOT_ID> present = Slots(true);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(Description(present[0]), PcscLab::HotplugReaderName(2));
    // The card was given no ATR, so it has the lab's default one, which selects the first token in
    // the list.
    EXPECT_EQ(TokenLabel(present[0]), "Alpha");
    // Unplugged with the card still inside: the slot has to go together with its token.
    lab.UnplugReader(2);
    EXPECT_EQ(Slots(false).size(), before);
}

}  // namespace
}  // namespace pcsclab
