// Token operations run without a display: the token object on the test token module and SoftHSM,
// its user played from a script. Each case checks what the user was shown and asked, in order, and
// what the module was called with or holds afterwards.
#include "InstallDir.h"
#include "ScriptedConversation.h"
#include "TestPaths.h"

#include "certificate_files.h"
#include "soft_hsm_store.h"
#include "test_module.h"
#include "token_content.h"

#include "token/KeyrionManagerMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Answers = std::vector<std::optional<std::string>>;
using tavro::test::Bytes;

// SetUp gives every token these values. kUserPin also serves as the mark of an unchanged token: a
// case that must not alter the PIN checks that this one still logs in.
constexpr const char* kLabel = "Tavro Test";
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "1234";

// One line as the scripted user records it: the kind of box, its title and its text, parted by " |
// ". Cases compare whole lines, so a changed word or title fails them.
const std::string kAskUserPin = "ask | Tavro Manager | Please enter your user PIN:";
const std::string kAskNewPin = "ask | Tavro Manager | Please enter the new password:";
const std::string kAskConfirmation = "ask | Tavro Manager | Please confirm the new password:";
const std::string kFillAll = "tell error | Tavro Manager - Error | Please fill all fields";
// The line breaks are part of the expected text. The Reset Token page words its own refusal
// differently, so this constant does not fit there.
const std::string kIncorrectPin = "tell error | Tavro Manager - Error | The Password (PIN) is incorrect.\n"
                                  "Consecutive incorrect attempts will render the Smartcard unusable.\n"
                                  "Check the original correct PIN is being entered.";
const std::string kPinChanged = "tell information | Tavro Manager | PIN Successfully Changed";

