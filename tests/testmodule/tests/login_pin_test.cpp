// Logins, PIN locks and the protected authentication path with its emulated PIN pad.
#include "module_fixture.h"

namespace tlxtest::tests {
namespace {

// Leaves the user logged out, unlike a fixture that logs in during SetUp, because these tests make
// the login attempts themselves. Flags() asks the module for fresh token information at each call,
// so a flag can be compared before and after an attempt.
class LoginAndPins : public OneTokenTest {
protected:
    void SetUp() override {
        OneTokenTest::SetUp();
        session = OpenSession(slot);
    }
    CK_FLAGS Flags() const { return TokenInfo(slot).flags; }

    CK_SESSION_HANDLE session = 0;
};

// The parameter is the number of wrong PINs that locks the user PIN.
class UserPinLock : public LoginAndPins, public ::testing::WithParamInterface<unsigned long> {};

TEST_P(UserPinLock, LocksAfterTheNthWrongPin) {
    const unsigned long tries = GetParam();
    module.SetLockAfter(tries);
    for (unsigned long i = 0; i < tries; ++i) {
        // The flag is read before each attempt, so it must still be clear after N-1 wrong PINs.
        // With a limit of 3 it is clear before attempts 1, 2 and 3 and set after the third.
        EXPECT_EQ(0u, Flags() & CKF_USER_PIN_LOCKED);
        EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    }
    EXPECT_NE(0u, Flags() & CKF_USER_PIN_LOCKED);
    // Once locked, the right PIN and a wrong one get the same answer.
    EXPECT_EQ(CKR_PIN_LOCKED, Login(session, CKU_USER, kUserPin));
    EXPECT_EQ(CKR_PIN_LOCKED, Login(session, CKU_USER, "0000"));
}

// A limit of 1 locks on the very first mistake, while 3 also passes through the unlocked states in
// between.
INSTANTIATE_TEST_SUITE_P(Tries, UserPinLock, ::testing::Values(1UL, 3UL));

// With a limit of 3, the first wrong PIN leaves two tries and raises the low-count flag alone. The
// second leaves one try and raises the final-try flag.
TEST_F(LoginAndPins, CountFlagsFollowTheWrongTries) {
    module.SetLockAfter(3);
    EXPECT_EQ(0u, Flags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY));
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_EQ(CKF_USER_PIN_COUNT_LOW, Flags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY));
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_NE(0u, Flags() & CKF_USER_PIN_FINAL_TRY);
}

// The limit of 2 makes the reset visible: if the good login did not clear the count, the second
// wrong PIN would be number two and lock the PIN.
TEST_F(LoginAndPins, AGoodPinResetsTheCount) {
    module.SetLockAfter(2);
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    // The user has to be logged out first, since PKCS#11 answers a repeated login with an "already
    // logged in" error without judging the PIN.
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_EQ(0u, Flags() & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
}

// No limit is set here, so five wrong PINs in a row must still leave the right one usable.
TEST_F(LoginAndPins, WithoutALimitPinsNeverLock) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    }
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
}

TEST_F(LoginAndPins, InitPinUnlocksTheUserPin) {
    module.SetLockAfter(1);
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    // The user PIN's lock does not touch the SO, who logs in on the same session and may then set
    // a new user PIN with C_InitPIN.
    ASSERT_EQ(CKR_OK, Login(session, CKU_SO, kSoPin));
    EXPECT_EQ(CKR_OK, f->C_InitPIN(session, Utf8("4321"), 4));
    EXPECT_EQ(0u, Flags() & CKF_USER_PIN_LOCKED);
    // SO and user cannot be logged in at the same time, so the SO leaves before the new PIN is
    // tried.
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, "4321"));
}

TEST_F(LoginAndPins, SoPinLocksAndInitTokenThenAnswersPinLocked) {
    module.SetLockAfter(2);
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_SO, "87654321"));
    // C_InitToken is refused while a session is open on the token, so the session has to go before
    // the PIN can be judged.
    EXPECT_EQ(CKR_OK, f->C_CloseSession(session));
    // C_InitToken takes a label of exactly 32 bytes, blank padded and without a terminator.
    std::string label(32, ' ');
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_InitToken(slot, Utf8("87654321"), 8, Utf8(label)));  // counts as a try
    // The limit of 2 was reached by two different functions: one wrong PIN in C_Login and one in
    // C_InitToken.
    EXPECT_NE(0u, Flags() & CKF_SO_PIN_LOCKED);
    EXPECT_EQ(CKR_PIN_LOCKED, f->C_InitToken(slot, Utf8(kSoPin), 8, Utf8(label)));
    // Lifting the lock by hand lets the same call with the right SO PIN succeed, which shows that
    // the lock alone stood in its way.
    module.SetPinLocked(CKU_SO, false);
    EXPECT_EQ(CKR_OK, f->C_InitToken(slot, Utf8(kSoPin), 8, Utf8(label)));
}

