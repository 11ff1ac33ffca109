// Key pair generation: what the dialog offers for a token's mechanisms, and the generation on the
// card through the test token module, its templates, its login and its failures.
#include "ContentTest.h"
#include "ProgressBoxes.h"
#include "SaveChecks.h"

#include "certificate_files.h"

#include "platform/AccessibleNames.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/ImportCertDlg.h"
#include "ui/KeypairGenerationDlg.h"
#include "ui/Mnemonics.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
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

MechanismEntry EcKeyPairGen(CK_ULONG minBits, CK_ULONG maxBits, CK_FLAGS flags = kOnCard)
{
    return {CKM_EC_KEY_PAIR_GEN, minBits, maxBits, flags};
}

const MechanismEntry kRsaSign = {CKM_SHA256_RSA_PKCS, 1024, 4096, CKF_HW | CKF_SIGN | CKF_VERIFY};
// A key type the program does not generate.
const MechanismEntry kDsaKeyPairGen = {CKM_DSA_KEY_PAIR_GEN, 1024, 3072, kOnCard};
const Lines kEveryCurve = {"P-256", "P-384", "P-521", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"};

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
    const Case cases[] = {
        {"alone", {RsaKeyPairGen(1024, 2048)}, oneRsa, limits},
        {"first of three", {RsaKeyPairGen(1024, 2048), kRsaSign, kDsaKeyPairGen}, oneRsa, limits},
        {"between others", {kRsaSign, RsaKeyPairGen(1024, 2048), kDsaKeyPairGen}, oneRsa, limits},
        {"last of three", {kRsaSign, kDsaKeyPairGen, RsaKeyPairGen(1024, 2048)}, oneRsa, limits},
        {"CKF_GENERATE counts as well", {RsaKeyPairGen(1024, 2048, CKF_HW | CKF_GENERATE)}, oneRsa, limits},
        {"equal limits give two equal lengths", {RsaKeyPairGen(2048, 2048)}, oneRsa, {"2048", "2048"}},
        {"two of them, in table order",
         {RsaKeyPairGen(1024, 2048), kRsaSign, RsaKeyPairGen(512, 4096, CKF_HW | CKF_GENERATE)},
         {"RSA Keypair", "RSA Keypair"},
         {"1024", "2048", "512", "4096"}},
        {"generated in software only", {RsaKeyPairGen(1024, 2048, CKF_GENERATE_KEY_PAIR)}, kPlaceholders[0],
         kPlaceholders[1]},
        {"no generate flag", {RsaKeyPairGen(1024, 2048, CKF_HW | CKF_SIGN)}, kPlaceholders[0], kPlaceholders[1]},
        {"another key type on the card", {kDsaKeyPairGen, kRsaSign}, kPlaceholders[0], kPlaceholders[1]},
        {"empty table", {}, kPlaceholders[0], kPlaceholders[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypairGenerationDlg dialog(nullptr);
        dialog.SetMechanisms(nullptr, c.table);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE1"), c.types);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), c.lengths);
        // The first of each list is chosen: the placeholder, or the shortest length of the first.
        EXPECT_EQ(Selection(&dialog, "ID_CHOICE1"), 0);
        EXPECT_EQ(Selection(&dialog, "ID_CHOICE2"), 0);
        // Without a key type there is nothing to choose or generate, and the dialog says why.
        const bool offered = c.types != kPlaceholders[0];
        for (const char* name : {"ID_CHOICE1", "ID_CHOICE2", "ID_BUTTON2"})
            EXPECT_EQ(Named<wxWindow>(&dialog, name)->IsThisEnabled(), offered) << name;
        auto* note = Named<wxWindow>(&dialog, "ID_STATICTEXT4");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->IsShown(), !offered);
    }
}

// "EC Keypair" comes after the RSA types and offers, in the second list captioned "Curve:", each
// curve whose size lies within an EC generation's sizes, once; choosing the type shows them, and
// choosing RSA again shows its lengths as before. The dialog keeps its size meanwhile.
TEST_F(KeyGenerationListsTest, OffersTheCurvesOfEveryEcKeyPairGenerationOnTheCard)
{
    struct Case {
        const char* name;
        std::vector<MechanismEntry> table;
        Lines types;
        Lines curves;  // none: nothing offered
    };
    const Lines ec = {"EC Keypair"};
    const Case cases[] = {
        {"every curve", {EcKeyPairGen(256, 521)}, ec, kEveryCurve},
        {"SoftHSM's sizes", {EcKeyPairGen(112, 521)}, ec, kEveryCurve},
        {"up to 384 bits, between others", {kRsaSign, EcKeyPairGen(256, 384), kDsaKeyPairGen}, ec,
         {"P-256", "P-384", "brainpoolP256r1", "brainpoolP384r1"}},
        {"one size", {EcKeyPairGen(512, 512)}, ec, {"brainpoolP512r1"}},
        {"two of them, each curve once", {EcKeyPairGen(256, 384), EcKeyPairGen(384, 521)}, ec, kEveryCurve},
        {"CKF_GENERATE counts as well", {EcKeyPairGen(256, 256, CKF_HW | CKF_GENERATE)}, ec, {"P-256", "brainpoolP256r1"}},
        {"after RSA, wherever it stands", {EcKeyPairGen(256, 521), kRsaSign, RsaKeyPairGen(1024, 2048)},
         {"RSA Keypair", "EC Keypair"}, kEveryCurve},
        {"generated in software only", {EcKeyPairGen(256, 521, CKF_GENERATE_KEY_PAIR)}, kPlaceholders[0], {}},
        {"no generate flag", {EcKeyPairGen(256, 521, CKF_HW | CKF_SIGN)}, kPlaceholders[0], {}},
        {"sizes of no curve offered", {EcKeyPairGen(160, 224)}, kPlaceholders[0], {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypairGenerationDlg dialog(nullptr);
        dialog.SetMechanisms(nullptr, c.table);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE1"), c.types);
        EXPECT_EQ(Selection(&dialog, "ID_CHOICE1"), 0);
        auto* types = Named<wxChoice>(&dialog, "ID_CHOICE1");
        auto* caption = Named<wxStaticText>(&dialog, "ID_STATICTEXT2");
        auto* second = Named<wxChoice>(&dialog, "ID_CHOICE2");
        ASSERT_TRUE(types && caption && second);
        if (c.curves.empty()) {
            EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), kPlaceholders[1]);
            EXPECT_FALSE(Named<wxWindow>(&dialog, "ID_BUTTON2")->IsThisEnabled());
            continue;
        }
        EXPECT_TRUE(Named<wxWindow>(&dialog, "ID_BUTTON2")->IsThisEnabled());
        const wxSize size = dialog.GetSize();
        const wxString lengthCaption = caption->GetLabel();
        const int ecType = int(c.types.size()) - 1;
        if (ecType > 0) {
            EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), (Lines{"1024", "2048"})) << "RSA first, as before";
            EXPECT_EQ(caption->GetLabelText(), "Key length:");
        }
        ChooseItem(*types, ecType);
        EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), c.curves);
        EXPECT_EQ(second->GetSelection(), 0);
        EXPECT_EQ(caption->GetLabelText(), "Curve:");
        EXPECT_EQ(AccessibleName(*second), "Curve:") << "a screen reader hears the list by its caption";
        EXPECT_FALSE(MnemonicOf(caption->GetLabel()).empty());
        EXPECT_EQ(dialog.GetSize(), size);
        if (ecType > 0) {
            ChooseItem(*types, 0);
                EXPECT_EQ(Items(&dialog, "ID_CHOICE2"), (Lines{"1024", "2048"}));
            EXPECT_EQ(caption->GetLabel(), lengthCaption) << "the same caption and mnemonic as before";
            EXPECT_EQ(AccessibleName(*second), "Key length:");
            EXPECT_EQ(dialog.GetSize(), size);
        }
    }
}

