// Key pair generation: what the dialog offers for a token's mechanisms, and the generation on the
// card through the test token module, its templates, its login and its failures.
#include "ContentTest.h"
#include "ProgressBoxes.h"
#include "SaveChecks.h"

#include "certificate_files.h"

#include "token/KeyrionManagerMain.h"
#include "ui/KeypairGenerationDlg.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using tavro::test::Bytes;
using tavro::test::NewKeyPair;
using tavro::test::TokenContent;
using Lines = std::vector<std::string>;

// The modal tests match the dialog by this title together with its type, so a changed title breaks
// them as well as the layout test.
const wxString kTitle = "Keypair Generation";
// Index 0 is the expected key type list and index 1 the expected length list when no mechanism in
// the table qualifies.
const Lines kPlaceholders[2] = {{"No supported generation keys"}, {"0"}};

// A control that is missing gives the same empty result as an empty list. The expected lists in
// these tests hold at least one item, so a renamed control fails the comparison instead of
// crashing.
std::vector<std::string> Items(wxWindow* dialog, const char* name)
{
    std::vector<std::string> items;
    if (auto* list = Named<wxChoice>(dialog, name)) {
        for (const wxString& item : list->GetStrings())
            items.push_back(item.utf8_string());
    }
    return items;
}

// wxNOT_FOUND stands both for a missing control and for a list with nothing selected; a check for
// 0 fails in either case.
int Selection(wxWindow* dialog, const char* name)
{
    auto* list = Named<wxChoice>(dialog, name);
    return list ? list->GetSelection() : wxNOT_FOUND;
}

// ---- what the dialog offers ------------------------------------------------------------------

class KeyGenerationListsTest : public GuiTest {};

// Both flags matter. Without CKF_HW the mechanism is not offered, as the "generated in software
// only" case shows; CKF_GENERATE may take the place of CKF_GENERATE_KEY_PAIR.
constexpr CK_FLAGS kOnCard = CKF_HW | CKF_GENERATE_KEY_PAIR;

MechanismEntry RsaKeyPairGen(CK_ULONG minBits, CK_ULONG maxBits, CK_FLAGS flags = kOnCard)
{
    return {CKM_RSA_PKCS_KEY_PAIR_GEN, minBits, maxBits, flags};
}

// Its upper limit differs from the 2048 of most generation rows, so a dialog that read its limits
// from this row would show 4096 and fail the case.
const MechanismEntry kRsaSign = {CKM_SHA256_RSA_PKCS, 1024, 4096, CKF_HW | CKF_SIGN | CKF_VERIFY};
// The flags are those of a usable RSA row, so the mechanism type alone must keep this one out of
// the lists.
const MechanismEntry kEcKeyPairGen = {CKM_EC_KEY_PAIR_GEN, 256, 384, kOnCard};