// Each case starts from a newly initialised token, a loaded test module and a token object that is
// connected but not logged in. A case queues the user's answers, runs one operation on `token`,
// then compares three things: the boxes seen, the calls in the module's journal and what the token
// holds.
class TokenOperation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the case's body, so no case runs on a token
        // object that is unbound or not connected.
        store.InitToken(kLabel, kSoPin, kUserPin);
        install = std::make_unique<InstallDir>(TLXTEST_MODULE);
        module = std::make_unique<tavro::test::TestModule>(TLXTEST_MODULE);
        module->Reset();
        token = std::make_unique<KeyrionManagerMain>(user, window);
        ASSERT_TRUE(token->IsBound());
        // As the window's watch of modal boxes does: after a box the card is checked again.
        user.OnEveryBox([this] { token->NoteBoxShown(); });
        // Set by hand before ConnectToken, as the fixture itself runs no reader watch that would
        // report a card.
        token->cardPresent = true;
        ASSERT_EQ(token->ConnectToken(0), CKR_OK);
        // Last, so that the calls made while connecting do not count: a case that expects no
        // C_Login or C_FindObjectsInit starts from an empty journal.
        module->ClearJournal();
    }

    // An answer left over means that a question the case expected was never asked. This also runs
    // after a failed ASSERT has cut the body short, and may then add a second failure that only
    // follows from the first.
    void TearDown() override { EXPECT_EQ(user.AnswersLeft(), 0u) << "answers no question took"; }

    void Answer(const Answers& answers)
    {
        // Answers are queued in the order the questions will come. An empty optional cancels its
        // question, while an empty string confirms it with nothing typed; the two lead to
        // different boxes.
        for (const std::optional<std::string>& answer : answers)
            user.AnswerSecret(answer);
    }

    // Counts from the last ClearJournal on. UserPinIs and ObjectCount use the module too, so the
    // cases read their counts before calling them, or clear the journal after.
    size_t CallCount(const char* function) const { return module->Calls(function).size(); }

    // Whether `pin` is the user PIN now, tried on a session of the test's own (only while the token
    // object holds no login: a logout ends the login of every session).
    bool UserPinIs(const std::string& pin) const
    {
        CK_FUNCTION_LIST_PTR p11 = module->Functions();
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        // PKCS#11 requires CKF_SERIAL_SESSION on every open. A session that cannot be opened gives
        // false, the same result as a wrong PIN.
        if (p11->C_OpenSession(Slot(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return false;
        // C_Login takes a pointer to non-const characters, hence a copy of its own.
        std::string copy = pin;
        const CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
        // The login state belongs to all of the application's sessions on the token, so it must be
        // undone here; otherwise a later login by the token object would find the user already
        // logged in.
        if (rv == CKR_OK)
            p11->C_Logout(session);
        p11->C_CloseSession(session);
        // Any other code counts as "not this PIN", including CKR_USER_ALREADY_LOGGED_IN. With a
        // login still held, even the right PIN would therefore give false.
        return rv == CKR_OK;
    }

    // currentSlot is an index into slotList, not a slot ID. If it were negative, the cast would
    // make it huge and at() would throw instead of reading outside the list.
    CK_SLOT_ID Slot() const { return token->slotList.at(size_t(token->currentSlot)); }

    // How many objects of `objectClass` the user sees on the token.
    size_t ObjectCount(CK_OBJECT_CLASS objectClass) const
    {
        size_t count = 0;
        // Opened with the PIN from SetUp, so this suits cases that leave the user PIN as it was.
        const tavro::test::TokenContent content(module->Functions(), Slot(), kUserPin);
        for (const tavro::test::ObjectInfo& object : content.ListObjects())
            count += object.objectClass == objectClass;
        return count;
    }

    // The order of these members matters. They are destroyed from last to first, so the token
    // object goes while the window, the user and the module it works with still exist, and the
    // store goes after all of them.
    tavro::test::SoftHsmStore store;
    std::unique_ptr<InstallDir> install;
    std::unique_ptr<tavro::test::TestModule> module;
    ScriptedConversation user;
    RecordingView window;
    std::unique_ptr<KeyrionManagerMain> token;
};

// Gives each case of a table its own fresh token, named after the case.
template <typename Case>
class TokenOperationCases : public TokenOperation, public ::testing::WithParamInterface<Case> {};

// gtest builds the test's full name from this, so a case's name must be unique in its table and
// made of letters and digits only: "WrongPin", not "wrong PIN".
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// A case shows as its name in failure reports.
template <typename Case>
    requires requires(const Case& c) { c.name; }
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// structs. The constraint leaves types without a `name`, such as ImportFile, to gtest's own
// printing.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// ---- where the module is called ------------------------------------------------------------------

// Every entry point of the binding, each called once with what the module may refuse or not: the
// module must see every call on one thread that is not the caller's (the card thread). The list is
// the binding's whole table: the 21 standard functions, the signing pair and the vendor three.
TEST_F(TokenOperation, EveryEntryPointReachesTheModuleOnTheCardThread)
{
    KeyrionManagerMain& t = *token;
    const CK_SLOT_ID slot = Slot();
    // This is the token's real user PIN. C_SetPIN below passes it as both old and new, so that row
    // asks for no different PIN.
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    CK_UTF8CHAR signaturePin[] = {'5', '6', '7', '8'};
    CK_ULONG count = 0;
    CK_BYTE buffer[512] = {};
    CK_ULONG length = sizeof buffer;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // Shared by two rows: C_OpenSession writes the handle here and the C_CloseSession row after it
    // closes it. The lambdas capture by reference, so each sees what earlier rows left.
    CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
    CK_TOKEN_INFO info = {};
    CK_MECHANISM_INFO mechanism = {};
    VendorTokenInfo vendor;
    CK_UTF8CHAR label[32] = {};
    // The order of the rows counts. The session is opened before it is closed, the search runs
    // init, find, final, and C_Initialize follows C_Finalize so that the module is initialised
    // again for the teardown. C_InitToken names a slot number of its own instead of `slot`, to
    // keep the token in use out of it. Results are ignored: a refused call has still reached the
    // module.
    const struct {
        const char* function;
        std::function<void()> call;
    } entryPoints[] = {
        {"C_GetSlotList", [&] { t.p11.C_GetSlotList(CK_FALSE, nullptr, &count); }},
        {"C_GetTokenInfo", [&] { t.p11.C_GetTokenInfo(slot, &info); }},
        {"C_GetMechanismList", [&] { t.p11.C_GetMechanismList(slot, nullptr, &count); }},
        {"C_GetMechanismInfo", [&] { t.p11.C_GetMechanismInfo(slot, CKM_RSA_PKCS, &mechanism); }},
        {"C_OpenSession", [&] { t.p11.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &opened); }},
        {"C_CloseSession", [&] { t.p11.C_CloseSession(opened); }},
        {"C_Login", [&] { t.p11.C_Login(t.session, CKU_USER, pin, sizeof pin); }},
        {"C_FindObjectsInit", [&] { t.p11.C_FindObjectsInit(t.session, nullptr, 0); }},
        {"C_FindObjects", [&] { t.p11.C_FindObjects(t.session, &handle, 1, &count); }},
        {"C_FindObjectsFinal", [&] { t.p11.C_FindObjectsFinal(t.session); }},
        {"C_GetAttributeValue", [&] { t.p11.C_GetAttributeValue(t.session, CK_INVALID_HANDLE, nullptr, 0); }},
        {"C_SetAttributeValue", [&] { t.p11.C_SetAttributeValue(t.session, CK_INVALID_HANDLE, nullptr, 0); }},
        {"C_CreateObject", [&] { t.p11.C_CreateObject(t.session, nullptr, 0, &handle); }},
        {"C_DestroyObject", [&] { t.p11.C_DestroyObject(t.session, CK_INVALID_HANDLE); }},
        {"C_GenerateKeyPair", [&] { t.p11.C_GenerateKeyPair(t.session, nullptr, nullptr, 0, nullptr, 0, &handle, &handle); }},
        {"C_SignInit", [&] { t.p11.C_SignInit(t.session, nullptr, CK_INVALID_HANDLE); }},
        {"C_Sign", [&] { t.p11.C_Sign(t.session, buffer, 1, buffer, &length); }},
        {"C_SetPIN", [&] { t.p11.C_SetPIN(t.session, pin, sizeof pin, pin, sizeof pin); }},
        {"C_InitPIN", [&] { t.p11.C_InitPIN(t.session, pin, sizeof pin); }},
        {"C_Logout", [&] { t.p11.C_Logout(t.session); }},
        {"KX_Login", [&] { t.KX_Login(t.session, CKU_USER, signaturePin, sizeof signaturePin); }},
        {"KX_SetPIN", [&] { t.KX_SetPIN(t.session, signaturePin, sizeof signaturePin, signaturePin, sizeof signaturePin); }},
        {"KX_GetTokenInfo", [&] { t.KX_GetTokenInfo(slot, vendor.bytes); }},
        {"C_InitToken", [&] { t.p11.C_InitToken(CK_SLOT_ID(0x7FFF0000), pin, sizeof pin, label); }},
        {"C_Finalize", [&] { t.p11.C_Finalize(nullptr); }},
        {"C_Initialize", [&] { t.p11.C_Initialize(nullptr); }},
    };
    // The kernel's thread number, the form in which the journal notes the thread of each call. The
    // cast gives both sides of the comparison the same type.
    const unsigned long caller = static_cast<unsigned long>(gettid());
    std::set<unsigned long> threads;
    for (const auto& entryPoint : entryPoints) {
        SCOPED_TRACE(entryPoint.function);
        // Cleared for each row, so that the count of one below covers this row's call alone.
        module->ClearJournal();
        entryPoint.call();
        const std::vector<TmCall> calls = module->Calls(entryPoint.function);
        // Fatal, because calls[0] is read next. A call that arrived twice fails here as well.
        ASSERT_EQ(calls.size(), 1u) << "the module never saw the call";
        EXPECT_NE(calls[0].thread, caller) << "called from the caller's own thread";
        threads.insert(calls[0].thread);
    }
    // The set keeps each thread number once: 26 calls from one card thread leave one element, and
    // a second thread would make it two.
    EXPECT_EQ(threads.size(), 1u) << "calls from several threads";
}

// ---- the login every operation starts with ------------------------------------------------------

struct LoginCase {
    const char* name;
    // Nothing stands for a cancelled question, an empty string for a confirmed but blank one.
    std::optional<std::string> answer;
    CK_RV result;
    Lines seen;
    // How many C_Login calls the module must see: none when no PIN was given, one when a PIN was
    // typed, right or wrong.
    size_t logins;
    bool pinFieldsCleared;
};

using LoginAnswers = TokenOperationCases<LoginCase>;

TEST_P(LoginAnswers, TheAnsweredPinOrNothingReachesTheToken)
{
    const LoginCase& c = GetParam();
    Answer({c.answer});
    // A null PIN of length 0 makes Login ask the user. With a PIN passed in, as the key generation
    // and import cases do, no question appears.
    EXPECT_EQ(token->Login(nullptr, 0, CKU_USER), c.result);
    EXPECT_EQ(user.TakeSeen(), c.seen);
    // Fatal, since front() below needs a call to exist.
    ASSERT_EQ(CallCount("C_Login"), c.logins);
    if (c.logins > 0) {
        const TmCall login = module->Calls("C_Login").front();
        // The journal's PIN is taken by its length, not as a terminated string. Reading *c.answer
        // relies on the table: each case that expects a login has an answer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.pin), login.pinLen), *c.answer);
    }
    EXPECT_EQ(token->loggedIn, c.result == CKR_OK);
    EXPECT_EQ(window.WasTold("clear PIN fields"), c.pinFieldsCleared);
}

// Cancelling and confirming a blank field both end in CKR_CANCEL without reaching the module, but
// only the blank one is followed by the "fill all fields" box. A wrong PIN makes one C_Login call,
// shows the warning and clears the PIN fields.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginAnswers,
    ::testing::Values(LoginCase{"Cancelled", std::nullopt, CKR_CANCEL, {kAskUserPin}, 0, false},
                      LoginCase{"NothingTyped", "", CKR_CANCEL, {kAskUserPin, kFillAll}, 0, false},
                      LoginCase{"WrongPin", "0000", CKR_PIN_INCORRECT, {kAskUserPin, kIncorrectPin}, 1, true},
                      LoginCase{"RightPin", kUserPin, CKR_OK, {kAskUserPin}, 1, false}),
    CaseName<LoginCase>);

