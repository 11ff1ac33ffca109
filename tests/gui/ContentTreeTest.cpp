// The content tree: what the token holds, paired by identifier, with and without a login.
#include "ContentTest.h"
#include "SaveChecks.h"
#include "ScreenColours.h"
#include "TreeRows.h"

#include "certificate_files.h"
#include "token/CertificateFields.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/ContentPage.h"
#include "ui/ObjectTree.h"
#include "ui/TreeClientData.h"

#include <openssl/bio.h>
#include <wx/notebook.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>

namespace {

using tavro::test::Bytes;
using tavro::test::NewCertificate;
using tavro::test::NewKeyPair;
using tavro::test::TokenContent;
using Lines = std::vector<std::string>;

// One text serves as common name and label. A test that needs them to differ sets `label`
// afterwards. The other defaults stay, and with them AddCertificate also puts a key pair on the
// token, unless a test sets `withKeyPair` to false. An empty `id` stands for an object without
// identifier.
NewCertificate Certificate(const std::string& name, const Bytes& id, int bits = 1024)
{
    NewCertificate certificate;
    certificate.commonName = name;
    certificate.label = name;
    certificate.id = id;
    certificate.bits = bits;
    return certificate;
}

// The label never appears in the expected lines, because the tree names keys by type and size.
// Tests therefore tell key pairs apart by the modulus that AddKeyPair returns.
NewKeyPair KeyPair(const std::string& label, const Bytes& id, int bits = 1024)
{
    NewKeyPair pair;
    pair.label = label;
    pair.id = id;
    pair.bits = bits;
    return pair;
}

// The expected row of a public key. An empty `indent` asks for a row at the top level, two spaces
// for a row under a certificate or folder, so the indent also checks the pairing. The modulus
// preview is what distinguishes two keys of the same size.
std::string PublicKeyLine(const std::string& indent, int bits, const Bytes& modulus)
{
    return indent + "Public RSA Key (" + std::to_string(bits) + " bit) " + ContentTest::Preview(modulus) + " #2 k2";
}

class ContentTreeTest : public ContentTest {
protected:
    // Each search since the journal was last cleared: the class it searched and how many
    // C_FindObjects calls it made before its C_FindObjectsFinal.
    std::vector<std::pair<CK_OBJECT_CLASS, size_t>> Searches()
    {
        std::vector<std::pair<CK_OBJECT_CLASS, size_t>> searches;
        for (const TmCall& call : Module().Journal()) {
            const std::string function = call.function;
            if (function == "C_FindObjectsInit" && call.attrCount == 1 && call.attrs[0].type == CKA_CLASS) {
                CK_OBJECT_CLASS searched = 0;
                std::memcpy(&searched, call.attrs[0].value, sizeof searched);
                searches.emplace_back(searched, 0);
            } else if (function == "C_FindObjects" && !searches.empty()) {
                ++searches.back().second;
            }
        }
        return searches;
    }

    // The classes of those searches, in order.
    std::vector<CK_OBJECT_CLASS> SearchedClasses()
    {
        std::vector<CK_OBJECT_CLASS> classes;
        for (const auto& search : Searches())
            classes.push_back(search.first);
        return classes;
    }

    // The rows below the root of the certificate dialog that the window opens for `item`, as the
    // view shows them, two blanks of indentation per level below the first.
    Lines DialogRows(const wxDataViewItem& item)
    {
        Lines rows;
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
            auto* tree = Named<ObjectTree>(dialog, "ID_TREECTRL1");
            for (const auto& [child, depth] : RowsShown(*tree))
                if (depth >= 1)
                    rows.push_back(std::string(2 * size_t(depth - 1), ' ') + tree->GetItemText(child).utf8_string());
            return 4;
        });
        Activate(item);
        Dialogs().VerifyAllShown();
        return rows;
    }
};

Lines FirstLevelOf(const Lines& rows)
{
    Lines firstLevel;
    for (const std::string& row : rows)
        if (row.empty() || row[0] != ' ')
            firstLevel.push_back(row);
    return firstLevel;
}

std::string Joined(const Lines& rows)
{
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

TEST_F(ContentTreeTest, CertificateWithItsKeysBeforeAndAfterTheLogin)
{
    Bytes modulus;
    // The key is generated when the certificate is added, so its modulus is known only now and is
    // kept for the expected lines.
    ConnectWith([&](const TokenContent& token) { modulus = token.AddCertificate(Certificate("Alice", {0x01})).modulus; });
    EXPECT_EQ(TreeLines(), (Lines{"Alice #4 k0", PublicKeyLine("  ", 1024, modulus)}));
    EXPECT_TRUE(Manager().contentLoaded);

    ShowPrivateObjects();
    EXPECT_EQ(TreeLines(),
              (Lines{"Alice #4 k0", PublicKeyLine("  ", 1024, modulus), "  Private RSA Key (1024 bit) #3 k1"}));
    // With the private objects shown there is nothing left to log in for.
    // CancelledLoginLeavesTheTreeAndTheButton checks the opposite state of the same button.
    EXPECT_FALSE(Control<wxWindow>("ID_BUTTON5")->IsThisEnabled());
}

TEST_F(ContentTreeTest, KeyThatAsksForThePinAtEveryUseMarksItsCertificate)
{
    ConnectWith([](const TokenContent& token) {
        NewCertificate certificate = Certificate("Qualified", {0x07});
        certificate.alwaysAuthenticate = true;
        token.AddCertificate(certificate);
    });
    // The mark comes from the private key, which is not visible before the login, so the
    // certificate first looks like an ordinary one (#4) and turns into #5 afterwards.
    EXPECT_EQ(TreeLines().at(0), "Qualified #4 k0");
    ShowPrivateObjects();
    EXPECT_EQ(TreeLines().at(0), "Qualified #5 k0");
}

TEST_F(ContentTreeTest, KeyPairWithoutCertificateHasAFolderOfItsOwn)
{
    Bytes modulus;
    // 2048 bits instead of the default 1024, so that a size fixed in the code rather than read
    // from the key would show.
    ConnectWith([&](const TokenContent& token) { modulus = token.AddKeyPair(KeyPair("Pair", {0x11}, 2048)).modulus; });
    // Logged out the private key is not listed and the public key stands alone.
    EXPECT_EQ(TreeLines(), Lines{PublicKeyLine("", 2048, modulus)});
    ShowPrivateObjects();
    EXPECT_EQ(TreeLines(), (Lines{"RSA Keypair (2048 bit) #1 k3", PublicKeyLine("  ", 2048, modulus),
                                  "  Private RSA Key (2048 bit) #3 k1"}));
    // A 2048-bit modulus has 256 bytes, far more than 20 characters can hold, so the row shows a
    // shortened form.
    EXPECT_EQ(Preview(modulus).size(), 20u);
}

TEST_F(ContentTreeTest, ThirdPartyCertificatesGetTheirFolderOnlyWhenThereAreSome)
{
    struct Case {
        const char* name;
        bool thirdParty;
        Lines expected;
    };
    // The folder heading must be missing altogether in the first case, not merely empty. In the
    // second the certificates are added as Other, Another but expected in sorted order, to match
    // the sort below.
    const Case cases[] = {
        {"own certificate only", false, {"Own #4 k0"}},
        {"with two of other parties", true,
         {"Own #4 k0", "Third-party certificates #0 k4", "  Another #4 k0", "  Other #4 k0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWith([&](const TokenContent& token) {
            token.AddCertificate(Certificate("Own", {0x01}));
            if (c.thirdParty) {
                token.AddThirdPartyCertificate("Other", "Other", {0x02});
                token.AddThirdPartyCertificate("Another", "Another", {0x03});
            }
        });
        // Rows 0 and 1 are the own certificate and the folder heading, whose places are fixed.
        // Sorting therefore starts at row 2, and the size check keeps that start within the list
        // when only one row is left.
        Lines lines = TreeLines();
        // The public key line under "Own" is not what this case is about.
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.find("Public RSA Key") != std::string::npos;
                    }),
                    lines.end());
        // The token lists objects in no particular order.
        if (lines.size() > 2)
            std::sort(lines.begin() + 2, lines.end());
        EXPECT_EQ(lines, c.expected);
        // Each case needs a fresh window and token. GoogleTest calls TearDown once more after the
        // test body, so the fixture's TearDown has to bear a second call.
        TearDown();
    }
}