TEST_F(KeyGenerationListsTest, WithoutAKeyTypeTheDialogSaysWhy)
{
    KeypairGenerationDlg dialog(nullptr);
    dialog.SetMechanisms(nullptr, {RsaKeyPairGen(1024, 2048, CKF_GENERATE_KEY_PAIR)});
    auto* note = Named<wxStaticText>(&dialog, "ID_STATICTEXT4");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->GetLabelText(), "This card offers no key type that it can generate itself.");
    // Between the explanation and the buttons, whole.
    EXPECT_GT(note->GetPosition().y, Named<wxWindow>(&dialog, "ID_STATICTEXT3")->GetPosition().y);
    EXPECT_LT(note->GetPosition().y, Named<wxWindow>(&dialog, "ID_BUTTON2")->GetPosition().y);
    EXPECT_GE(note->GetSize().x, note->GetBestSize().x);
    EXPECT_EQ(dialog.GetDefaultItem(), Named<wxButton>(&dialog, "ID_BUTTON1")) << "Enter cancels";
}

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

    EXPECT_EQ(Named<wxStaticText>(panel, "ID_STATICTEXT1")->GetLabelText(), "Choose the key type:");
    EXPECT_EQ(Named<wxStaticText>(panel, "ID_STATICTEXT2")->GetLabelText(), "Key length:");
    auto* explanation = Named<wxStaticText>(panel, "ID_STATICTEXT3");
    EXPECT_EQ(explanation->GetLabel(),
              "Your keys are automatically generated on the card.\n The key generation depends on the used card.");
    EXPECT_EQ(explanation->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVEBORDER));
    // 220 and 120 wide, or wider where the longest item needs more ("No supported generation keys").
    for (auto [name, width] : {std::pair{"ID_CHOICE1", 220}, std::pair{"ID_CHOICE2", 120}}) {
        auto* list = Named<wxChoice>(panel, name);
        EXPECT_EQ(list->GetSize().x, std::max(width, list->GetBestSize().x)) << name;
    }

    // Top to bottom, then "Cancel" left of "Generate", the desktop's order.
    int previous = -1;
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
    EXPECT_LT(cancel->GetPosition().x, generate->GetPosition().x);
    EXPECT_EQ(generate->GetPosition().y, cancel->GetPosition().y);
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
    const tavro::test::Key key = tavro::test::RsaPublicKeyOf(modulus, exponent);
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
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