TEST_F(KeyGenerationListsTest, OffersTheLimitsOfEveryRsaKeyPairGenerationOnTheCard)
{
    struct Case {
        const char* name;
        std::vector<MechanismEntry> table;
        Lines types;
        Lines lengths;
    };
    const Lines oneRsa = {"RSA Keypair"};
    const Lines limits = {"1024", "2048"};
    // The position cases move one RSA row around the table to show that the search stops neither
    // at the first nor at a foreign row. With two RSA rows nothing is sorted or merged: limits
    // 1024 to 2048 and 512 to 4096 give two equal type names and the lengths 1024, 2048, 512,
    // 4096.
    const Case cases[] = {
        {"alone", {RsaKeyPairGen(1024, 2048)}, oneRsa, limits},
        {"first of three", {RsaKeyPairGen(1024, 2048), kRsaSign, kEcKeyPairGen}, oneRsa, limits},
        {"between others", {kRsaSign, RsaKeyPairGen(1024, 2048), kEcKeyPairGen}, oneRsa, limits},
        {"last of three", {kRsaSign, kEcKeyPairGen, RsaKeyPairGen(1024, 2048)}, oneRsa, limits},
        {"CKF_GENERATE counts as well", {RsaKeyPairGen(1024, 2048, CKF_HW | CKF_GENERATE)}, oneRsa, limits},
        {"equal limits give two equal lengths", {RsaKeyPairGen(2048, 2048)}, oneRsa, {"2048", "2048"}},
        {"two of them, in table order",
         {RsaKeyPairGen(1024, 2048), kRsaSign, RsaKeyPairGen(512, 4096, CKF_HW | CKF_GENERATE)},
         {"RSA Keypair", "RSA Keypair"},
         {"1024", "2048", "512", "4096"}},
        {"generated in software only", {RsaKeyPairGen(1024, 2048, CKF_GENERATE_KEY_PAIR)}, kPlaceholders[0],
         kPlaceholders[1]},
        {"no generate flag", {RsaKeyPairGen(1024, 2048, CKF_HW | CKF_SIGN)}, kPlaceholders[0], kPlaceholders[1]},
        {"another key type on the card", {kEcKeyPairGen, kRsaSign}, kPlaceholders[0], kPlaceholders[1]},
        {"empty table", {}, kPlaceholders[0], kPlaceholders[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypairGenerationDlg dialog(nullptr);
        // The manager is null here, so the lists have to come from the table alone.
        dialog.SetMechanisms(nullptr, c.table);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE1"), c.types);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), c.lengths);
        // The first of each list is chosen: the placeholder, or the shortest length of the first.
        EXPECT_EQ(Selection(&dialog, "ID_CHOICE1"), 0);
        EXPECT_EQ(Selection(&dialog, "ID_CHOICE2"), 0);
    }
}

// The dialog is neither shown nor given mechanisms here, so texts, sizes and positions must be in
// place once the constructor has returned.
TEST_F(KeyGenerationListsTest, LayoutTextsAndCancelAsDefault)
{
    KeypairGenerationDlg dialog(nullptr);
    EXPECT_EQ(dialog.GetTitle(), kTitle);
    EXPECT_EQ(dialog.GetParent(), nullptr);
    auto* panel = Named<wxPanel>(&dialog, "ID_PANEL1");
    ASSERT_NE(panel, nullptr);
    auto* box = dynamic_cast<wxStaticBox*>(panel->GetParent());
    ASSERT_NE(box, nullptr) << "the panel stands in a static box";
    EXPECT_EQ(box->GetLabel(), "Keypair Generation");

    // GetLabelText strips mnemonic markers, so an added keyboard shortcut does not break these
    // checks; the explanation below is compared with its raw label, line break and leading space
    // included.
    EXPECT_EQ(Named<wxStaticText>(panel, "ID_STATICTEXT1")->GetLabelText(), "Choose the key type:");
    EXPECT_EQ(Named<wxStaticText>(panel, "ID_STATICTEXT2")->GetLabelText(), "Key length:");
    auto* explanation = Named<wxStaticText>(panel, "ID_STATICTEXT3");
    EXPECT_EQ(explanation->GetLabel(),
              "Your keys are automatically generated oncard.\n The key generation depends on the used card.");
    EXPECT_EQ(explanation->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVEBORDER));
    // 220 and 120 wide, or wider where the longest item needs more ("No supported generation keys").
    for (auto [name, width] : {std::pair{"ID_CHOICE1", 220}, std::pair{"ID_CHOICE2", 120}}) {
        auto* list = Named<wxChoice>(panel, name);
        EXPECT_EQ(list->GetSize().x, std::max(width, list->GetBestSize().x)) << name;
    }

    // Top to bottom, then "Generate" left of "Cancel".
    int previous = -1;
    // Starting from -1 lets the first control sit at y = 0. The comparison is strict, so two
    // controls on the same row fail.
    for (const char* name : {"ID_STATICTEXT1", "ID_CHOICE1", "ID_STATICTEXT2", "ID_CHOICE2", "ID_STATICTEXT3",
                             "ID_BUTTON2"}) {
        const int y = Named<wxWindow>(panel, name)->GetPosition().y;
        EXPECT_GT(y, previous) << name;
        previous = y;
    }
    auto* generate = Named<wxButton>(panel, "ID_BUTTON2");
    auto* cancel = Named<wxButton>(panel, "ID_BUTTON1");
    EXPECT_EQ(generate->GetLabelText(), "Generate");
    EXPECT_EQ(cancel->GetLabelText(), "Cancel");
    EXPECT_LT(generate->GetPosition().x, cancel->GetPosition().x);
    EXPECT_EQ(generate->GetPosition().y, cancel->GetPosition().y);
    // With Cancel as the default item, pressing Enter does not start a generation by accident.
    EXPECT_EQ(dialog.GetDefaultItem(), cancel);
}

// ---- the generation on the card ----------------------------------------------------------------

using Attribute = std::pair<CK_ATTRIBUTE_TYPE, Bytes>;

// PKCS #11 passes numbers as the raw memory of a CK_ULONG, so the expected bytes take the
// platform's width and byte order. With an 8-byte little-endian CK_ULONG, 1024 becomes 00 04 00 00
// 00 00 00 00.
Bytes ULongBytes(CK_ULONG value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Copies the recorded attributes of the half-open range from..to. The journal keeps the public
// template first and the private one straight after it, so callers pick a template by its range.
// Both the index and the value length are capped at the journal's fixed sizes; a value longer than
// TM_MAX_VALUE is therefore compared by its beginning.
std::vector<Attribute> Attributes(const TmCall& call, CK_ULONG from, CK_ULONG to)
{
    std::vector<Attribute> attributes;
    for (CK_ULONG i = from; i < to && i < TM_MAX_ATTRS; ++i) {
        const TmAttr& attribute = call.attrs[i];
        // A null value pointer gives empty bytes, whatever length was recorded with it.
        const size_t shown = attribute.valueNull ? 0 : std::min<size_t>(attribute.length, TM_MAX_VALUE);
        attributes.emplace_back(attribute.type, Bytes(attribute.value, attribute.value + shown));
    }
    return attributes;
}

// The one key pair on the token as someone else sees it, through a session of the test's own: its
// public numbers, and its private key signing `message` with SHA-256 and PKCS #1 v1.5.
struct KeyPairInUse {
    Bytes modulus;
    Bytes exponent;
    // Starts as an error so that an early return, before anything was signed, cannot pass for a
    // successful signature.
    CK_RV signResult = CKR_GENERAL_ERROR;
    Bytes signature;
};

// Finds the single object of a class, or nothing if there is none or more than one. The class is
// taken by value because the search template needs the address of a variable.
std::optional<CK_OBJECT_HANDLE> OnlyObjectOf(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session,
                                             CK_OBJECT_CLASS objectClass)
{
    CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof objectClass};
    // Room for two handles is enough to tell one object from several: with three on the token the
    // count still comes back as 2, which is not 1.
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    if (p11->C_FindObjectsInit(session, &search, 1) != CKR_OK)
        return std::nullopt;
    p11->C_FindObjects(session, found, 2, &count);
    // A session can run one search at a time. The caller looks for the public and then the private
    // key in the same session, so this search must be ended before the next begins.
    p11->C_FindObjectsFinal(session);
    return count == 1 ? std::optional(found[0]) : std::nullopt;
}

// Uses the two-step read of PKCS #11: a null pointer asks for the length, then the buffer of that
// size is filled. A failed read and an empty value both return no bytes.
Bytes ReadValue(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        return {};
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (p11->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        return {};
    // The second call reports the length really written, which may be less than the length first
    // announced.
    value.resize(attribute.ulValueLen);
    return value;
}

// Does no login of its own. In PKCS #11 the login state is shared by an application's sessions on
// a token, so the private key is visible here because the window has logged in. A read-only
// session suffices for searching and signing. Failures are recorded without ending the test, and
// the caller gets whatever was filled so far.
KeyPairInUse UseTheOnlyKeyPair(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, const std::string& message)
{
    KeyPairInUse use;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
        ADD_FAILURE() << "no session of the test's own";
        return use;
    }
    const auto publicKey = OnlyObjectOf(p11, session, CKO_PUBLIC_KEY);
    const auto privateKey = OnlyObjectOf(p11, session, CKO_PRIVATE_KEY);
    if (publicKey && privateKey) {
        use.modulus = ReadValue(p11, session, *publicKey, CKA_MODULUS);
        use.exponent = ReadValue(p11, session, *publicKey, CKA_PUBLIC_EXPONENT);
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        Bytes data(message.begin(), message.end());
        use.signResult = p11->C_SignInit(session, &mechanism, *privateKey);
        // The first C_Sign passes no buffer and just asks for the length, which leaves the signing
        // operation active; that is why one C_SignInit serves both calls.
        CK_ULONG length = 0;
        if (use.signResult == CKR_OK)
            use.signResult = p11->C_Sign(session, data.data(), data.size(), nullptr, &length);
        if (use.signResult == CKR_OK) {
            use.signature.resize(length);
            use.signResult = p11->C_Sign(session, data.data(), data.size(), use.signature.data(), &length);
            // Trims the buffer to the length that was written, since the length announced first
            // may be an upper bound.
            use.signature.resize(length);
        }
    } else {
        ADD_FAILURE() << "the token does not hold exactly one public and one private key";
    }
    // The window's session stays open, so the token's objects and its login stay too.
    p11->C_CloseSession(session);
    return use;
}

// OpenSSL's verdict on `signature` with the public key made of `modulus` and `exponent`.
bool SignatureVerifies(const Bytes& modulus, const Bytes& exponent, const std::string& message, const Bytes& signature)
{
    // One deleter with an overload per OpenSSL type, so the same name works in all the unique_ptrs
    // below and the early returns leak nothing.
    struct Free {
        void operator()(BIGNUM* n) const { BN_free(n); }
        void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
        void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
        void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    // BN_bin2bn reads big-endian bytes, the order in which PKCS #11 delivers the modulus and
    // exponent, so no reversal is needed.
    std::unique_ptr<BIGNUM, Free> n(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
    std::unique_ptr<BIGNUM, Free> e(BN_bin2bn(exponent.data(), int(exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, Free> builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    // The builder keeps references to the pushed numbers until this call, so `n` and `e` have to
    // be alive here; they are owned by the enclosing scope.
    std::unique_ptr<OSSL_PARAM, Free> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, Free> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    // EVP_PKEY_fromdata hands over a new key through the raw pointer; ownership is taken as soon
    // as the call has succeeded.
    std::unique_ptr<EVP_PKEY, Free> key(made);
    std::unique_ptr<EVP_MD_CTX, Free> digest(EVP_MD_CTX_new());
    // These functions can return negative values as well as 0, so the comparison with 1 matters: a
    // plain truth test would count such an error as a valid signature.
    return digest && EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(digest.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// A pair put on the token before the card arrives, so that the refusal and cancel tests compare a
// filled tree and not an empty one.
NewKeyPair ExistingPair()
{
    NewKeyPair pair;
    pair.label = "Existing";
    pair.id = {0x01};
    return pair;
}

class KeyGenerationTest : public ContentTest {
protected:
    // The token generates RSA key pairs on the card from `minBits` to `maxBits`; `fill` runs before
    // the card arrives.
    void ConnectWithCardKeygen(CK_ULONG minBits, CK_ULONG maxBits, const Fill& fill = {})
    {
        // The order matters: the card is inserted last, so that what the program reads on its
        // arrival already has these key limits and the objects added by `fill`.
        Open();
        Module().SetKeygenHw(true, minBits, maxBits);
        if (fill)
            fill(Content());
        InsertCard();
    }

    // Logged in as the user would be: "Show Private Objects" with the PIN given.
    void LogIn()
    {
        ShowPrivateObjects();
        ASSERT_TRUE(Manager().loggedIn);
        ASSERT_TRUE(Control<wxWindow>("ID_BUTTON1")->IsThisEnabled()) << "Create keypair is offered";
        // Later checks of the journal see just what happened after the login. An empty list of
        // C_Login calls therefore means that no second login was made.
        Module().ClearJournal();
    }

    // "Create keypair" on the Content page; `inDialog` operates the dialog from inside its modal
    // loop. Returns what the dialog ended with.
    int CreateKeypair(std::function<void(KeypairGenerationDlg*)> inDialog)
    {
        // Stays -1 if the dialog never ran, a value that none of the tests expects.
        int ended = -1;
        // The expectation has to be in place before the click, because the click returns after the
        // modal loop has ended. For the same reason the callback can safely write to the local
        // `ended`.
        Dialogs().ExpectModalRun<KeypairGenerationDlg>(kTitle, [&](KeypairGenerationDlg* shown) {
            inDialog(shown);
            // `inDialog` must close the dialog itself, by a button; this catches a press that left
            // it open.
            EXPECT_FALSE(shown->IsModal()) << "the dialog is still open";
            ended = shown->GetReturnCode();
        });
        Click("ID_BUTTON1");
        Dialogs().VerifyAllShown();
        return ended;
    }
};

TEST_F(KeyGenerationTest, GeneratesOnTheCardWithTheFixedTemplatesAndShowsTheNewPair)
{
    ConnectWithCardKeygen(1024, 2048);
    LogIn();
    // With an empty tree at the start, the rows compared at the end can come from the generation
    // alone.
    ASSERT_TRUE(TreeLines().empty());

    const int ended = CreateKeypair([&](KeypairGenerationDlg* shown) {
        // The token's own table, with many mechanisms besides.
        EXPECT_EQ(Items(shown, "ID_CHOICE1"), Lines{"RSA Keypair"});
        EXPECT_EQ(Items(shown, "ID_CHOICE2"), (Lines{"1024", "2048"}));
        EXPECT_EQ(Named<wxChoice>(shown, "ID_CHOICE2")->GetStringSelection(), "1024");
        // Announced before the press, since the message box opens while the press is still being
        // handled.
        Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
        Press(shown, "ID_BUTTON2");
    });
    // Cancelling ends with 4 too, so this value alone does not prove that a key was made; the
    // journal and the signature below do.
    EXPECT_EQ(ended, 4);

    EXPECT_TRUE(Calls("C_Login").empty()) << "already logged in";
    const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
    ASSERT_EQ(generated.size(), 1u);
    const TmCall& call = generated[0];
    EXPECT_EQ(call.rv, CKR_OK);
    EXPECT_EQ(call.session, Manager().session);
    EXPECT_EQ(call.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
    const Bytes yes = {CK_TRUE};
    // Fatal, because the count is also the boundary between the two templates: entries 0 to 5 are
    // the public one and 6 to 11 the private one. The comparisons include the order of the
    // attributes. The exponent 01 00 01 is 65537.
    ASSERT_EQ(call.publicAttrCount, 6u);
    EXPECT_EQ(Attributes(call, 0, call.publicAttrCount),
              (std::vector<Attribute>{{CKA_TOKEN, yes},
                                      {CKA_ENCRYPT, yes},
                                      {CKA_VERIFY, yes},
                                      {CKA_WRAP, yes},
                                      {CKA_MODULUS_BITS, ULongBytes(1024)},
                                      {CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}}}));
    ASSERT_EQ(call.attrCount, 12u);
    EXPECT_EQ(Attributes(call, call.publicAttrCount, call.attrCount),
              (std::vector<Attribute>{{CKA_TOKEN, yes},
                                      {CKA_PRIVATE, yes},
                                      {CKA_SENSITIVE, yes},
                                      {CKA_DECRYPT, yes},
                                      {CKA_SIGN, yes},
                                      {CKA_UNWRAP, yes}}));

    // The card's new pair: a real 1024-bit key whose private half signs for its public half.
    const std::string message = "signed on the card";
    const KeyPairInUse pair = UseTheOnlyKeyPair(Module().Functions(), Slot(), message);
    // 1024 bits are 128 bytes, so the modulus carries no leading zero byte.
    EXPECT_EQ(pair.modulus.size(), 128u);
    EXPECT_EQ(pair.exponent, (Bytes{0x01, 0x00, 0x01}));
    ASSERT_EQ(pair.signResult, CKR_OK);
    EXPECT_TRUE(SignatureVerifies(pair.modulus, pair.exponent, message, pair.signature));
    // SignatureVerifies also returns false when building the key fails. The successful check just
    // before, with the same key, shows that this refusal is about the message.
    EXPECT_FALSE(SignatureVerifies(pair.modulus, pair.exponent, "something else", pair.signature));

    // The tree was rebuilt with the private objects, without a further login.
    EXPECT_EQ(TreeLines(), (Lines{"RSA Keypair (1024 bit) #1 k3",
                                  "  Public RSA Key (1024 bit) " + Preview(pair.modulus) + " #2 k2",
                                  "  Private RSA Key (1024 bit) #3 k1"}));
    EXPECT_TRUE(Manager().contentLoaded);
    EXPECT_TRUE(Manager().loggedIn);
}

// Both keys of each generated pair get the identifier of their modulus (the one an imported
// certificate for them carries); a module that refuses it leaves the keys as generated, without a
// word. Either way each pair is a folder of its own.
TEST_F(KeyGenerationTest, GeneratedKeysGetTheIdentifierOfTheirModulus)
{
    // Each round has a window and a card of its own, which is why the loop calls TearDown itself.
    // GoogleTest calls it once more after the last round, so it must bear being called twice in a
    // row.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "kept");
        ConnectWithCardKeygen(1024, 2048);
        LogIn();
        if (refused)
            Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY);
        // Two pairs are needed to show that keys are matched correctly; with a single pair, a
        // wrong match could not occur.
        for (int pair = 0; pair < 2; ++pair) {
            EXPECT_EQ(CreateKeypair([&](KeypairGenerationDlg* shown) {
                          Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
                          Press(shown, "ID_BUTTON2");
                      }),
                      4);
        }
        // Two pairs of two keys make four calls. In the refused round the fault applies to all
        // four, so the program goes on to the next key after a refusal.
        const std::vector<TmCall> set = Calls("C_SetAttributeValue");
        ASSERT_EQ(set.size(), 4u) << "each key of each pair, once";
        for (const TmCall& call : set) {
            ASSERT_EQ(call.attrCount, 1u);
            EXPECT_EQ(call.attrs[0].type, CKA_ID);
            EXPECT_EQ(call.rv, refused ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK);
        }
        const KeyrionManagerMain& manager = Manager();
        ASSERT_EQ(manager.publicKeyCount, 2u);
        ASSERT_EQ(manager.privateKeyCount, 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(manager.publicKeys[i].id, refused ? Bytes{} : tavro::test::Sha1Of(manager.publicKeys[i].modulus));
        // Each folder holds a public key and the private key of the same modulus.
        const std::vector<ContentItem> plan = manager.ContentTreePlan();
        // Walks the plan row by row: a folder at `at` must be followed by its public key at `at +
        // 1` and its private key at `at + 2`. The `index` of a row points into the manager's array
        // for that kind of key.
        size_t folders = 0;
        for (size_t at = 0; at < plan.size(); ++at) {
            if (plan[at].kind != KIND_KEY_PAIR_FOLDER)
                continue;
            ++folders;
            // Has to be fatal: the next lines read two rows past the folder, which would run off
            // the end of a shorter plan.
            ASSERT_LT(at + 2, plan.size());
            ASSERT_EQ(plan[at + 1].kind, KIND_PUBLIC_KEY);
            ASSERT_EQ(plan[at + 2].kind, KIND_PRIVATE_KEY);
            const PublicKeyEntry& publicKey = manager.publicKeys[plan[at + 1].index];
            const PrivateKeyEntry& privateKey = manager.privateKeys[plan[at + 2].index];
            EXPECT_EQ(privateKey.id, publicKey.id);
            // When the identifier was refused both ids are empty and their equality proves
            // nothing, so the modulus has to show that the keys belong together.
            if (refused) {
                EXPECT_EQ(privateKey.modulus, publicKey.modulus);
            }
        }
        EXPECT_EQ(folders, 2u);
        // Three rows per pair: the folder, the public key and the private key.
        EXPECT_EQ(TreeLines().size(), 6u);
        TearDown();
    }
}

TEST_F(KeyGenerationTest, ProgressBoxWhileTheCardGenerates)
{
    ConnectWithCardKeygen(1024, 2048);
    LogIn();
    // Drops boxes recorded while connecting and logging in, so that the check at the end concerns
    // the generation alone.
    ProgressBoxes::Instance().Clear();
    CreateKeypair([&](KeypairGenerationDlg* shown) {
        Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
        Press(shown, "ID_BUTTON2");
    });
    ProgressBoxes::Instance().ExpectOnlyBox("Keypair Generation", "Generation in progress...", "Keypair generated");
}

// Runs the dialog directly instead of through the button on the Content page, because LogIn is
// left out here and the login has to come from the dialog's own Generate step.
TEST_F(KeyGenerationTest, WithoutALoginTheProgramAsksForThePinFirst)
{
    struct Case {
        const char* name;
        std::optional<wxString> pin;  // nothing: the prompt is cancelled
        const char* box;
        const char* caption;
        long icon;
        int ended;
        Lines objects;
    };
    const Case cases[] = {
        {"PIN given", wxString(kUserPin), "Keypair Generated", "Tavro Information:", wxICON_INFORMATION, 4,
         {"private:", "public:"}},
        {"prompt cancelled", std::nullopt, "CKR_GENERAL_ERROR", "Tavro Manager - Error", wxICON_ERROR, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWithCardKeygen(1024, 2048);
        ASSERT_FALSE(Manager().loggedIn);
        KeypairGenerationDlg dialog(&Manager());
        dialog.SetMechanisms(&Manager(), Manager().mechanismList);
        Dialogs().ExpectModalRun<KeypairGenerationDlg>(kTitle, [&](KeypairGenerationDlg* shown) {
            // Both boxes are announced up front, since the prompt and the result appear within the
            // one press.
            Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", c.pin);
            Dialogs().ExpectMessage(c.box, c.caption, c.icon);
            Press(shown, "ID_BUTTON2");
        });
        EXPECT_EQ(dialog.ShowModal(), c.ended);
        Dialogs().VerifyAllShown();

        const Lines sequence = CallSequence();
        // Searches by name, as the sequence may hold other calls. A call that was not made gives
        // the end iterator, so a missing login would also fail the order check below.
        const auto login = std::find(sequence.begin(), sequence.end(), "C_Login");
        const auto generation = std::find(sequence.begin(), sequence.end(), "C_GenerateKeyPair");
        if (c.pin) {
            ASSERT_EQ(Calls("C_Login").size(), 1u);
            EXPECT_EQ(PinOf(Calls("C_Login")[0]), kUserPin);
            ASSERT_NE(generation, sequence.end());
            EXPECT_LT(login, generation);
            EXPECT_TRUE(FindItem("RSA Keypair (1024 bit)").IsOk()) << "the new pair is listed";
        } else {
            EXPECT_EQ(login, sequence.end()) << "nothing reached the token";
            EXPECT_EQ(generation, sequence.end());
            EXPECT_TRUE(TreeLines().empty());
        }
        EXPECT_EQ(TokenObjects(), c.objects);
        TearDown();
    }
}

// The dialog ends with 8 when generation fails. Tree and token objects are captured before the
// attempt and compared afterwards, so a half-made pair would be noticed.
TEST_F(KeyGenerationTest, RefusedLengthIsReportedAndNothingChanges)
{
    struct Case {
        const char* name;
        std::function<void(const tavro::test::TestModule&)> refuse;
        int length;  // index of the chosen length: 1024, 2048
        CK_ULONG bits;
    };
    // The first case lowers the card's limit after the program has read the mechanisms: the dialog
    // still offers 2048 at index 1, and the module refuses it. The second picks 1024, which is
    // within the limits, and has an injected fault refuse it.
    const Case cases[] = {
        {"a length the card no longer generates",
         [](const tavro::test::TestModule& module) { module.SetKeygenHw(true, 1024, 1024); }, 1, 2048},
        {"a refusal of the card's own",
         [](const tavro::test::TestModule& module) { module.AddFault("C_GenerateKeyPair", CKR_KEY_SIZE_RANGE); }, 0,
         1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWithCardKeygen(1024, 2048, [](const TokenContent& token) { token.AddKeyPair(ExistingPair()); });
        LogIn();
        const Lines tree = TreeLines();
        ASSERT_EQ(tree.size(), 3u);
        const Lines objects = TokenObjects();
        c.refuse(Module());

        const int ended = CreateKeypair([&](KeypairGenerationDlg* shown) {
            // SetSelection sends no event in wxWidgets, so the dialog has to read the chosen
            // length when Generate is pressed.
            Named<wxChoice>(shown, "ID_CHOICE2")->SetSelection(c.length);
            Dialogs().ExpectMessage("Key size range", "Tavro Manager - Error", wxICON_ERROR);
            Press(shown, "ID_BUTTON2");
        });
        EXPECT_EQ(ended, 8);
        const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
        // Exactly one call: a refused length is not tried again, nor replaced by another one.
        ASSERT_EQ(generated.size(), 1u);
        EXPECT_EQ(generated[0].rv, CKR_KEY_SIZE_RANGE);
        // Entry 4 of the public template is the modulus length, so the range 4 to 5 picks out that
        // attribute. It shows that the chosen length, and not the first in the list, was sent to
        // the card.
        EXPECT_EQ(Attributes(generated[0], 4, 5), (std::vector<Attribute>{{CKA_MODULUS_BITS, ULongBytes(c.bits)}}));
        EXPECT_EQ(TreeLines(), tree);
        EXPECT_EQ(TokenObjects(), objects);
        TearDown();
    }
}

TEST_F(KeyGenerationTest, CancelEndsWithFourAndAsksTheCardNothing)
{
    ConnectWithCardKeygen(1024, 2048, [](const TokenContent& token) { token.AddKeyPair(ExistingPair()); });
    LogIn();
    const Lines tree = TreeLines();

    EXPECT_EQ(CreateKeypair([](KeypairGenerationDlg* shown) { Press(shown, "ID_BUTTON1"); }), 4);
    // LogIn has emptied the journal, so this covers opening the dialog as well as leaving it: not
    // even a query may reach the module.
    EXPECT_EQ(CallSequence(), Lines{});
    EXPECT_EQ(TreeLines(), tree);
}

} // namespace