TEST_F(ContentTreeTest, EveryMatchingKeyJoinsItsCertificate)
{
    Bytes first, second;
    ConnectWith([&](const TokenContent& token) {
        first = token.AddCertificate(Certificate("Alice", {0x01})).modulus;
        // Same identifier as Alice but a key of its own, so its modulus differs from the
        // certificate's. It must join by the identifier alone.
        second = token.AddKeyPair(KeyPair("Spare", {0x01})).modulus;
    });
    Lines lines = TreeLines();
    // Fatal, because the lines below index into the list and build iterators from it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Alice #4 k0");
    // The two keys may come in either order, so the found and the expected rows are sorted alike
    // before they are compared. The certificate in row 0 stays out of the sort.
    std::sort(lines.begin() + 1, lines.end());
    Lines keys = {PublicKeyLine("  ", 1024, first), PublicKeyLine("  ", 1024, second)};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), keys);
}

TEST_F(ContentTreeTest, IdentifiersMatchWholeOrNotAtAll)
{
    // The long identifier holds the bytes 0 to 199 and the prefix its first 65, 0 to 64. A
    // comparison that stopped at the shorter length, or cut both to 65 bytes or fewer, would
    // wrongly pair them.
    Bytes longId(200), prefix(65);
    for (size_t i = 0; i < longId.size(); ++i)
        longId[i] = static_cast<unsigned char>(i);
    std::copy(longId.begin(), longId.begin() + 65, prefix.begin());
    Bytes emptyModulus, prefixModulus;
    ConnectWith([&](const TokenContent& token) {
        // Two objects without an identifier are not of one key for that alone.
        NewCertificate noId = Certificate("No id", {});
        // Without a key pair of its own the certificate could only be paired with the unrelated
        // key added next, which is the mistake this test looks for.
        noId.withKeyPair = false;
        token.AddCertificate(noId);
        emptyModulus = token.AddKeyPair(KeyPair("No id key", {})).modulus;
        // A long identifier and another that is only its start are not either.
        NewCertificate longOne = Certificate("Long id", longId);
        longOne.withKeyPair = false;
        token.AddCertificate(longOne);
        prefixModulus = token.AddKeyPair(KeyPair("Prefix key", prefix)).modulus;
    });
    const Lines lines = TreeLines();
    // The empty indent matters: the key must stand at the top level, not under a certificate. The
    // rows are searched for one by one, since their order is not part of this test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), PublicKeyLine("", 1024, emptyModulus)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  No id #4 k0"), lines.end()) << "a third party's";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  Long id #4 k0"), lines.end()) << "a third party's";
    EXPECT_NE(std::find(lines.begin(), lines.end(), PublicKeyLine("", 1024, prefixModulus)), lines.end());
}

// Objects without an identifier (keys generated by a module that keeps none, certificates written
// by other tools) are of one key where they hold the same modulus, and only there.
TEST_F(ContentTreeTest, ObjectsWithoutIdentifierArePairedByTheirModulus)
{
    Bytes mine, first, second;
    ConnectWith([&](const TokenContent& token) {
        mine = token.AddCertificate(Certificate("Mine", {})).modulus;
        first = token.AddKeyPair(KeyPair("First", {})).modulus;
        second = token.AddKeyPair(KeyPair("Second", {})).modulus;
        token.AddThirdPartyCertificate("Other", "Other", {});
    });
    // Logged out each public key stands alone, in the module's order.
    Lines loggedOut = TreeLines();
    // Six rows: Mine and its public key, the folder heading and Other, and the two lone public
    // keys. Only the last two have no fixed order, so the sort starts at row 4.
    ASSERT_EQ(loggedOut.size(), 6u);
    std::sort(loggedOut.begin() + 4, loggedOut.end());
    Lines alone = {PublicKeyLine("", 1024, first), PublicKeyLine("", 1024, second)};
    std::sort(alone.begin(), alone.end());
    EXPECT_EQ(loggedOut, (Lines{"Mine #4 k0", PublicKeyLine("  ", 1024, mine), "Third-party certificates #0 k4",
                                "  Other #4 k0", alone[0], alone[1]}));
    ShowPrivateObjects();
    Lines lines = TreeLines();
    // Five rows for Mine and the third-party folder, then two key pair folders of three rows each:
    // 5 + 3 + 3 = 11. The slices below rely on this count.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
              (Lines{"Mine #4 k0", PublicKeyLine("  ", 1024, mine), "  Private RSA Key (1024 bit) #3 k1",
                     "Third-party certificates #0 k4", "  Other #4 k0"}));
    // Each pair its own folder, its public key found by the private key's modulus.
    std::vector<Lines> folders = {Lines(lines.begin() + 5, lines.begin() + 8), Lines(lines.begin() + 8, lines.end())};
    // The folders are sorted as whole blocks of three rows, so a public key placed in the wrong
    // folder or a changed order inside one still fails.
    std::sort(folders.begin(), folders.end());
    std::vector<Lines> expected;
    for (const Bytes& modulus : {first, second})
        expected.push_back({"RSA Keypair (1024 bit) #1 k3", PublicKeyLine("  ", 1024, modulus),
                            "  Private RSA Key (1024 bit) #3 k1"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders, expected);
}