// The CKA_ID both templates of a generation carry (the public template's; the private one's must
// be the same).
Bytes GenerationIdentifier(const TmCall& call)
{
    std::vector<Bytes> ids;
    for (const auto& [type, value] : Attributes(call, 0, call.attrCount)) {
        if (type == CKA_ID)
            ids.push_back(value);
    }
    EXPECT_EQ(ids.size(), 2u) << "one in each template";
    EXPECT_TRUE(ids.size() == 2 && ids[0] == ids[1]) << "the same in both";
    return ids.empty() ? Bytes{} : ids[0];
}

// Cards that let the keys of a pair just generated take their identifier, and cards that do not.
struct IdentifierCase {
    const char* name;
    std::optional<CK_OBJECT_CLASS> unchangeable;
    unsigned hostile = 0;
};
const IdentifierCase kIdentifierCases[] = {
    {"both keys change", std::nullopt},
    {"private keys do not change", CKO_PRIVATE_KEY},
    {"public keys do not change", CKO_PUBLIC_KEY},
    {"no key changes", TM_ANY_CLASS},
    // The identifier is the SHA-1 of the number, without the zero bytes in front of it.
    {"a card that pads the modulus", std::nullopt, TM_HOSTILE_PADDED_MODULUS},
};

// CKA_EC_PARAMS of a curve named as OpenSSL names it ("P-256", "brainpoolP384r1").
Bytes ParamsOf(const std::string& curve)
{
    return tavro::test::EcPartsOf(*tavro::test::GenerateEcKey(curve)).params;
}

// The bare point inside CKA_EC_POINT's DER OCTET STRING; empty where it is not one.
Bytes BarePoint(const Bytes& ecPoint)
{
    const unsigned char* cursor = ecPoint.data();
    const std::unique_ptr<ASN1_OCTET_STRING, void (*)(ASN1_OCTET_STRING*)> octets(
        d2i_ASN1_OCTET_STRING(nullptr, &cursor, long(ecPoint.size())), ASN1_OCTET_STRING_free);
    if (!octets || cursor != ecPoint.data() + ecPoint.size())
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(octets.get());
    return Bytes(data, data + ASN1_STRING_length(octets.get()));
}