TEST_F(TokenOperation, CancelledLoginLeavesThePrivateObjectsUnread)
{
    // "Show Private Objects": the login is asked for, and cancelled.
    Answer({std::nullopt});
    // False, because the cancelled login ends the whole read. With no search begun, the public
    // objects are not read again either.
    EXPECT_FALSE(token->LoadContent(true));
    EXPECT_EQ(user.TakeSeen(), Lines{kAskUserPin});
    EXPECT_EQ(CallCount("C_Login"), 0u);
    EXPECT_EQ(CallCount("C_FindObjectsInit"), 0u);
    // rfind with position 0 tests only the start of the line, so a "content read" notice counts
    // whatever text follows it.
    EXPECT_TRUE(std::none_of(window.Told().begin(), window.Told().end(),
                             [](const std::string& line) { return line.rfind("content read", 0) == 0; }));
}

// ---- the Change Password page -------------------------------------------------------------------

struct PinChangeCase {
    const char* name;
    const char* current;
    const char* fresh;
    const char* confirmation;
    // Used only when all three fields are empty; otherwise the PINs come from the fields and no
    // question is asked.
    Answers answers;
    // Whether the request got as far as the token, not whether it succeeded: the wrong PIN gives
    // true although the PIN stays the same.
    bool tried;
    Lines seen;
    // The user PIN afterwards.
    const char* pin;
};