// Every key is named for what it is: an RSA key with its size, an elliptic-curve key with its curve,
// an Edwards key by its own name. A certificate joins its keys by identifier and, without one, by
// its key's public value (the modulus, the point): the private key of such a pair, whose point the
// card does not keep, then stands alone.
TEST_F(ContentTreeTest, EveryKeyIsNamedForWhatItIsAndPairedByItsPublicValue)
{
    struct Case {
        const char* name;
        std::function<tavro::test::RsaKey()> make;
        std::string privateText, publicText, pairText;
    };
    const auto ec = [](const char* curve) { return [curve] { return tavro::test::GenerateEcKey(curve); }; };
    const Case cases[] = {
        {"RSA", [] { return tavro::test::GenerateRsaKey(2048); }, "Private RSA Key (2048 bit)", "Public RSA Key (2048 bit) ",
         "RSA Keypair (2048 bit)"},
        {"P-256", ec("P-256"), "Private EC Key (P-256)", "Public EC Key (P-256)", "EC Keypair (P-256)"},
        {"P-384", ec("P-384"), "Private EC Key (P-384)", "Public EC Key (P-384)", "EC Keypair (P-384)"},
        {"P-521", ec("P-521"), "Private EC Key (P-521)", "Public EC Key (P-521)", "EC Keypair (P-521)"},
        {"brainpoolP256r1", ec("brainpoolP256r1"), "Private EC Key (brainpoolP256r1)",
         "Public EC Key (brainpoolP256r1)", "EC Keypair (brainpoolP256r1)"},
        {"brainpoolP384r1", ec("brainpoolP384r1"), "Private EC Key (brainpoolP384r1)",
         "Public EC Key (brainpoolP384r1)", "EC Keypair (brainpoolP384r1)"},
        {"brainpoolP512r1", ec("brainpoolP512r1"), "Private EC Key (brainpoolP512r1)",
         "Public EC Key (brainpoolP512r1)", "EC Keypair (brainpoolP512r1)"},
        {"Ed25519", [] { return tavro::test::GenerateEd25519Key(); }, "Private Ed25519 Key", "Public Ed25519 Key",
         "Ed25519 Keypair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tavro::test::RsaKey certified = c.make(), paired = c.make(), unidentified = c.make();
        ConnectWith([&](const TokenContent& token) {
            NewCertificate certificate = Certificate("Holder", {0x01});
            certificate.key = certified.get();
            token.AddCertificate(certificate);
            NewKeyPair pair = KeyPair("Pair", {0x02});
            pair.key = paired.get();
            token.AddKeyPair(pair);
            NewCertificate alone = Certificate("Without identifier", {});
            alone.key = unidentified.get();
            token.AddCertificate(alone);
        });
        ShowPrivateObjects();
        // The public keys' texts end in the modulus's first bytes for RSA; compared up to there.
        Lines lines = TreeLines();
        for (std::string& line : lines) {
            if (const size_t preview = line.find(c.publicText); c.publicText.back() == ' ' && preview != std::string::npos)
                line = line.substr(0, preview + c.publicText.size()) + line.substr(line.rfind(" #"));
        }
        const bool rsa = c.privateText.rfind("Private RSA", 0) == 0;
        // The certificates come in the module's order, then the key pair, then a key alone.
        std::vector<Lines> certificates = {{"Holder #4 k0", "  " + c.publicText + " #2 k2", "  " + c.privateText + " #3 k1"},
                                           {"Without identifier #4 k0", "  " + c.publicText + " #2 k2"}};
        // Without identifiers an RSA private key is paired by its modulus; another stands alone.
        if (rsa)
            certificates[1].push_back("  " + c.privateText + " #3 k1");
        Lines expected = {c.pairText + " #1 k3", "  " + c.publicText + " #2 k2", "  " + c.privateText + " #3 k1"};
        if (!rsa)
            expected.push_back(c.privateText + " #3 k1");
        ASSERT_EQ(lines.size(), certificates[0].size() + certificates[1].size() + expected.size());
        const auto second = lines.begin() + long(lines[0] == "Holder #4 k0" ? certificates[0].size() : certificates[1].size());
        std::vector<Lines> shown = {Lines(lines.begin(), second), Lines(second, lines.end() - long(expected.size()))};
        std::sort(shown.begin(), shown.end());
        std::sort(certificates.begin(), certificates.end());
        EXPECT_EQ(shown, certificates);
        EXPECT_EQ(Lines(lines.end() - long(expected.size()), lines.end()), expected);
        TearDown();
    }
}

// An RSA private key's size comes from where the card keeps it: CKA_MODULUS_BITS, else its modulus,
// else its public half; never an empty "( bit)". The module gives the type of no key: a modulus
// makes a key RSA.
TEST_F(ContentTreeTest, RsaPrivateKeySizeComesFromWhereTheCardKeepsIt)
{
    struct Case {
        const char* name;
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, CK_OBJECT_CLASS>> unknown;
    };
    const Case cases[] = {
        {"the size on the key", {}},
        {"no size on the private key", {{CKA_MODULUS_BITS, CKO_PRIVATE_KEY}}},
        {"neither size nor modulus on the private key", {{CKA_MODULUS_BITS, CKO_PRIVATE_KEY}, {CKA_MODULUS, CKO_PRIVATE_KEY}}},
        {"no key type anywhere", {{CKA_KEY_TYPE, TM_ANY_CLASS}, {CKA_MODULUS_BITS, CKO_PRIVATE_KEY}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes modulus;
        ConnectWith([&](const TokenContent& token) {
            modulus = token.AddKeyPair(KeyPair("Pair", {0x11}, 2048)).modulus;
            for (const auto& [type, objectClass] : c.unknown)
                Module().AddUnknownAttribute(type, objectClass);
        });
        ShowPrivateObjects();
        EXPECT_EQ(TreeLines(), (Lines{"RSA Keypair (2048 bit) #1 k3", PublicKeyLine("  ", 2048, modulus),
                                      "  Private RSA Key (2048 bit) #3 k1"}));
        TearDown();
    }
}

TEST_F(ContentTreeTest, EveryObjectIsListedAndPairedHoweverMany)
{
    // A hundred certificates with their key pairs, a hundred key pairs without one, and a
    // certificate whose keys have no identifier (paired by their modulus).
    constexpr size_t kMany = 100;
    ConnectWith([](const TokenContent& token) {
        // The first identifier byte separates certificates from lone pairs: {0x01, 7} and {0x02,
        // 7} differ in nothing else. The second byte holds the index, which stays below 256
        // because kMany is 100.
        for (size_t i = 0; i < kMany; ++i) {
            const auto n = static_cast<unsigned char>(i);
            token.AddCertificate(Certificate("Cert " + std::to_string(i), {0x01, n}));
            token.AddKeyPair(KeyPair("Pair " + std::to_string(i), {0x02, n}));
        }
        token.AddCertificate(Certificate("No identifier", {}));
    });
    ShowPrivateObjects();
    // 101 certificates, and 100 + 100 + 1 = 201 keys of each kind. Checking the tables first shows
    // whether a missing row was lost while reading or while building the tree.
    EXPECT_EQ(Manager().certificateCount, kMany + 1);
    EXPECT_EQ(Manager().publicKeyCount, 2 * kMany + 1);
    EXPECT_EQ(Manager().privateKeyCount, 2 * kMany + 1);

    // Each certificate at the top with its own public and private key, each other pair in a folder
    // of its own: no key alone, none left out.
    size_t certificates = 0, folders = 0;
    std::set<std::string> labels;
    // Walks the top level only. A certificate wrongly taken for a third party's would sit below a
    // folder, and that folder would fail the check of its children's kinds.
    for (const wxDataViewItem& top : Tree()->Children(wxDataViewItem())) {
        const auto* data = dynamic_cast<TreeClientData*>(Tree()->GetItemData(top));
        ASSERT_NE(data, nullptr) << Tree()->GetItemText(top);
        // The comparison yields 0 or 1, so each sum counts the rows of that kind.
        certificates += data->kind == KIND_CERTIFICATE;
        folders += data->kind == KIND_KEY_PAIR_FOLDER;
        labels.insert(Tree()->GetItemText(top).utf8_string());
        std::vector<int> kinds;
        // A set, so two keys with the same identifier leave one element and a mismatched pair
        // leaves two.
        std::set<Bytes> ids;
        for (const wxDataViewItem& key : Tree()->Children(top)) {
            const auto* keyData = dynamic_cast<TreeClientData*>(Tree()->GetItemData(key));
            ASSERT_NE(keyData, nullptr);
            kinds.push_back(keyData->kind);
            ids.insert(keyData->id);
        }
        // Comparing the whole list demands exactly one public key followed by one private key; a
        // missing, doubled or swapped key fails.
        EXPECT_EQ(kinds, (std::vector<int>{KIND_PUBLIC_KEY, KIND_PRIVATE_KEY})) << Tree()->GetItemText(top);
        EXPECT_EQ(ids.size(), 1u) << "the keys of " << Tree()->GetItemText(top) << " are of one pair";
        if (data->kind == KIND_CERTIFICATE) {
            // This also holds for "No identifier", where the certificate and both of its keys are
            // expected to carry the same empty identifier.
            EXPECT_EQ(*ids.begin(), data->id) << Tree()->GetItemText(top);
        }
    }
    EXPECT_EQ(certificates, kMany + 1);
    EXPECT_EQ(folders, kMany);
    // Samples the last certificate of the loop and the one without identifier, so that neither end
    // of the list was dropped.
    EXPECT_TRUE(labels.count("Cert 99") && labels.count("No identifier"));
}

TEST_F(ContentTreeTest, LoggedOutNoPrivateKeyIsShownEvenWhenTheModuleListsOne)
{
    Bytes modulus;
    ConnectWith([&](const TokenContent& token) {
        NewKeyPair pair = KeyPair("Visible", {0x21});
        // A private key not marked private can be found by a session without a login. It therefore
        // reaches the table, and the tree has to leave it out by itself.
        pair.privateKeyPrivate = false;
        modulus = token.AddKeyPair(pair).modulus;
    });
    EXPECT_EQ(Manager().privateKeyCount, 1u) << "the module lists the private key";
    EXPECT_EQ(TreeLines(), Lines{PublicKeyLine("", 1024, modulus)});
}

TEST_F(ContentTreeTest, CertificateWhoseOnlyKeyIsPrivateIsPairedByTheLoginAndDecidedAfreshByEachBuild)
{
    ConnectWith([](const TokenContent& token) {
        NewCertificate certificate = Certificate("Private only", {0x05});
        // With no public key on the token, nothing visible before the login matches the
        // certificate, so it starts out among the third-party ones.
        certificate.withPublicKey = false;
        token.AddCertificate(certificate);
    });
    EXPECT_EQ(TreeLines(), (Lines{"Third-party certificates #0 k4", "  Private only #4 k0"}));
    ShowPrivateObjects();
    EXPECT_EQ(TreeLines(), (Lines{"Private only #4 k0", "  Private RSA Key (1024 bit) #3 k1"}));

    // A failed unlock logs the user out; the Content page is then built again from the tables
    // already read, without the private key.
    Type("ID_TEXTCTRL4", "99999999");
    Type("ID_TEXTCTRL5", "2468");
    Type("ID_TEXTCTRL12", "2468");
    // The wrong PIN leads to two messages, and they are expected in this order.
    Dialogs().ExpectMessage("The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the "
                            "Smartcard unusable.\nCheck the original correct PIN is being entered.",
                            "Tavro Manager - Error", wxICON_ERROR);
    Dialogs().ExpectMessage("The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.",
                            "Tavro Manager - Error", wxICON_ERROR);
    Click("ID_BUTTON9");
    ASSERT_FALSE(Manager().loggedIn);
    ASSERT_FALSE(Manager().contentLoaded);
    // Cleared here so that the count below covers the rebuilding of the page and not the reads
    // before it.
    Module().ClearJournal();
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    // Moving to another page first makes the next call a real page change, which is what has the
    // Content page built again.
    notebook->SetSelection(0);
    notebook->SetSelection(3);
    PumpPending();
    // Some attribute reads are allowed; the limit only has to be lower than a full new reading
    // would need.
    ASSERT_TRUE(Calls("C_GetAttributeValue").size() < 10u) << "the certificates were read again";
    // The certificate goes back to the third-party folder, so the pairing made during the login
    // must not be remembered from one build to the next.
    EXPECT_EQ(TreeLines(), (Lines{"Third-party certificates #0 k4", "  Private only #4 k0"}));
}

TEST_F(ContentTreeTest, KeyThatAsksForThePinAtEveryUseLeavesItsKeyPairFolderAlone)
{
    Bytes modulus;
    ConnectWith([&](const TokenContent& token) {
        NewKeyPair pair = KeyPair("Signing pair", {0x0A});
        // The same attribute that turns a certificate's row from #4 to #5 must leave both the
        // folder (#1) and the private key (#3) as they are.
        pair.alwaysAuthenticate = true;
        modulus = token.AddKeyPair(pair).modulus;
    });
    ShowPrivateObjects();
    EXPECT_EQ(TreeLines(), (Lines{"RSA Keypair (1024 bit) #1 k3", PublicKeyLine("  ", 1024, modulus),
                                  "  Private RSA Key (1024 bit) #3 k1"}));
}

TEST_F(ContentTreeTest, FailedCertificateSearchOnAReadKeepsTheCertificatesWhole)
{
    std::vector<Bytes> values;
    ConnectWith([&](const TokenContent& token) {
        values.push_back(token.AddCertificate(Certificate("First", {0x01})).certificateParts.der);
        values.push_back(token.AddCertificate(Certificate("Second", {0x02})).certificateParts.der);
    });
    const Lines before = TreeLines();
    ASSERT_EQ(before.size(), 4u);
    // The next certificate search cannot start; the tree is built again from the tables.
    Module().AddFault("C_FindObjectsInit", CKR_DEVICE_ERROR, CKO_CERTIFICATE, 1);
    Manager().ClearContent();
    Manager().LoadContent(false);
    ASSERT_EQ(Manager().certificateCount, 2u);
    for (const char* label : {"First", "Second"}) {
        const CertificateEntry* entry = frame->Content().CertificateShownBy(FindItem(label));
        ASSERT_NE(entry, nullptr) << label;
        EXPECT_NE(entry->handle, CK_INVALID_HANDLE) << label;
        EXPECT_NE(std::find(values.begin(), values.end(), entry->value), values.end()) << label;
        EXPECT_FALSE(CertificateFields(entry->value.data(), entry->value.size()).empty()) << label;
    }
    EXPECT_EQ(TreeLines(), before);
}

TEST_F(ContentTreeTest, CertificateThatDoesNotDecodeIsListedWithoutFields)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificateObject("Broken", {0x31}, {0x01, 0x02, 0x03}); });
    EXPECT_EQ(TreeLines(), (Lines{"Third-party certificates #0 k4", "  Broken #4 k0"}));
    const CertificateEntry* entry = frame->Content().CertificateShownBy(FindItem("Broken"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(DialogRows(FindItem("Broken")), Lines{}) << "the dialog shows its root alone";
}

TEST_F(ContentTreeTest, CertificateDialogShowsTheCertificateOfItsRow)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Printed", {0x41})); });
    const Lines rows = DialogRows(FindItem("Printed"));
    EXPECT_EQ(FirstLevelOf(rows),
              (Lines{"SHA-256 fingerprint", "SHA-1 fingerprint", "Version: 3", "Serial number",
                     "Signature algorithm: sha256WithRSAEncryption", "Issuer", "Validity", "Subject",
                     "Subject public key info", "Signature algorithm: sha256WithRSAEncryption", "Signature value"}))
        << Joined(rows);
    EXPECT_NE(Joined(rows).find("\nSubject\n  Common name: Printed\nSubject public key info\n"), std::string::npos)
        << Joined(rows);
}

// Text from the card's certificate is shown as text, each value on its own row: decoded from its
// string type, a byte that is not UTF-8 costing itself, every control character and line separator
// written as its code.
TEST_F(ContentTreeTest, CertificateDialogShowsWhatTheCertificateHoldsOneLineEach)
{
    struct Extension {
        std::string name;
        std::string value;  // OpenSSL's configuration text
    };
    struct Case {
        const char* name;
        tavro::test::NameEntries subject;
        std::vector<Extension> extensions;
        std::vector<std::string> shown;  // pieces of the dialog's rows, one a line, UTF-8
    };
    const std::string bmp("\0J\0o\0\xE3\0o", 8);
    const Case cases[] = {
        {"non-ASCII name", {{"O", "Quorvel"}, {"CN", "Tavro Jo\xC3\xA3o"}}, {},
         {"\nSubject\n  Organisation: Quorvel\n  Common name: Tavro Jo\xC3\xA3o\n"}},
        {"BMPString and T61String names", {{"O", "Jo\xE3o", V_ASN1_T61STRING}, {"CN", bmp, V_ASN1_BMPSTRING}}, {},
         {"\n  Organisation: Jo\xC3\xA3o\n  Common name: Jo\xC3\xA3o\n"}},
        {"ordinary extensions",
         {{"CN", "Server"}},
         {{"basicConstraints", "critical,CA:FALSE"},
          {"keyUsage", "digitalSignature, keyEncipherment"},
          {"subjectKeyIdentifier", "hash"},
          {"subjectAltName", "DNS:tavro.example, email:alice@tavro.example, otherName:msUPN;UTF8:alice@corp.tavro.example"},
          {"extendedKeyUsage", "serverAuth, clientAuth"},
          {"authorityInfoAccess", "OCSP;URI:http://ocsp.tavro.example"},
          {"crlDistributionPoints", "URI:http://crl.tavro.example/ca.crl"},
          {"1.2.3.4.5", "DER:04:02:41:42"}},
         {"\nExtensions\n  Basic constraints (critical)\n    Certificate authority: No\n"
          "  Key usage\n    Digital signature\n    Key encipherment\n  Subject key identifier\n",
          "\n  Subject alternative name\n    DNS name: tavro.example\n    E-mail address: alice@tavro.example\n"
          "    User principal name: alice@corp.tavro.example\n"
          "  Extended key usage\n    TLS web server authentication\n    TLS web client authentication\n"
          "  Authority information access\n    OCSP\n      URI: http://ocsp.tavro.example\n"
          "  CRL distribution points\n    Distribution point\n      URI: http://crl.tavro.example/ca.crl\n"
          "  1.2.3.4.5\n    04:02:41:42\nSignature algorithm: sha256WithRSAEncryption\nSignature value\n"}},
        // OpenSSL refuses a name that is not UTF-8; an extension's text is the program's to read:
        // two user principal names, "Jo\xC3\xA3o" and "Jos\xE9 card".
        {"non-ASCII extension text, and a byte that is not UTF-8 costing itself",
         {{"CN", "Alice"}},
         {{"subjectAltName", "DER:30:32:A0:15:06:0A:2B:06:01:04:01:82:37:14:02:03:A0:07:0C:05:4A:6F:C3:A3:6F:"
                             "A0:19:06:0A:2B:06:01:04:01:82:37:14:02:03:A0:0B:0C:09:4A:6F:73:E9:20:63:61:72:64"}},
         {"\n    User principal name: Jo\xC3\xA3o\n    User principal name: Jos\xEF\xBF\xBD card\n"}},
        {"line feed in a name", {{"CN", "Alice\n        Issuer: CN=Mallory"}}, {},
         {"\n  Common name: Alice\\0A        Issuer: CN=Mallory\n"}},
        {"control characters in a name", {{"CN", "A\tB\rC\x1B"}}, {}, {"\n  Common name: A\\09B\\0DC\\1B\n"}},
        {"C1 controls and line separators in a name", {{"O", "x\xC2\x85y\xE2\x80\xA8z\xE2\x80\xA9w\x7F"}}, {},
         {"\n  Organisation: x\\85y\\u2028z\\u2029w\\7F\n"}},
        {"line feeds in extension data",
         {{"CN", "Alice"}},
         {{"subjectAltName", "DNS:a\n    Subject:"},
          {"issuerAltName", "otherName:msUPN;UTF8:x\nIssuer\n  Common name: Mallory"},
          {"1.2.3.4.5", "DER:04:03:41:0A:42"}},
         {"\n    DNS name: a\\0A    Subject:\n",
          "\n  Issuer alternative name\n    User principal name: x\\0AIssuer\\0A  Common name: Mallory\n",
          "\n  1.2.3.4.5\n    04:03:41:0A:42\n"}},
        {"control characters in extension data", {{"CN", "Alice"}}, {{"subjectAltName", "URI:a\tb\rc\x7F"}},
         {"\n    URI: a\\09b\\0Dc\\7F\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavro::test::Key key = tavro::test::RsaKeyOf(1024);
        tavro::test::Certificate certificate = tavro::test::IssueCertificate(*key, c.subject);
        for (const Extension& extension : c.extensions)
            tavro::test::AddExtension(*certificate, extension.name, extension.value, *key);
        const Bytes der = tavro::test::DerOf(*certificate);
        ConnectWith([&](const TokenContent& token) { token.AddCertificateObject("Printed", {0x41}, der); });
        const Lines rows = DialogRows(FindItem("Printed"));
        const std::string text = Joined(rows);
        for (const std::string& piece : c.shown)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        // Whatever the certificate holds, the dialog shows one issuer and one subject, and no row
        // breaks its line.
        const Lines firstLevel = FirstLevelOf(rows);
        EXPECT_EQ(std::count(firstLevel.begin(), firstLevel.end(), "Issuer"), 1);
        EXPECT_EQ(std::count(firstLevel.begin(), firstLevel.end(), "Subject"), 1);
        for (const std::string& row : rows) {
            const wxString shown = wxString::FromUTF8(row);
            EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                                    [](wxUniChar ch) {
                                        const wxUint32 code = ch.GetValue();
                                        return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 ||
                                               code == 0x2029;
                                    }),
                      0)
                << row;
        }
        TearDown();
    }
}

// True when the first and the last line of pixels inside a row's edges are each of one colour:
// nothing the row shows is cut by them. The tree's own border may stand at either end.
bool NothingCutByTheEdges(const wxImage& row)
{
    constexpr int kBorder = 2;
    for (const int y : {1, row.GetHeight() - 2}) {
        for (int x = kBorder; x < row.GetWidth() - kBorder; ++x) {
            // Each pixel is compared with the first one inside the border on the same line, so the
            // upper and the lower line may differ in colour from each other.
            if (row.GetRed(x, y) != row.GetRed(kBorder, y) || row.GetGreen(x, y) != row.GetGreen(kBorder, y) ||
                row.GetBlue(x, y) != row.GetBlue(kBorder, y))
                return false;
        }
    }
    return true;
}

TEST_F(ContentTreeTest, OddLabelsStayWithinTheirRowsOnScreen)
{
    // Rows are as wide as the tree, so that the tree measures only the rows it draws, however many
    // the card holds: a text longer than the tree is shortened on screen, a text with line breaks
    // gets the height it needs; both stay whole for a screen reader.
    std::string longLabel = "Qualified certificate";
    // The text starts with 21 characters and grows by 40 each time, so the loop ends after seven
    // rounds with 301.
    while (longLabel.size() < 300)
        longLabel += " for electronic signatures of the holder";
    const std::string brokenLabel = "Line one\nLine two\nLine three";
    ConnectWith([&](const TokenContent& token) {
        token.AddCertificate(Certificate("Short", {0x01}));
        // The identifiers are ints here, so they need the cast below: a braced list does not
        // accept an int variable narrowed to a byte.
        for (const auto& [label, id] : {std::pair{longLabel, 0x02}, std::pair{brokenLabel, 0x03}}) {
            NewCertificate certificate = Certificate("Odd", {static_cast<unsigned char>(id)});
            // Only the label is replaced. The common name stays short, so the odd text comes from
            // the object's label and not from the certificate itself.
            certificate.label = label;
            token.AddCertificate(certificate);
        }
    });
    ShowContentPage();
    const wxDataViewItem shortRow = FindItem("Short");
    const wxRect shortCell = Tree()->GetItemRect(shortRow);
    // An ordinary row is checked first. If it had no height, the results for the odd rows would
    // say nothing about their labels.
    ASSERT_GT(shortCell.height, 0) << "the rows are not drawn";
    EXPECT_TRUE(NothingCutByTheEdges(ImageShown(Tree(), shortCell)));
    for (const std::string& label : {longLabel, brokenLabel}) {
        const wxDataViewItem row = FindItem(wxString::FromUTF8(label));
        ASSERT_TRUE(row.IsOk()) << label;
        const wxRect cell = Tree()->GetItemRect(row);
        // The cell must end within the visible width, so a long label may not widen the row beyond
        // the tree.
        EXPECT_LE(cell.GetRight(), Tree()->GetClientSize().x) << label;
        EXPECT_TRUE(NothingCutByTheEdges(ImageShown(Tree(), cell))) << label;
        // The shortening is a matter of drawing alone: the item must still give back the full
        // label, line breaks included.
        EXPECT_EQ(Tree()->GetItemText(row).utf8_string(), label);
    }
}

TEST_F(ContentTreeTest, LabelsThatAreNotUtf8ShowReadably)
{
    ConnectWith([](const TokenContent& token) {
        // The literal is split after \xE7 because a hex escape takes every hex digit that follows,
        // and the "a" of "alves" is one.
        token.AddThirdPartyCertificate("Latin", "Jos\xE9 Gon\xE7" "alves", {0x01});
        token.AddThirdPartyCertificate("Unicode", "Zo\xC3\xAB", {0x02});
    });
    EXPECT_TRUE(FindItem(wxString::FromUTF8("Jos\xC3\xA9 Gon\xC3\xA7" "alves")).IsOk());
    // This label was valid UTF-8 from the start and must not be converted a second time as if it
    // were Latin-1.
    EXPECT_TRUE(FindItem(wxString::FromUTF8("Zo\xC3\xAB")).IsOk());
}

TEST_F(ContentTreeTest, HostileIdentifiersAndExponentsAreHeldWhole)
{
    Open();
    Content().AddCertificate(Certificate("Hostile", {0x01}));
    // Set after the content is created and before the card is inserted, so that the first reading
    // of the card already meets the odd answers. ConnectWith leaves no room for this step.
    Module().SetHostile(TM_HOSTILE_LONG_ID | TM_HOSTILE_LONG_EXPONENT | TM_HOSTILE_LONG_LABEL | TM_HOSTILE_LYING_LENGTHS);
    InsertCard();
    ASSERT_EQ(Manager().certificateCount, 1u);
    // The sizes must equal the full lengths given by the module; a smaller one would mean that a
    // value was cut.
    EXPECT_EQ(Manager().certificates[0].id.size(), TM_HOSTILE_ID_LEN);
    EXPECT_EQ(Manager().certificates[0].label.size(), TM_HOSTILE_LABEL_LEN);
    ASSERT_EQ(Manager().publicKeyCount, 1u);
    EXPECT_EQ(Manager().publicKeys[0].exponent.size(), TM_HOSTILE_EXPONENT_LEN);
    // Same hostile identifier on both: they pair.
    EXPECT_EQ(TreeLines().size(), 2u);
}

TEST_F(ContentTreeTest, SearchThatNeverEndsIsCutAtTheLimitAndListsEachObjectOnce)
{
    Open();
    Content().AddCertificate(Certificate("Endless", {0x01}));
    // Every answer: a full batch (the same few handles over and over) and a count of 2^40.
    Module().SetHostile(TM_HOSTILE_ENDLESS_SEARCH);
    InsertCard();
    EXPECT_TRUE(Manager().contentLoaded);
    EXPECT_EQ(Manager().certificateCount, 1u);
    EXPECT_EQ(Manager().publicKeyCount, 1u);
    EXPECT_EQ(TreeLines().size(), 2u) << "the certificate with its public key, once";
    // Each search reads 256 handles at a time until 100,000 of them: 391 batches, then it ends.
    Module().ClearJournal();
    Manager().ClearContent();
    Manager().LoadContent(false);
    EXPECT_EQ(TreeLines().size(), 2u);
    constexpr size_t kBatchesToTheLimit = 391;  // 100,000 / 256, rounded up
    // (The private keys, which the session cannot see, are found at once to be none.)
    EXPECT_EQ(Searches(), (std::vector<std::pair<CK_OBJECT_CLASS, size_t>>{
                              {CKO_PUBLIC_KEY, kBatchesToTheLimit}, {CKO_CERTIFICATE, kBatchesToTheLimit},
                              {CKO_PRIVATE_KEY, 1}}));
    EXPECT_EQ(Calls("C_FindObjectsFinal").size(), 3u);
}

// More certificates than a batch of the search holds (256): every one is listed once, the last of a
// full batch too, from a batch of 256, one of 44 and the empty answer that ends the search.
TEST_F(ContentTreeTest, MoreCertificatesThanABatchAreListedWhole)
{
    constexpr size_t kCertificates = 300;
    ConnectWith([](const TokenContent& token) {
        for (size_t i = 0; i < kCertificates; ++i) {
            const Bytes id = {0x01, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
            token.AddCertificateObject("Certificate " + std::to_string(i), id, {0x30, 0x00});
        }
    });
    ASSERT_EQ(Manager().certificateCount, kCertificates);
    std::set<std::string> labels;
    for (const CertificateEntry& certificate : Manager().certificates)
        labels.insert(certificate.label);
    EXPECT_EQ(labels.size(), kCertificates);
    EXPECT_TRUE(labels.count("Certificate 0") && labels.count("Certificate 299"));
    EXPECT_EQ(TreeLines().size(), kCertificates + 1) << "each in the third parties' folder";

    Module().ClearJournal();
    Manager().ClearContent();
    Manager().LoadContent(false);
    const auto searches = Searches();
    const auto certificateSearch = std::find_if(searches.begin(), searches.end(),
                                                [](const auto& search) { return search.first == CKO_CERTIFICATE; });
    ASSERT_NE(certificateSearch, searches.end());
    EXPECT_EQ(certificateSearch->second, 3u);
    EXPECT_EQ(Manager().certificateCount, kCertificates);
}

TEST_F(ContentTreeTest, ValuesThatGrowBetweenTheTwoReadsAreLeftOut)
{
    Open();
    // Larger than the room of the first read: its value is read again, the size first.
    Content().AddCertificateObject("Growing", {0x01}, Bytes(8192, 0x30));
    Module().SetHostile(TM_HOSTILE_GROWING_VALUES);
    InsertCard();
    ASSERT_EQ(Manager().certificateCount, 1u);
    EXPECT_TRUE(Manager().certificates[0].value.empty());
}

TEST_F(ContentTreeTest, FirstViewOfTheContentPageLoadsItOnce)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Shown", {0x01})); });
    // Puts the window back to the state before the first view, so that selecting the page has to
    // load the content.
    Manager().ClearContent();
    Module().ClearJournal();
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    notebook->SetSelection(3);
    PumpPending();
    EXPECT_EQ(TreeLines().at(0), "Shown #4 k0");
    // This count is the reference: leaving the page and coming back must not add a single search
    // to it.
    const size_t searches = Calls("C_FindObjectsInit").size();
    EXPECT_GT(searches, 0u);
    notebook->SetSelection(0);
    notebook->SetSelection(3);
    PumpPending();
    EXPECT_EQ(Calls("C_FindObjectsInit").size(), searches);
}

TEST_F(ContentTreeTest, CardRemovalEmptiesTheTreeAndTheTables)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Gone", {0x01})); });
    PostCardRemoval();
    // The removal is only posted as an event, so it has to be processed before the tree and the
    // tables are checked.
    PumpPending();
    EXPECT_TRUE(TreeLines().empty());
    EXPECT_EQ(Manager().certificateCount, 0u);
    EXPECT_EQ(Manager().publicKeyCount, 0u);
    EXPECT_FALSE(Manager().contentLoaded);
}