// The one EC key pair on the token as the card holds it.
struct EcPairOnCard {
    Bytes params;
    Bytes point;  // bare
    CK_KEY_TYPE publicType = CKK_RSA, privateType = CKK_RSA;
    Bytes publicId, privateId;
};

class KeyGenerationTest : public ContentTest {
protected:
    // The CKA_ID of every key on the token by the key's modulus (its `padding` leading zero bytes
    // dropped), public key first, as the window's session reads them.
    std::map<Bytes, std::vector<Bytes>> IdentifiersByModulus(size_t padding = 0)
    {
        std::map<Bytes, std::vector<Bytes>> pairs;
        std::vector<tavro::test::ObjectInfo> keys = Content().ListObjects();
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return a.objectClass == CKO_PUBLIC_KEY && b.objectClass != CKO_PUBLIC_KEY;
        });
        for (const tavro::test::ObjectInfo& key : keys) {
            if (key.objectClass != CKO_PUBLIC_KEY && key.objectClass != CKO_PRIVATE_KEY)
                continue;
            const Bytes modulus = ReadValue(Module().Functions(), Manager().session, key.handle, CKA_MODULUS);
            EXPECT_TRUE(modulus.size() > padding && std::all_of(modulus.begin(), modulus.begin() + long(padding),
                                                               [](unsigned char byte) { return byte == 0; }));
            EXPECT_NE(modulus.at(padding), 0);
            pairs[Bytes(modulus.begin() + long(padding), modulus.end())].push_back(key.id);
        }
        return pairs;
    }

    // The import dialog brings `certificate` from a DER file.
    void ImportCertificate(const tavro::test::Certificate& certificate)
    {
        const std::filesystem::path file = folder / "issued.cer";
        tavro::test::WriteFileBytes(file, tavro::test::DerOf(*certificate));
        Dialogs().ExpectModalRun<ImportCertDlg>("Import certificate", [&](ImportCertDlg* dialog) {
            Named<wxTextCtrl>(dialog, "ID_TEXTCTRL1")->SetValue(PathText(file));
            Press(dialog, "ID_BUTTON4");
        });
        Dialogs().ExpectMessage("Certificate correctly imported", "Message", wxICON_INFORMATION);
        Click("ID_BUTTON8");
        Dialogs().VerifyAllShown();
    }

    ScratchFolder folder;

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

    // The token generates RSA key pairs of 1024 to 2048 bits and EC ones of 256 to 521 (every
    // curve offered) on the card; `fill` runs before the card arrives.
    void ConnectWithCardRsaAndEcKeygen(const Fill& fill = {})
    {
        ConnectWithCardKeygen(1024, 2048, [&](const TokenContent& token) {
            Module().SetEcKeygenHw(true, 256, 521);
            if (fill)
                fill(token);
        });
    }

    // In the dialog: "EC Keypair", then `curve`, as the user chooses them.
    static void ChooseCurve(KeypairGenerationDlg* shown, const std::string& curve)
    {
        auto* types = Named<wxChoice>(shown, "ID_CHOICE1");
        ASSERT_NE(types, nullptr);
        ChooseItem(*types, types->FindString("EC Keypair"));
        auto* curves = Named<wxChoice>(shown, "ID_CHOICE2");
        ASSERT_NE(curves, nullptr);
        ASSERT_NE(curves->FindString(curve), wxNOT_FOUND) << curve;
        ChooseItem(*curves, curves->FindString(curve));
    }

    // The token's one public and one private key, read through the window's session.
    EcPairOnCard TheEcPair()
    {
        EcPairOnCard pair;
        int publicKeys = 0, privateKeys = 0;
        const auto keyType = [&](CK_OBJECT_HANDLE key) {
            const Bytes value = ReadValue(Module().Functions(), Manager().session, key, CKA_KEY_TYPE);
            CK_KEY_TYPE type = CKK_RSA;
            if (value.size() == sizeof type)
                std::memcpy(&type, value.data(), sizeof type);
            return type;
        };
        for (const tavro::test::ObjectInfo& key : Content().ListObjects()) {
            if (key.objectClass == CKO_PUBLIC_KEY) {
                ++publicKeys;
                pair.publicId = key.id;
                pair.publicType = keyType(key.handle);
                pair.params = ReadValue(Module().Functions(), Manager().session, key.handle, CKA_EC_PARAMS);
                const Bytes point = ReadValue(Module().Functions(), Manager().session, key.handle, CKA_EC_POINT);
                pair.point = BarePoint(point);
                EXPECT_EQ(tavro::test::WrappedPoint(pair.point), point) << "CKA_EC_POINT is a DER OCTET STRING";
            } else if (key.objectClass == CKO_PRIVATE_KEY) {
                ++privateKeys;
                pair.privateId = key.id;
                pair.privateType = keyType(key.handle);
            }
        }
        EXPECT_EQ(publicKeys, 1);
        EXPECT_EQ(privateKeys, 1);
        return pair;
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
    ASSERT_TRUE(TreeLines().empty());

    const int ended = CreateKeypair([&](KeypairGenerationDlg* shown) {
        // The token's own table, with many mechanisms besides.
        EXPECT_EQ(Items(shown, "ID_CHOICE1"), Lines{"RSA Keypair"});
        EXPECT_EQ(Items(shown, "ID_CHOICE2"), (Lines{"1024", "2048"}));
        EXPECT_EQ(Named<wxChoice>(shown, "ID_CHOICE2")->GetStringSelection(), "1024");
        Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
        Press(shown, "ID_BUTTON2");
    });
    EXPECT_EQ(ended, 4);

    EXPECT_TRUE(Calls("C_Login").empty()) << "already logged in";
    const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
    ASSERT_EQ(generated.size(), 1u);
    const TmCall& call = generated[0];
    EXPECT_EQ(call.rv, CKR_OK);
    EXPECT_EQ(call.session, Manager().session);
    EXPECT_EQ(call.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
    const Bytes yes = {CK_TRUE};
    // Both keys with one identifier of 20 bytes from the start, so that the card keeps them as one
    // pair whatever it lets change later.
    const Bytes placeholder = GenerationIdentifier(call);
    EXPECT_EQ(placeholder.size(), 20u);
    ASSERT_EQ(call.publicAttrCount, 7u);
    EXPECT_EQ(Attributes(call, 0, call.publicAttrCount),
              (std::vector<Attribute>{{CKA_TOKEN, yes},
                                      {CKA_ENCRYPT, yes},
                                      {CKA_VERIFY, yes},
                                      {CKA_WRAP, yes},
                                      {CKA_MODULUS_BITS, ULongBytes(1024)},
                                      {CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}},
                                      {CKA_ID, placeholder}}));
    ASSERT_EQ(call.attrCount, 14u);
    EXPECT_EQ(Attributes(call, call.publicAttrCount, call.attrCount),
              (std::vector<Attribute>{{CKA_TOKEN, yes},
                                      {CKA_PRIVATE, yes},
                                      {CKA_SENSITIVE, yes},
                                      {CKA_DECRYPT, yes},
                                      {CKA_SIGN, yes},
                                      {CKA_UNWRAP, yes},
                                      {CKA_ID, placeholder}}));

    // The card's new pair: a real 1024-bit key whose private half signs for its public half.
    const std::string message = "signed on the card";
    const KeyPairInUse pair = UseTheOnlyKeyPair(Module().Functions(), Slot(), message);
    EXPECT_EQ(pair.modulus.size(), 128u);
    EXPECT_EQ(pair.exponent, (Bytes{0x01, 0x00, 0x01}));
    ASSERT_EQ(pair.signResult, CKR_OK);
    EXPECT_TRUE(SignatureVerifies(pair.modulus, pair.exponent, message, pair.signature));
    EXPECT_FALSE(SignatureVerifies(pair.modulus, pair.exponent, "something else", pair.signature));

    // The tree was rebuilt with the private objects, without a further login.
    EXPECT_EQ(TreeLines(), (Lines{"RSA Keypair (1024 bit) #1 k3",
                                  "  Public RSA Key (1024 bit) " + Preview(pair.modulus) + " #2 k2",
                                  "  Private RSA Key (1024 bit) #3 k1"}));
    EXPECT_TRUE(Manager().contentLoaded);
    EXPECT_TRUE(Manager().loggedIn);
}