using PinChangeRequests = TokenOperationCases<PinChangeCase>;

TEST_P(PinChangeRequests, FieldsAreCheckedThenThePinIsChanged)
{
    const PinChangeCase& c = GetParam();
    Answer(c.answers);
    EXPECT_EQ(token->RequestPinChange(PinKind::User, SecretText(c.current), SecretText(c.fresh),
                                      SecretText(c.confirmation)),
              c.tried);
    EXPECT_EQ(user.TakeSeen(), c.seen);
    if (!c.tried) {
        EXPECT_EQ(CallCount("C_Login"), 0u) << "nothing reaches the token";
    }
    // The expected count follows from the final PIN: "2468" means one C_SetPIN, an unchanged
    // "1234" none. So after a wrong current PIN the operation must stop at the login. The
    // conversion to std::string compares the characters rather than two pointers.
    EXPECT_EQ(CallCount("C_SetPIN"), std::string(c.pin) == kUserPin ? 0u : 1u);
    // The operation must give up its login whatever the outcome. UserPinIs below depends on it, as
    // it cannot try a PIN while a login is held.
    EXPECT_FALSE(token->loggedIn);
    EXPECT_TRUE(UserPinIs(c.pin));
}

const std::string kPinsDiffer =
    "tell error | Tavro Manager - Error | The new PIN and the confirmed PIN must be the same";