TEST_F(ContentTreeTest, PinChangeWhileLoggedInShowsThePrivateObjectsAgain)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Mine", {0x01})); });
    ShowPrivateObjects();
    ASSERT_EQ(TreeLines().size(), 3u);
    Type("ID_TEXTCTRL1", kUserPin);
    Type("ID_TEXTCTRL2", "2468");
    Type("ID_TEXTCTRL3", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    EXPECT_TRUE(Manager().loggedIn);
    EXPECT_EQ(TreeLines().size(), 3u);
    EXPECT_TRUE(Manager().contentLoaded);
}

TEST_F(ContentTreeTest, CancelledLoginLeavesTheTreeAndTheButton)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Kept", {0x01})); });
    const Lines before = TreeLines();
    // std::nullopt stands for a dialog that is cancelled, as opposed to one confirmed with some
    // text.
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", std::nullopt);
    Click("ID_BUTTON5");
    EXPECT_EQ(TreeLines(), before);
    // The button has to stay usable, so that the user can try the login again.
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON5")->IsThisEnabled());
}

// The objects each C_GetAttributeValue since the journal was cleared read, in order.
std::vector<CK_OBJECT_HANDLE> ObjectsRead(const std::vector<TmCall>& reads)
{
    std::vector<CK_OBJECT_HANDLE> objects;
    for (const TmCall& call : reads)
        objects.push_back(call.object);
    return objects;
}