// An EC key pair on each curve the card takes: its named curve's OID in the public template, a
// private key that signs and, where the card offers key agreement, derives; both keys end with the
// SHA-1 of the bare uncompressed point (the identifier NSS's certutil and an imported certificate
// give), and the tree shows them as one pair of that curve.
TEST_F(KeyGenerationTest, GeneratesEcKeyPairsOnEveryCurveWithTheirIdentifier)
{
    struct Case {
        std::string curve;
        bool keyAgreement = true;
    };
    std::vector<Case> cases;
    for (const std::string& curve : kEveryCurve)
        cases.push_back({curve});
    cases.push_back({"P-256", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve + (c.keyAgreement ? "" : " on a card without key agreement"));
        ConnectWithCardRsaAndEcKeygen([&](const TokenContent&) {
            if (!c.keyAgreement)
                Module().HideMechanism(CKM_ECDH1_DERIVE);
        });
        LogIn();
        const int ended = CreateKeypair([&](KeypairGenerationDlg* shown) {
            EXPECT_EQ(Items(shown, "ID_CHOICE1"), (Lines{"RSA Keypair", "EC Keypair"}));
            ChooseCurve(shown, c.curve);
            EXPECT_EQ(Items(shown, "ID_CHOICE2"), kEveryCurve);
            EXPECT_EQ(Named<wxStaticText>(shown, "ID_STATICTEXT2")->GetLabelText(), "Curve:");
            Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
            Press(shown, "ID_BUTTON2");
        });
        EXPECT_EQ(ended, 4);

        const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
        ASSERT_EQ(generated.size(), 1u);
        const TmCall& call = generated[0];
        EXPECT_EQ(call.rv, CKR_OK);
        EXPECT_EQ(call.mechanism, CKM_EC_KEY_PAIR_GEN);
        const Bytes yes = {CK_TRUE};
        const Bytes placeholder = GenerationIdentifier(call);
        EXPECT_EQ(placeholder.size(), 20u);
        const Bytes params = ParamsOf(c.curve);
        EXPECT_EQ(Attributes(call, 0, call.publicAttrCount),
                  (std::vector<Attribute>{{CKA_TOKEN, yes}, {CKA_VERIFY, yes}, {CKA_EC_PARAMS, params}, {CKA_ID, placeholder}}));
        std::vector<Attribute> privateTemplate = {{CKA_TOKEN, yes}, {CKA_PRIVATE, yes}, {CKA_SENSITIVE, yes}, {CKA_SIGN, yes}};
        if (c.keyAgreement)
            privateTemplate.push_back({CKA_DERIVE, yes});
        privateTemplate.push_back({CKA_ID, placeholder});
        EXPECT_EQ(Attributes(call, call.publicAttrCount, call.attrCount), privateTemplate);

        // The card's pair: EC keys on the curve, an uncompressed point, one identifier from it.
        const EcPairOnCard pair = TheEcPair();
        EXPECT_EQ(pair.publicType, CKK_EC);
        EXPECT_EQ(pair.privateType, CKK_EC);
        EXPECT_EQ(pair.params, params);
        ASSERT_FALSE(pair.point.empty());
        EXPECT_EQ(pair.point[0], 0x04);
        EXPECT_EQ(pair.publicId, tavro::test::Sha1Of(pair.point));
        EXPECT_EQ(pair.privateId, pair.publicId);

        EXPECT_EQ(TreeLines(), (Lines{"EC Keypair (" + c.curve + ") #1 k3", "  Public EC Key (" + c.curve + ") #2 k2",
                                      "  Private EC Key (" + c.curve + ") #3 k1"}));
        TearDown();
    }
}