// One empty field among filled ones is refused with a box, while three empty fields start the
// questions instead. In the last case the second question is cancelled, so the confirmation is
// never asked, nothing reaches the token and "1234" still holds.
INSTANTIATE_TEST_SUITE_P(
    Page, PinChangeRequests,
    ::testing::Values(
        PinChangeCase{"RightPin", kUserPin, "2468", "2468", {}, true, {kPinChanged}, "2468"},
        PinChangeCase{"WrongPin", "0000", "2468", "2468", {}, true, {kIncorrectPin}, kUserPin},
        PinChangeCase{"ConfirmationDiffers", kUserPin, "2468", "2469", {}, false, {kPinsDiffer}, kUserPin},
        PinChangeCase{"OneFieldEmpty", kUserPin, "", "2468", {}, false, {kFillAll}, kUserPin},
        PinChangeCase{"AllEmptyAndAsked",
                      "",
                      "",
                      "",
                      {kUserPin, "2468", "2468"},
                      true,
                      {kAskUserPin, kAskNewPin, kAskConfirmation, kPinChanged},
                      "2468"},
        PinChangeCase{"AllEmptyAndAQuestionCancelled",
                      "",
                      "",
                      "",
                      {kUserPin, std::nullopt},
                      false,
                      {kAskUserPin, kAskNewPin},
                      kUserPin}),
    CaseName<PinChangeCase>);

// ---- the Reset Token page -----------------------------------------------------------------------

struct ResetCase {
    const char* name;
    const char* soPin;
    const char* label;
    // Blank in both SO fields is accepted: such cases still get to the "Are you sure?" box. Two
    // values that differ are refused before it.
    const char* newSoPin;
    const char* newSoConfirmation;
    const char* userPin;
    std::optional<bool> confirmed;  // nothing: never asked
    // Whether the values passed the page's checks. It stays true when the user then refuses or the
    // SO password proves wrong; `reset` tells whether the token was really reinitialised.
    bool checked;
    Lines seen;
    bool reset;
};

using ResetRequests = TokenOperationCases<ResetCase>;

const std::string kAreYouSure = "confirm warning | Tavro Manager - Warning | Are you sure?";

TEST_P(ResetRequests, ValuesAreCheckedAndTheUserConfirms)
{
    const ResetCase& c = GetParam();
    // Queued only where the question should come. Cases whose values fail the checks have no
    // confirmation to give.
    if (c.confirmed)
        user.AnswerConfirm(*c.confirmed);
    KeyrionManagerMain::TokenResetRequest request;
    request.soPin = SecretText(c.soPin);
    request.label = c.label;
    request.newSoPin = SecretText(c.newSoPin);
    request.newSoConfirmation = SecretText(c.newSoConfirmation);
    request.userPin = SecretText(c.userPin);
    // Always the same as the PIN, so these cases do not cover two user PINs that differ.
    request.userPinConfirmation = SecretText(c.userPin);
    EXPECT_EQ(token->RequestTokenReset(request), c.checked);
    EXPECT_EQ(user.TakeSeen(), c.seen);

    const std::vector<TmCall> inits = module->Calls("C_InitToken");
    // No question and a refusal both give 0, a confirmation gives 1. The wrong SO password counts
    // as 1 too: only the module can find that it is wrong.
    EXPECT_EQ(inits.size(), c.confirmed.value_or(false) ? 1u : 0u);
    EXPECT_EQ(window.WasTold("reinitialised"), c.reset);
    if (c.reset) {
        // A PKCS#11 label is a field of 32 bytes, padded with blanks and not terminated: "Renamed"
        // is 7 characters and 25 blanks.
        std::string field(c.label);
        field.resize(32, ' ');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(inits.at(0).label), 32), field);
        // Shows that the new user PIN was set after the reinitialisation: in the "Confirmed" case
        // "1111" must log in.
        EXPECT_TRUE(UserPinIs(c.userPin));
    } else {
        EXPECT_TRUE(UserPinIs(kUserPin)) << "the token is as it was";
    }
}