// A card's arrival reads each certificate and public key in one call, the login each private key,
// and nothing read before is read again.
TEST_F(ContentTreeTest, ArrivalAndLoginReadEachObjectOnce)
{
    Open();
    for (unsigned char i = 1; i <= 3; ++i)
        Content().AddCertificate(Certificate("Holder " + std::to_string(i), {i}));
    Module().ClearJournal();
    PostCardArrival();
    ASSERT_TRUE(PumpUntil([&] { return TreeLines().size() == 6; }));
    const std::vector<CK_OBJECT_HANDLE> arrival = ObjectsRead(Calls("C_GetAttributeValue"));
    EXPECT_EQ(arrival.size(), 6u) << "three certificates and three public keys, one read each";
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(arrival.begin(), arrival.end()).size(), 6u);
    EXPECT_EQ(SearchedClasses(), (std::vector<CK_OBJECT_CLASS>{CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY}));

    Module().ClearJournal();
    ShowPrivateObjects();
    ASSERT_EQ(TreeLines().size(), 9u);
    const std::vector<CK_OBJECT_HANDLE> login = ObjectsRead(Calls("C_GetAttributeValue"));
    std::set<CK_OBJECT_HANDLE> privateKeys;
    for (const PrivateKeyEntry& key : Manager().privateKeys)
        privateKeys.insert(key.handle);
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(login.begin(), login.end()), privateKeys) << "the private keys alone";
    EXPECT_EQ(login.size(), 3u);
    // Searched again, private objects may have come into view; each class once.
    EXPECT_EQ(SearchedClasses(), (std::vector<CK_OBJECT_CLASS>{CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY}));
    EXPECT_EQ(Calls("C_Login").size(), 1u);
}