TEST_F(LoginAndPins, SetPinWithAWrongOldPinCountsForItsOwner) {
    module.SetLockAfter(1);
    // Nobody is logged in, and in that state C_SetPIN changes the user PIN, so the wrong old PIN
    // is charged to the user.
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_SetPIN(session, Utf8("0000"), 4, Utf8("9999"), 4));
    EXPECT_NE(0u, Flags() & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_PIN_LOCKED, f->C_SetPIN(session, Utf8(kUserPin), 4, Utf8("9999"), 4));
}

// A lock set directly acts like one earned by wrong PINs, both in the token flags and at login,
// and goes away again without a new PIN.
TEST_F(LoginAndPins, LocksSetByTheTestShowAndHold) {
    module.SetPinLocked(CKU_USER, true);
    EXPECT_NE(0u, Flags() & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_PIN_LOCKED, Login(session, CKU_USER, kUserPin));
    module.SetPinLocked(CKU_USER, false);
    EXPECT_EQ(0u, Flags() & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
}

// One login through the pad: what is queued beforehand and what C_Login must return for a null
// PIN.
struct PadCase {
    const char* name;
    bool protectedPath;
    std::vector<std::string> typed;  // PINs typed on the pad
    std::optional<CK_RV> padAnswer;  // or the pad's own answer
    CK_RV expected;
};

class PinPad : public LoginAndPins, public ::testing::WithParamInterface<PadCase> {};

// The queue is filled before C_Login, which takes its answer from there when it is given a null
// PIN.
TEST_P(PinPad, ANullPinComesFromThePad) {
    const PadCase& c = GetParam();
    module.SetProtectedPath(c.protectedPath);
    for (const std::string& pin : c.typed) {
        module.PadPushPin(pin);
    }
    if (c.padAnswer) {
        module.PadPushResult(*c.padAnswer);
    }
    EXPECT_EQ(c.expected, f->C_Login(session, CKU_USER, nullptr, 0));
}

// "EmptyQueue" has neither a PIN nor a result waiting and must fail rather than wait.
// "NoProtectedPath" has the right PIN queued, yet a null PIN is a bad argument while the protected
// path is off.
INSTANTIATE_TEST_SUITE_P(
    Answers, PinPad,
    ::testing::Values(PadCase{"GoodPin", true, {kUserPin}, std::nullopt, CKR_OK},
                      PadCase{"WrongPin", true, {"0000"}, std::nullopt, CKR_PIN_INCORRECT},
                      PadCase{"Cancelled", true, {}, CKR_CANCEL, CKR_CANCEL},
                      PadCase{"Timeout", true, {}, CKR_FUNCTION_CANCELED, CKR_FUNCTION_CANCELED},
                      PadCase{"EmptyQueue", true, {}, std::nullopt, CKR_FUNCTION_FAILED},
                      PadCase{"NoProtectedPath", false, {kUserPin}, std::nullopt, CKR_ARGUMENTS_BAD}),
    [](const ::testing::TestParamInfo<PadCase>& info) { return std::string(info.param.name); });

TEST_F(LoginAndPins, PadAnswersAreUsedInOrder) {
    module.SetProtectedPath(true);
    module.PadPushPin("0000");
    module.PadPushPin(kUserPin);
    // Each login uses up one queued answer, so the wrong PIN pushed first is met first and the
    // second login gets the right one.
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_Login(session, CKU_USER, nullptr, 0));
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, nullptr, 0));
}

TEST_F(LoginAndPins, SetPinTakesBothPinsFromThePad) {
    module.SetProtectedPath(true);
    // The old PIN is queued before the new one, the order in which C_SetPIN takes them.
    module.PadPushPin(kUserPin);
    module.PadPushPin("2468");
    EXPECT_EQ(CKR_OK, f->C_SetPIN(session, nullptr, 0, nullptr, 0));
    // A login with a PIN passed in the ordinary way proves that the change reached the token.
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, "2468"));
}

TEST_F(LoginAndPins, AWrongPinTypedOnThePadCountsTowardsTheLock) {
    module.SetProtectedPath(true);
    module.SetLockAfter(1);
    module.PadPushPin("0000");
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_Login(session, CKU_USER, nullptr, 0));
    // The queue is empty by now, and the lock is reported ahead of the missing pad answer, which
    // would otherwise give CKR_FUNCTION_FAILED.
    EXPECT_EQ(CKR_PIN_LOCKED, f->C_Login(session, CKU_USER, nullptr, 0));
}

}  // namespace
}  // namespace tlxtest::tests