// The rows follow the request's path: a missing label and differing SO passwords stop before the
// question, a refusal stops at it, and a wrong SO password stops in the module. In all four the
// old user PIN must still work.
INSTANTIATE_TEST_SUITE_P(
    Page, ResetRequests,
    ::testing::Values(
        ResetCase{"ConfirmationRefused", kSoPin, "Renamed", "", "", "", false, true, {kAreYouSure}, false},
        ResetCase{"Confirmed",
                  kSoPin,
                  "Renamed",
                  "",
                  "",
                  "1111",
                  true,
                  true,
                  {kAreYouSure, "tell information | Tavro Information: | Pin unlocked & changed"},
                  true},
        ResetCase{"WrongSoPassword",
                  "00000000",
                  "Renamed",
                  "",
                  "",
                  "",
                  true,
                  true,
                  {kAreYouSure,
                   "tell error | Tavro Manager - Error | The password (PIN) is incorrect.\n"
                   "Consecutive incorrect attempts will lock the Smartcard."},
                  false},
        ResetCase{"LabelMissing",
                  kSoPin,
                  "",
                  "",
                  "",
                  "",
                  std::nullopt,
                  false,
                  {"tell error | Tavro Manager - Error | Please fill all mandatory fields"},
                  false},
        ResetCase{"NewSoPasswordsDiffer",
                  kSoPin,
                  "Renamed",
                  "87654321",
                  "87654320",
                  "",
                  std::nullopt,
                  false,
                  {"tell error | Tavro Manager - Error | The new SO password and the confirmed SO password must be "
                   "the same"},
                  false}),
    CaseName<ResetCase>);

// ---- key generation -----------------------------------------------------------------------------

struct GenerationCase {
    const char* name;
    bool loggedIn;
    Answers answers;
    CK_RV fault;  // what the card answers the generation with; CKR_OK: no fault
    // Either the card's own code passed on unchanged or kLoginCancelled, which is returned when
    // the user gives no PIN and the card is never asked to generate.
    CK_RV result;
    Lines seen;
};

using KeyGenerations = TokenOperationCases<GenerationCase>;

// Compared line by line, so the order of the steps, their numbers and their texts are all fixed.
const Lines kGenerationProgress = {
    "progress | Keypair Generation | Generation in progress...",
    "progress 2",
    "progress 5 | Generation in progress...",
    "progress 7 | Generation ended",
    "progress 10 | Keypair generated",
    "progress ends",
};