// A curve the card refuses is named in the box, whichever code says so; another refusal is the
// module's own text. The card and the tree stay as they were.
TEST_F(KeyGenerationTest, RefusedCurveIsNamedAndNothingChanges)
{
    struct Case {
        const char* name;
        std::string curve;
        CK_RV rv;
        bool curveRefused;  // false: a failure of another kind (a fault of the call)
        std::string box;
    };
    const Case cases[] = {
        {"curve not supported", "brainpoolP512r1", CKR_CURVE_NOT_SUPPORTED, true,
         "This card does not generate keys on the curve brainpoolP512r1."},
        {"domain parameters invalid", "P-521", CKR_DOMAIN_PARAMS_INVALID, true,
         "This card does not generate keys on the curve P-521."},
        {"key size out of range", "brainpoolP384r1", CKR_KEY_SIZE_RANGE, true,
         "This card does not generate keys on the curve brainpoolP384r1."},
        {"another refusal", "P-256", CKR_DEVICE_MEMORY, false, "Device memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWithCardRsaAndEcKeygen([](const TokenContent& token) { token.AddKeyPair(ExistingPair()); });
        LogIn();
        const Lines tree = TreeLines();
        ASSERT_EQ(tree.size(), 3u);
        const Lines objects = TokenObjects();
        if (c.curveRefused)
            Module().RefuseKeygenCurve(ParamsOf(c.curve), c.rv);
        else
            Module().AddFault("C_GenerateKeyPair", c.rv);

        const int ended = CreateKeypair([&](KeypairGenerationDlg* shown) {
            ChooseCurve(shown, c.curve);
            Dialogs().ExpectMessage(c.box, "Tavro Manager - Error", wxICON_ERROR);
            Press(shown, "ID_BUTTON2");
        });
        EXPECT_EQ(ended, 8);
        const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
        ASSERT_EQ(generated.size(), 1u);
        EXPECT_EQ(generated[0].rv, c.rv);
        EXPECT_EQ(Attributes(generated[0], 2, 3), (std::vector<Attribute>{{CKA_EC_PARAMS, ParamsOf(c.curve)}}));
        EXPECT_EQ(TreeLines(), tree);
        EXPECT_EQ(TokenObjects(), objects);
        TearDown();
    }
}

// Both keys of an EC pair end with one identifier too, on the same cards as RSA pairs: that of
// their point, or the one both were generated with where the card does not let a key change.
TEST_F(KeyGenerationTest, GeneratedEcKeysEndWithOneSharedIdentifier)
{
    for (const IdentifierCase& c : kIdentifierCases) {
        SCOPED_TRACE(c.name);
        ConnectWithCardRsaAndEcKeygen();
        LogIn();
        if (c.unchangeable)
            Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY, *c.unchangeable);
        Module().SetHostile(c.hostile);
        EXPECT_EQ(CreateKeypair([&](KeypairGenerationDlg* shown) {
                      ChooseCurve(shown, "P-384");
                      Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
                      Press(shown, "ID_BUTTON2");
                  }),
                  4);
        const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
        ASSERT_EQ(generated.size(), 1u);
        const EcPairOnCard pair = TheEcPair();
        EXPECT_EQ(pair.privateId, pair.publicId);
        EXPECT_EQ(pair.publicId, c.unchangeable ? GenerationIdentifier(generated[0]) : tavro::test::Sha1Of(pair.point));
        EXPECT_EQ(TreeLines(),
                  (Lines{"EC Keypair (P-384) #1 k3", "  Public EC Key (P-384) #2 k2", "  Private EC Key (P-384) #3 k1"}));
        TearDown();
    }
}