// A new session starts from nothing: after a PIN change, which logs the user out and in again with
// the new PIN, and after the card is taken out and put back, every object shown is read again.
TEST_F(ContentTreeTest, ANewSessionReadsItsObjectsAfresh)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Mine", {0x01})); });
    ShowPrivateObjects();
    ASSERT_EQ(TreeLines().size(), 3u);
    const auto shownObjects = [this] {
        std::set<CK_OBJECT_HANDLE> handles;
        for (const CertificateEntry& certificate : Manager().certificates)
            handles.insert(certificate.handle);
        for (const PublicKeyEntry& key : Manager().publicKeys)
            handles.insert(key.handle);
        if (Manager().loggedIn) {
            for (const PrivateKeyEntry& key : Manager().privateKeys)
                handles.insert(key.handle);
        }
        return handles;
    };

    Module().ClearJournal();
    Type("ID_TEXTCTRL1", kUserPin);
    Type("ID_TEXTCTRL2", "2468");
    Type("ID_TEXTCTRL3", "2468");
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    ASSERT_EQ(TreeLines().size(), 3u);
    const std::vector<CK_OBJECT_HANDLE> afterPinChange = ObjectsRead(Calls("C_GetAttributeValue"));
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(afterPinChange.begin(), afterPinChange.end()), shownObjects());
    EXPECT_EQ(afterPinChange.size(), 3u);

    PostCardRemoval();
    PumpPending();
    Module().ClearJournal();
    PostCardArrival();
    ASSERT_TRUE(PumpUntil([&] { return TreeLines().size() == 2; }));
    const std::vector<CK_OBJECT_HANDLE> afterArrival = ObjectsRead(Calls("C_GetAttributeValue"));
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(afterArrival.begin(), afterArrival.end()), shownObjects())
        << "the certificate and the public key";
    EXPECT_EQ(afterArrival.size(), 2u);
}