// Takes `first` by value and extends that copy, so shared constants stay as they are: the login
// question and the six progress lines make seven.
Lines Then(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_P(KeyGenerations, ProgressIsShownWhileTheCardGenerates)
{
    const GenerationCase& c = GetParam();
    if (c.loggedIn) {
        // Login needs characters it may write to, which the constant does not offer. As the PIN is
        // passed in, no question shows up among the lines seen.
        std::string pin = kUserPin;
        ASSERT_EQ(token->Login(reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(), CKU_USER), CKR_OK);
    }
    // Added after the login, and for this one function, so that only the generation fails.
    if (c.fault != CKR_OK)
        module->AddFault("C_GenerateKeyPair", c.fault);
    Answer(c.answers);
    // Counted before the journal is cleared, so that the reading done for the count does not
    // appear among the calls checked below.
    const size_t keysBefore = ObjectCount(CKO_PRIVATE_KEY);
    module->ClearJournal();

    EXPECT_EQ(token->GenerateKeyPair(1024), c.result);
    EXPECT_EQ(user.TakeSeen(), c.seen);
    const std::vector<TmCall> generations = module->Calls("C_GenerateKeyPair");
    const bool generated = c.result == CKR_OK;
    // A cancelled login means no call at all, while a refusal by the card still counts as one: the
    // request was made, and made only once.
    ASSERT_EQ(generations.size(), c.result == KeyrionManagerMain::kLoginCancelled ? 0u : 1u);
    EXPECT_EQ(ObjectCount(CKO_PRIVATE_KEY), keysBefore + (generated ? 1 : 0));
    if (!generations.empty()) {
        const TmCall& generation = generations[0];
        EXPECT_EQ(generation.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
        // The public key's attributes come first in the recorded list. The search ends where they
        // end, because the modulus size has to be in the public template.
        const TmAttr* publicEnd = generation.attrs + generation.publicAttrCount;
        const TmAttr* bits = std::find_if(generation.attrs, publicEnd,
                                          [](const TmAttr& attribute) { return attribute.type == CKA_MODULUS_BITS; });
        ASSERT_NE(bits, publicEnd);
        CK_ULONG value = 0;
        // The recorded value is raw bytes, so it is copied into a CK_ULONG instead of being read
        // through a cast pointer.
        std::memcpy(&value, bits->value, sizeof value);
        EXPECT_EQ(value, 1024u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Card, KeyGenerations,
    ::testing::Values(
        GenerationCase{"LoggedIn", true, {}, CKR_OK, CKR_OK, kGenerationProgress},
        GenerationCase{"LoginAsked", false, {kUserPin}, CKR_OK, CKR_OK, Then({kAskUserPin}, kGenerationProgress)},
        GenerationCase{"LoginCancelled", false, {std::nullopt}, CKR_OK, KeyrionManagerMain::kLoginCancelled,
                       {kAskUserPin}},
        GenerationCase{"CardRefuses", true, {}, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR, kGenerationProgress}),
    CaseName<GenerationCase>);

// ---- certificate import -------------------------------------------------------------------------

enum class ImportFile { NotACertificate, Der, Pkcs12 };

struct ImportCase {
    const char* name;
    ImportFile file;
    // The password of the file, not the token's PIN, which comes from the login before or from
    // `answers`.
    const char* password;
    bool loggedIn;
    Answers answers;
    int result;
    Lines seen;
    size_t certificates;  // on the token afterwards
};

using Imports = TokenOperationCases<ImportCase>;

// The blanks at the end belong to the text and are compared too.
const std::string kImporting = "progress | Certificate import | Import in progress...     ";

TEST_P(Imports, EverythingIsToldWhileItsProgressShows)
{
    const ImportCase& c = GetParam();
    const tavro::test::Key key = tavro::test::RsaKeyOf(1024);
    const tavro::test::Certificate certificate = tavro::test::IssueCertificate(*key, {{"CN", "Alice"}});
    // Stays as it is for NotACertificate; the other two kinds replace it with real certificate
    // data.
    Bytes bytes = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'};
    if (c.file == ImportFile::Der)
        bytes = tavro::test::DerOf(*certificate);
    if (c.file == ImportFile::Pkcs12)
        bytes = tavro::test::Pkcs12File({key.get(), certificate.get(), {}, "secret", std::nullopt});
    // All kinds of file get the same name, so the import has to tell them apart by content, not by
    // extension.
    const std::filesystem::path path = install->Path() / "import.file";
    tavro::test::WriteFileBytes(path, bytes);
    if (c.loggedIn) {
        std::string pin = kUserPin;
        ASSERT_EQ(token->Login(reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(), CKU_USER), CKR_OK);
    }
    Answer(c.answers);

    EXPECT_EQ(token->ImportCertificateFile(path.string(), c.password), c.result);
    // The expected lines start with the progress box and end with "progress ends", so a login
    // question or an error has to appear between the two.
    EXPECT_EQ(user.TakeSeen(), c.seen);
    EXPECT_EQ(ObjectCount(CKO_CERTIFICATE), c.certificates);
    // Only the PKCS#12 file brings a private key. Opened with its password it adds one key and one
    // certificate; with a wrong password `certificates` is 0 and no key may be left behind. The
    // DER file adds a certificate alone.
    EXPECT_EQ(ObjectCount(CKO_PRIVATE_KEY), c.file == ImportFile::Pkcs12 && c.certificates ? 1u : 0u);
}

// Text that is no certificate gives the load error, while a PKCS#12 file with the wrong password
// gives the parse error. The PKCS#12 case without a login shows the PIN question coming up during
// the import, and the import going on after the answer.
INSTANTIATE_TEST_SUITE_P(
    Files, Imports,
    ::testing::Values(
        ImportCase{"NotACertificate",
                   ImportFile::NotACertificate,
                   "",
                   true,
                   {},
                   KeyrionManagerMain::ImportLoadError,
                   {kImporting, "tell plain | Message | Impossible to load certificate file from disk",
                    "progress ends"},
                   0},
        ImportCase{"Der", ImportFile::Der, "", true, {}, KeyrionManagerMain::ImportOk, {kImporting, "progress ends"},
                   1},
        ImportCase{"Pkcs12WithItsLoginAsked",
                   ImportFile::Pkcs12,
                   "secret",
                   false,
                   {kUserPin},
                   KeyrionManagerMain::ImportOk,
                   {kImporting, kAskUserPin, "progress ends"},
                   1},
        ImportCase{"Pkcs12WithAWrongPassword",
                   ImportFile::Pkcs12,
                   "wrong",
                   true,
                   {},
                   KeyrionManagerMain::ImportParseError,
                   {kImporting, "tell plain | Message | Certificate parsing error", "progress ends"},
                   0}),
    CaseName<ImportCase>);

} // namespace