// Both keys of each generated pair end with one identifier: the one of their modulus (the one an
// imported certificate for them carries), or, where the card does not let a key change after the
// generation, the one both were generated with. Either way each pair is one folder, and a
// certificate issued for it later joins both of its keys.
TEST_F(KeyGenerationTest, GeneratedKeysEndWithOneSharedIdentifier)
{
    const tavro::test::Key caKey = tavro::test::RsaKeyOf(1024);
    const tavro::test::Certificate ca =
        tavro::test::IssueCertificate(*caKey, {{"CN", "Issuing CA"}}, nullptr, nullptr, true);
    for (const IdentifierCase& c : kIdentifierCases) {
        SCOPED_TRACE(c.name);
        ConnectWithCardKeygen(1024, 2048);
        LogIn();
        if (c.unchangeable)
            Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY, *c.unchangeable);
        Module().SetHostile(c.hostile);
        for (int pair = 0; pair < 2; ++pair) {
            EXPECT_EQ(CreateKeypair([&](KeypairGenerationDlg* shown) {
                          Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
                          Press(shown, "ID_BUTTON2");
                      }),
                      4);
        }
        std::set<Bytes> placeholders;
        for (const TmCall& call : Calls("C_GenerateKeyPair"))
            placeholders.insert(GenerationIdentifier(call));
        EXPECT_EQ(placeholders.size(), 2u) << "each pair its own";

        // What the card holds: for each modulus a public and a private key of one identifier.
        const std::map<Bytes, std::vector<Bytes>> pairs = IdentifiersByModulus(c.hostile ? TM_HOSTILE_MODULUS_PADDING : 0);
        ASSERT_EQ(pairs.size(), 2u);
        for (const auto& [modulus, ids] : pairs) {
            ASSERT_EQ(ids.size(), 2u);
            EXPECT_EQ(ids[0], ids[1]);
            if (c.unchangeable) {
                EXPECT_TRUE(placeholders.count(ids[0]));
            } else {
                EXPECT_EQ(ids[0], tavro::test::Sha1Of(modulus));
            }
        }
        const Lines generated = TreeLines();
        ASSERT_EQ(generated.size(), 6u);
        EXPECT_EQ(std::count(generated.begin(), generated.end(), "RSA Keypair (1024 bit) #1 k3"), 2);

        // A certificate a CA issued for the first pair joins it, both keys under it.
        const auto& [modulus, ids] = *pairs.begin();
        const tavro::test::Key publicKey = tavro::test::RsaPublicKeyOf(modulus, {0x01, 0x00, 0x01});
        ImportCertificate(tavro::test::IssueCertificate(*publicKey, {{"CN", "Issued"}}, caKey.get(), ca.get()));
        for (const tavro::test::ObjectInfo& object : Content().ListObjects()) {
            if (object.objectClass == CKO_CERTIFICATE) {
                EXPECT_EQ(object.id, ids[0]) << "the certificate carries its pair's identifier";
            }
        }
        const Lines lines = TreeLines();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "Issued #4 k0");
        EXPECT_EQ(lines[1].rfind("  Public RSA Key (1024 bit) ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "  Private RSA Key (1024 bit) #3 k1");
        EXPECT_EQ(lines[3], "RSA Keypair (1024 bit) #1 k3");
        TearDown();
    }
}