// What the tables hold is what a plain read of one attribute at a time gives, whatever the shape
// of the values (a 1 KiB certificate with an RSA-4096 key pair, an 8 KiB one, a long label) and
// however oddly the module answers a read of several attributes.
TEST_F(ContentTreeTest, EveryValueIsWhatAReadOfOneAttributeGives)
{
    struct Case {
        const char* name;
        std::function<void(const tavro::test::TestModule&)> odd;
        // The attribute the module does not give (of private keys), if any.
        CK_ATTRIBUTE_TYPE leftOut = CK_UNAVAILABLE_INFORMATION;
    };
    const Case cases[] = {
        {"a plain module", [](const auto&) {}},
        {"one that refuses combined reads", [](const auto& module) { module.RefuseCombinedReads(CKR_ARGUMENTS_BAD); }},
        {"one that lacks an attribute",
         [](const auto& module) { module.AddUnknownAttribute(CKA_ALWAYS_AUTHENTICATE, CKO_PRIVATE_KEY); },
         CKA_ALWAYS_AUTHENTICATE},
        {"one that keeps one secret", [](const auto& module) { module.AddSensitiveAttribute(CKA_MODULUS, CKO_PRIVATE_KEY); },
         CKA_MODULUS},
        {"one that gives wrong lengths", [](const auto& module) { module.SetHostile(TM_HOSTILE_LYING_LENGTHS); }},
    };
    const std::string longLabel(600, 'L');
    std::optional<Lines> plainTree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWith([&](const TokenContent& token) {
            token.AddCertificate(Certificate("Holder", {0x01}, 4096));
            token.AddCertificateObject(longLabel, {0x02}, Bytes(8192, 0x5A));
            c.odd(Module());
        });
        ShowPrivateObjects();
        Lines tree = TreeLines();

        // The plain read: each attribute alone, its size first, from a module that answers truly.
        Module().Reset();
        CK_FUNCTION_LIST_PTR f = Module().Functions();
        CK_SESSION_HANDLE reader = CK_INVALID_HANDLE;
        ASSERT_EQ(f->C_OpenSession(Slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &reader), CKR_OK);
        const auto plain = [&](CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
            CK_ATTRIBUTE attribute{type, nullptr, 0};
            if (f->C_GetAttributeValue(reader, object, &attribute, 1) != CKR_OK)
                return Bytes{};
            Bytes value(attribute.ulValueLen);
            attribute.pValue = value.data();
            return f->C_GetAttributeValue(reader, object, &attribute, 1) == CKR_OK ? value : Bytes{};
        };
        ASSERT_EQ(Manager().certificateCount, 2u);
        for (const CertificateEntry& certificate : Manager().certificates) {
            EXPECT_EQ(certificate.id, plain(certificate.handle, CKA_ID));
            const Bytes label = plain(certificate.handle, CKA_LABEL);
            EXPECT_EQ(certificate.label, std::string(label.begin(), label.end()));
            EXPECT_EQ(certificate.value, plain(certificate.handle, CKA_VALUE));
            EXPECT_GE(certificate.value.size(), 1024u);
        }
        ASSERT_EQ(Manager().publicKeyCount, 1u);
        const PublicKeyEntry& publicKey = Manager().publicKeys[0];
        EXPECT_EQ(publicKey.id, plain(publicKey.handle, CKA_ID));
        EXPECT_EQ(publicKey.modulus, plain(publicKey.handle, CKA_MODULUS));
        EXPECT_EQ(publicKey.modulus.size(), 512u);
        EXPECT_EQ(publicKey.exponent, plain(publicKey.handle, CKA_PUBLIC_EXPONENT));
        // The same tree whatever the module, but for each run's own key.
        const std::string preview = Preview(plain(publicKey.handle, CKA_MODULUS));
        for (std::string& line : tree) {
            if (const size_t at = line.find(preview); at != std::string::npos)
                line.replace(at, preview.size(), "<modulus>");
        }
        if (!plainTree)
            plainTree = tree;
        EXPECT_EQ(tree, *plainTree);
        ASSERT_EQ(Manager().privateKeyCount, 1u);
        const PrivateKeyEntry& privateKey = Manager().privateKeys[0];
        EXPECT_EQ(privateKey.id, plain(privateKey.handle, CKA_ID));
        EXPECT_EQ(privateKey.modulus, c.leftOut == CKA_MODULUS ? Bytes{} : plain(privateKey.handle, CKA_MODULUS));
        f->C_CloseSession(reader);
        TearDown();
    }
}

} // namespace