// The program is asked to end (a signal, say) while the card takes the private key's identifier:
// the public key's is not set any more, and the private key goes back to the one both were
// generated with, so the pair is not split.
TEST_F(KeyGenerationTest, EndAskedForWhileTheKeysTakeTheirIdentifierKeepsThemOnePair)
{
    ConnectWithCardKeygen(1024, 2048);
    LogIn();
    Module().SetFunctionDelay("C_SetAttributeValue", 1500000);
    wxTimer request;
    request.Bind(wxEVT_TIMER, [](wxTimerEvent&) { CardThread::Instance().AskToEnd(); });
    CreateKeypair([&](KeypairGenerationDlg* shown) {
        Dialogs().ExpectMessage("Keypair Generated", "Tavro Information:", wxICON_INFORMATION);
        request.StartOnce(700);
        Press(shown, "ID_BUTTON2");
    });
    Module().SetFunctionDelay("C_SetAttributeValue", 0);
    const std::vector<TmCall> generated = Calls("C_GenerateKeyPair");
    ASSERT_EQ(generated.size(), 1u);
    const std::map<Bytes, std::vector<Bytes>> pairs = IdentifiersByModulus(0);
    ASSERT_EQ(pairs.size(), 1u);
    const std::vector<Bytes>& ids = pairs.begin()->second;
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], GenerationIdentifier(generated[0]));
    EXPECT_EQ(ids[1], GenerationIdentifier(generated[0]));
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

// SoftHSM generates in software only: the window's dialog for it offers nothing to generate.
TEST_F(KeyGenerationTest, TokenWithoutAKeyTypeToOfferCannotGenerate)
{
    Connect();
    LogIn();
    EXPECT_EQ(CreateKeypair([](KeypairGenerationDlg* shown) {
                  EXPECT_EQ(Items(shown, "ID_CHOICE1"), kPlaceholders[0]);
                  EXPECT_FALSE(Named<wxWindow>(shown, "ID_BUTTON2")->IsThisEnabled());
                  auto* note = Named<wxWindow>(shown, "ID_STATICTEXT4");
                  EXPECT_TRUE(note && note->IsShown());
                  Press(shown, "ID_BUTTON1");
              }),
              4);
    EXPECT_TRUE(Calls("C_GenerateKeyPair").empty());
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
