// Renaming certificates in the content tree and deleting objects, checked against what the token
// holds afterwards.
#include "ContentTest.h"

#include "token/KeyrionManagerMain.h"

#include "TreeEditor.h"
#include "certificate_files.h"
#include "ui/ObjectTree.h"

namespace {

using tavro::test::Bytes;
using tavro::test::NewCertificate;
using tavro::test::NewKeyPair;
using tavro::test::TokenContent;
using Objects = std::vector<std::string>;

const wxString kQuestion = "Do you want to delete the associated keypair?";

// The question about a certificate with keys of its own: Yes takes them too, No leaves them.
wxString WithKeysQuestion(const wxString& certificate)
{
    return "The certificate \"" + certificate + "\" will be deleted.\n" + kQuestion;
}

wxString CertificateQuestion(const wxString& certificate)
{
    return "Do you want to delete the certificate \"" + certificate + "\"?";
}

// The name serves as both common name and label. With `withKeys` the token also gets a private and
// a public key of that label, so "Alice" stands for three objects.
NewCertificate Certificate(const std::string& name, const Bytes& id, bool withKeys = true, bool modifiable = true)
{
    NewCertificate certificate;
    certificate.commonName = name;
    certificate.label = name;
    certificate.id = id;
    certificate.withKeyPair = withKeys;
    certificate.modifiable = modifiable;
    return certificate;
}

// Drives the tree and its buttons as a user would. The tests first call ConnectWith to fill the
// token, then ShowPrivateObjects where a login is needed, then ShowContentPage; only then can
// these helpers find items. Expected messages are registered before the action that raises them.
class ObjectEditingTest : public ContentTest {
protected:
    // Starts the editor on `item`, types `label` and ends the edit; false when the editor never opened.
    bool Rename(const wxDataViewItem& item, const wxString& label)
    {
        // The button acts on the selected item, so the selection comes first.
        Select(item);
        Click("ID_BUTTON10");
        if (!TypeIntoTreeEditor(*Tree(), label))
            return false;
        // False accepts the typed text; true would cancel the edit as Escape does.
        EndTreeEditing(*Tree(), false);
        // Handles the events that ending the edit left waiting, so that callers compare the
        // finished state. The true returned next only says the editor opened, not that the token
        // took the label.
        PumpPending();
        return true;
    }

    bool EditorOpen() { return TreeEditor(*Tree()).open; }

    std::string TokenLabelOf(CK_OBJECT_CLASS objectClass)
    {
        for (const auto& object : Content().ListObjects()) {
            if (object.objectClass == objectClass)
                return object.label;
        }
        return "<none>";
    }

    // Hands the event straight to the tree's handlers, so the test needs neither keyboard focus
    // nor a key press from the window system.
    void PressKey(int code)
    {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.SetEventObject(Tree());
        Tree()->ProcessWindowEvent(key);
    }

    // The question appears during the click, so its answer must be registered before this is
    // called.
    void Delete(const wxString& itemText)
    {
        Select(FindItem(itemText));
        Click("ID_BUTTON6");
    }

    // The question for a key or a key pair folder: the item named as the tree shows it.
    wxString ItemQuestion(const wxString& itemText)
    {
        return "Do you want to delete \"" + Tree()->GetItemText(FindItem(itemText)) + "\"?";
    }

    // The Delete key on the tree, with `itemText` selected.
    void PressDelete(const wxString& itemText)
    {
        Select(FindItem(itemText));
        PressKey(WXK_DELETE);
        PumpPending();
    }
};

TEST_F(ObjectEditingTest, RenamedCertificateIsRenamedOnTheToken)
{
    struct Case {
        const char* name;
        std::string label;    // typed
        std::string written;  // on the token and in the tree
    };
    // 150 two-byte letters are 300 bytes: 127 of them fit the 255 bytes of the field.
    std::string longLabel, cut;
    // The letter takes two bytes, C3 A9. 127 letters make 254 bytes and one more would make 256,
    // so byte 255 stays unused: filling it would leave half a letter on the token.
    for (int i = 0; i < 150; ++i)
        longLabel += "\xC3\xA9";
    for (int i = 0; i < 127; ++i)
        cut += "\xC3\xA9";
    const Case cases[] = {
        {"plain", "Renamed", "Renamed"},
        {"non-ASCII letters arrive whole", "Zo\xC3\xAB \xE2\x82\xAC", "Zo\xC3\xAB \xE2\x82\xAC"},
        {"too long for the field", longLabel, cut},
    };
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
    ShowPrivateObjects();
    ShowContentPage();
    // The cases form a chain on one token: each rename starts from the label the one before it
    // wrote, so their order matters.
    wxString current = "Alice";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Rename(FindItem(current), wxString::FromUTF8(c.label)));
        // Read from the token itself; the tree is checked separately below, so a label changed in
        // only one of the two places is noticed.
        EXPECT_EQ(TokenLabelOf(CKO_CERTIFICATE), c.written);
        current = wxString::FromUTF8(c.written);
        EXPECT_TRUE(FindItem(current).IsOk()) << "the tree shows what was written";
        EXPECT_EQ(Tree()->GetItemText(FindItem(current)).utf8_string(), c.written);
    }
}

TEST_F(ObjectEditingTest, LabelOfAnotherEncodingIsRenamedFromWhatIsShown)
{
    // Another tool wrote the label in Latin-1.
    NewCertificate latin1 = Certificate("Alice", {0x01});
    // The single byte E9 is the accented letter in Latin-1 but not valid UTF-8, so the tree cannot
    // show this label by reading it as UTF-8.
    latin1.label = "Jos\xE9";
    ConnectWith([&](const TokenContent& token) { token.AddCertificate(latin1); });
    ShowPrivateObjects();
    ShowContentPage();
    const wxString shown = wxString::FromUTF8("Jos\xC3\xA9");
    Select(FindItem(shown));
    Click("ID_BUTTON10");
    ASSERT_TRUE(EditorOpen());
    EXPECT_EQ(TreeEditor(*Tree()).text, shown);
    // Kept as it was: nothing is written, the card keeps its bytes.
    Module().ClearJournal();
    EndTreeEditing(*Tree(), false);
    PumpPending();
    EXPECT_TRUE(Calls("C_SetAttributeValue").empty());
    EXPECT_EQ(TokenLabelOf(CKO_CERTIFICATE), "Jos\xE9");
    // A real change writes the whole label in UTF-8: the old byte E9 becomes C3 A9, along with the
    // added text.
    ASSERT_TRUE(Rename(FindItem(shown), shown + " Silva"));
    EXPECT_EQ(TokenLabelOf(CKO_CERTIFICATE), "Jos\xC3\xA9 Silva");
}

TEST_F(ObjectEditingTest, SameLabelSendsNothing)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
    ShowPrivateObjects();
    ShowContentPage();
    Module().ClearJournal();
    // The editor does open, so Rename returns true; it is the unchanged text that must cause no
    // write.
    ASSERT_TRUE(Rename(FindItem("Alice"), "Alice"));
    EXPECT_TRUE(Calls("C_SetAttributeValue").empty());
    EXPECT_EQ(Tree()->GetItemText(FindItem("Alice")), "Alice");
    // Escape: nothing written, the label stays.
    Select(FindItem("Alice"));
    Click("ID_BUTTON10");
    ASSERT_TRUE(TypeIntoTreeEditor(*Tree(), "Bob"));
    // The text differs this time, so only the cancelling can be what keeps it from being written.
    EndTreeEditing(*Tree(), true);
    PumpPending();
    EXPECT_TRUE(Calls("C_SetAttributeValue").empty());
    EXPECT_TRUE(FindItem("Alice").IsOk());
    EXPECT_FALSE(Tree()->Renaming());
}

TEST_F(ObjectEditingTest, OnlyModifiableCertificatesGetTheEditor)
{
    ConnectWith([](const TokenContent& token) {
        token.AddCertificate(Certificate("Alice", {0x01}));
        // Has no keys and is not modifiable, so the refusal below comes from the certificate
        // itself and not from its class.
        token.AddCertificate(Certificate("Fixed", {0x02}, false, false));
    });
    ShowPrivateObjects();
    ShowContentPage();
    // F2 on a public key: nothing. The button on a key: the editor is refused at once.
    Select(FindItem("Public RSA Key"));
    PressKey(WXK_F2);
    EXPECT_FALSE(EditorOpen());
    Click("ID_BUTTON10");
    EXPECT_FALSE(EditorOpen());
    // False means the editor never opened, so the new text was not typed anywhere.
    EXPECT_FALSE(Rename(FindItem("Fixed"), "Other"));
    // F2 on a certificate opens it.
    Select(FindItem("Alice"));
    PressKey(WXK_F2);
    ASSERT_TRUE(EditorOpen());
    EXPECT_TRUE(Tree()->Renaming());
    // Cancelled, because this test is only about opening; Renaming() must turn false again
    // afterwards.
    EndTreeEditing(*Tree(), true);
    PumpPending();
    EXPECT_FALSE(Tree()->Renaming());
}

TEST_F(ObjectEditingTest, RefusedRenameShowsTheModulesAnswerAndKeepsTheLabel)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
    ShowPrivateObjects();
    ShowContentPage();
    // Makes the module refuse the write, so the failure comes only after the edit was accepted.
    Module().AddFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY);
    Dialogs().ExpectMessage("Attribute read only", "Tavro Manager - Error", wxICON_ERROR);
    // True here although the write fails: the refusal comes after the editor has opened and
    // closed. The tree and the token must both still say "Alice".
    ASSERT_TRUE(Rename(FindItem("Alice"), "Bob"));
    EXPECT_TRUE(FindItem("Alice").IsOk());
    Module().ClearFaults();
    EXPECT_EQ(TokenLabelOf(CKO_CERTIFICATE), "Alice");
}

TEST_F(ObjectEditingTest, LoggedOutRenameIsRefused)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
    // ShowPrivateObjects is left out on purpose: without it there is no login, yet the certificate
    // is listed and can be selected.
    ShowContentPage();
    Module().ClearJournal();
    Select(FindItem("Alice"));
    Click("ID_BUTTON10");
    EXPECT_FALSE(EditorOpen());
    PressKey(WXK_F2);
    EXPECT_FALSE(EditorOpen());
    // Lets waiting events run first, so that a late write would still show in the journal.
    PumpPending();
    EXPECT_TRUE(FindItem("Alice").IsOk());
    EXPECT_TRUE(Calls("C_SetAttributeValue").empty());
}

// Every deletion asks first, naming what goes; No and Escape (the box closed) delete nothing.
TEST_F(ObjectEditingTest, DeletingEachKindAsksFirst)
{
    // Compared as whole lists, so the order counts: by class, then by label.
    const Objects all = {"certificate:Alice", "private:Alice", "public:Alice"};
    struct Case {
        const char* name;
        const char* item;
        // The text of a key's item is only known once the tree is filled, so such a question
        // cannot be written into the table and is built in the loop.
        wxString question;  // empty: the question naming the item as the tree shows it
        int answer;
        Objects left;
    };
    // No has two meanings. For a key it cancels, so all three objects stay; for a certificate with
    // keys it answers only the part about the keys, so the certificate goes and the keys stay.
    // Only Escape keeps everything there.
    const Case cases[] = {
        {"public key", "Public RSA Key", "", wxID_YES, {"certificate:Alice", "private:Alice"}},
        {"private key", "Private RSA Key", "", wxID_YES, {"certificate:Alice", "public:Alice"}},
        {"key kept with No", "Public RSA Key", "", wxID_NO, all},
        {"key kept with Escape", "Private RSA Key", "", wxID_CANCEL, all},
        {"certificate, keeping its keys", "Alice", WithKeysQuestion("Alice"), wxID_NO, {"private:Alice", "public:Alice"}},
        {"certificate and its keys", "Alice", WithKeysQuestion("Alice"), wxID_YES, {}},
        {"certificate kept with Escape", "Alice", WithKeysQuestion("Alice"), wxID_CANCEL, all},
    };
    // The delete button, and the Delete key on the tree, which asks the same.
    for (const bool byKey : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byKey ? " (Delete key)" : " (button)"));
            ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
            ShowPrivateObjects();
            ShowContentPage();
            Dialogs().ExpectMessage(c.question.empty() ? ItemQuestion(c.item) : c.question, "Tavro Manager",
                                    wxICON_QUESTION, c.answer);
            Module().ClearJournal();
            if (byKey)
                PressDelete(c.item);
            else
                Delete(c.item);
            // Makes sure the question was really asked: a deletion without it would leave the same
            // objects on the token.
            Dialogs().VerifyAllShown();
            const bool nothingGoes = c.left == all;
            if (nothingGoes) {
                // It is not enough that the objects are still there: the module must not even have
                // been asked to destroy one.
                EXPECT_TRUE(Calls("C_DestroyObject").empty());
            }
            EXPECT_EQ(TokenObjects(), c.left);
            EXPECT_EQ(FindItem(c.item).IsOk(), nothingGoes) << "the tree shows what the token holds";
            // Called by hand so that the next round connects afresh. The framework calls it again
            // after the test, so it must bear running twice in a row.
            TearDown();
        }
    }
}

TEST_F(ObjectEditingTest, ThirdPartyCertificateGoesOnceConfirmed)
{
    const Objects all = {"certificate:Alice", "certificate:Other", "private:Alice", "public:Alice"};
    for (const int answer : {wxID_NO, wxID_CANCEL, wxID_YES}) {
        SCOPED_TRACE(answer);
        ConnectWith([](const TokenContent& token) {
            token.AddCertificate(Certificate("Alice", {0x01}));
            token.AddThirdPartyCertificate("Other", "Other", {0x02});
        });
        ShowPrivateObjects();
        ShowContentPage();
        // This certificate has no keys of its own, so the question does not mention any, and No
        // keeps it just as Escape does.
        Dialogs().ExpectMessage(CertificateQuestion("Other"), "Tavro Manager", wxICON_QUESTION, answer);
        Module().ClearJournal();
        Delete("Other");
        Dialogs().VerifyAllShown();
        if (answer == wxID_YES) {
            // One call, for the certificate alone; Alice's three objects are not touched.
            EXPECT_EQ(Calls("C_DestroyObject").size(), 1u);
            EXPECT_EQ(TokenObjects(), (Objects{"certificate:Alice", "private:Alice", "public:Alice"}));
        } else {
            EXPECT_TRUE(Calls("C_DestroyObject").empty());
            EXPECT_EQ(TokenObjects(), all);
        }
        TearDown();
    }
}

// A renewal: two certificates of one key pair. Deleting one of them never takes the keys the other
// uses, and the question names the certificate that keeps them.
TEST_F(ObjectEditingTest, KeysAnotherCertificateUsesStayWithIt)
{
    const Objects all = {"certificate:Old", "certificate:Renewed", "private:Holder", "public:Holder"};
    const Objects renewedLeft = {"certificate:Renewed", "private:Holder", "public:Holder"};
    struct Case {
        const char* name;
        // Either link is enough to keep the pair: the same key under identifier 09, or the pair's
        // identifier 01 on a certificate of another key.
        Bytes renewedId;
        bool renewedOfTheSameKey;  // false: another key's certificate that carries the pair's identifier
        // Yes takes only "Old" here, and No cancels, unlike the question for a certificate that
        // alone uses its keys.
        int answer;
        Objects left;
    };
    const Case cases[] = {
        {"same identifier, Yes", {0x01}, true, wxID_YES, renewedLeft},
        {"same identifier, No", {0x01}, true, wxID_NO, all},
        {"same identifier, Escape", {0x01}, true, wxID_CANCEL, all},
        {"the same key under another identifier", {0x09}, true, wxID_YES, renewedLeft},
        {"another key with the pair's identifier", {0x01}, false, wxID_YES, renewedLeft},
    };
    // Made once for all cases. The pair below holds a plain pointer to this key, so it must
    // outlive the calls that fill the token.
    const tavro::test::Key key = tavro::test::RsaKeyOf(1024);
    const tavro::test::Key otherKey = tavro::test::RsaKeyOf(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectWith([&](const TokenContent& token) {
            NewKeyPair pair;
            pair.label = "Holder";
            pair.id = {0x01};
            pair.key = key.get();
            token.AddKeyPair(pair);
            token.AddCertificateObject("Old", {0x01}, tavro::test::DerOf(*tavro::test::IssueCertificate(*key, {{"CN", "Holder"}})));
            // Both certificates carry the same subject, so the name cannot tell whose key is
            // inside; only the key and the identifier differ between cases.
            EVP_PKEY& renewedKey = c.renewedOfTheSameKey ? *key : *otherKey;
            token.AddCertificateObject("Renewed", c.renewedId,
                                       tavro::test::DerOf(*tavro::test::IssueCertificate(renewedKey, {{"CN", "Holder"}})));
        });
        ShowPrivateObjects();
        ShowContentPage();
        Dialogs().ExpectMessage("Do you want to delete the certificate \"Old\"?\nIts key pair stays on the card: the "
                                "certificate \"Renewed\" uses it too.",
                                "Tavro Manager", wxICON_QUESTION, c.answer);
        Module().ClearJournal();
        Delete("Old");
        Dialogs().VerifyAllShown();
        // One call and not three: the private and the public key must not be asked for either.
        EXPECT_EQ(Calls("C_DestroyObject").size(), c.answer == wxID_YES ? 1u : 0u);
        EXPECT_EQ(TokenObjects(), c.left);
        TearDown();
    }
}

TEST_F(ObjectEditingTest, ObjectsBeyondTheFirstFewDozenAreDeletedToo)
{
    constexpr int kCertificates = 40;
    ConnectWith([](const TokenContent& token) {
        // Gives identifiers 0 to 39 and labels "Cert 00" to "Cert 39". The contents are just an
        // empty DER sequence, enough for objects that are only listed and deleted.
        for (int i = 0; i < kCertificates; ++i)
            token.AddCertificateObject(wxString::Format("Cert %02d", i).utf8_string(), {static_cast<unsigned char>(i)},
                                       {0x30, 0x00});
    });
    ShowPrivateObjects();
    ShowContentPage();
    // Each of them listed; the module's last one goes.
    ASSERT_EQ(Manager().certificateCount, size_t(kCertificates));
    // Taken from the manager's own list, because the module need not return the objects in the
    // order they were added.
    const wxString last = wxString::FromUTF8(Manager().certificates.back().label.c_str());
    Dialogs().ExpectMessage(CertificateQuestion(last), "Tavro Manager", wxICON_QUESTION, wxID_YES);
    Delete(last);
    // 39 objects are left, and the one that went is the one named in the question.
    EXPECT_EQ(TokenObjects().size(), size_t(kCertificates - 1));
    EXPECT_FALSE(FindItem(last).IsOk());
}

TEST_F(ObjectEditingTest, YesDeletesTheKeysShownUnderTheCertificateAndNothingElse)
{
    ConnectWith([](const TokenContent& token) {
        token.AddCertificate(Certificate("Alice", {0x01}));
        // Someone else's key pair.
        NewKeyPair pair;
        pair.label = "Bob";
        // Differs from Alice's identifier 01, so nothing links this pair to her certificate.
        pair.id = {0x02};
        token.AddKeyPair(pair);
    });
    ShowPrivateObjects();
    ShowContentPage();
    Dialogs().ExpectMessage(WithKeysQuestion("Alice"), "Tavro Manager", wxICON_QUESTION, wxID_YES);
    Delete("Alice");
    // Alice's certificate and both her keys are gone, three objects, while the other pair is
    // complete.
    EXPECT_EQ(TokenObjects(), (Objects{"private:Bob", "public:Bob"}));
}

// Keys without an identifier: deleting a key pair folder or a certificate with its keys reaches no
// other object without one.
TEST_F(ObjectEditingTest, ObjectsWithoutIdentifierAreDeletedAsTheTreeShowsThem)
{
    // What remains when the other pair is deleted. For "First" that is both certificates and the
    // private and public keys of "First" and "Mine", six of the eight objects. Sorted because the
    // result is compared as a whole list.
    const auto withPair = [](const char* label) {
        Objects objects = {"certificate:Mine", "certificate:Other", "private:Mine", "public:Mine"};
        objects.push_back(std::string("private:") + label);
        objects.push_back(std::string("public:") + label);
        std::sort(objects.begin(), objects.end());
        return objects;
    };
    struct Case {
        const char* item;
        bool askedForKeys;
        std::vector<Objects> allowed;  // the first folder may show either pair
    };
    // Both loose pairs have a folder with the same text, so either may be found first and two
    // results are right. For "Mine" there is one: its certificate and two keys go and five objects
    // stay.
    const Case cases[] = {
        {"RSA Keypair", false, {withPair("First"), withPair("Second")}},
        {"Mine", true, {{"certificate:Other", "private:First", "private:Second", "public:First", "public:Second"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ConnectWith([](const TokenContent& token) {
            // The empty identifier is the point: if empty ones counted as equal, this certificate
            // would be tied to every key below and to "Other".
            token.AddCertificate(Certificate("Mine", {}));
            for (const char* label : {"First", "Second"}) {
                NewKeyPair pair;
                // Only the label is set, so both pairs go to the token without an identifier.
                pair.label = label;
                token.AddKeyPair(pair);
            }
            token.AddThirdPartyCertificate("Other", "Other", {});
        });
        ShowPrivateObjects();
        ShowContentPage();
        Dialogs().ExpectMessage(c.askedForKeys ? WithKeysQuestion(c.item) : ItemQuestion(c.item), "Tavro Manager",
                                wxICON_QUESTION, wxID_YES);
        Delete(c.item);
        Dialogs().VerifyAllShown();
        const Objects left = TokenObjects();
        // The result must equal one of the lists completely, so a deletion that took half of each
        // pair would fail.
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), left), c.allowed.end())
            << ::testing::PrintToString(left);
        TearDown();
    }
}

TEST_F(ObjectEditingTest, KeyPairFolderTakesBothKeys)
{
    ConnectWith([](const TokenContent& token) {
        NewKeyPair pair;
        pair.label = "Pair";
        pair.id = {0x03};
        token.AddKeyPair(pair);
        token.AddThirdPartyCertificate("Other", "Other", {0x04});
    });
    ShowPrivateObjects();
    ShowContentPage();
    // No keeps them.
    Dialogs().ExpectMessage(ItemQuestion("RSA Keypair"), "Tavro Manager", wxICON_QUESTION, wxID_NO);
    Delete("RSA Keypair");
    // The two keys and the other certificate: No on a folder cancels the whole deletion.
    EXPECT_EQ(TokenObjects().size(), 3u);
    Dialogs().ExpectMessage(ItemQuestion("RSA Keypair"), "Tavro Manager", wxICON_QUESTION, wxID_YES);
    Delete("RSA Keypair");
    // One Yes takes both keys, and the folder must not stay behind empty.
    EXPECT_EQ(TokenObjects(), Objects{"certificate:Other"});
    EXPECT_FALSE(FindItem("RSA Keypair").IsOk());
}

TEST_F(ObjectEditingTest, RefusedDeletionShowsTheAnswerAndLeavesTheTree)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Alice", {0x01})); });
    ShowPrivateObjects();
    ShowContentPage();
    // The whole tree is kept as text, so the check after the refusal notices a changed row
    // anywhere and not just a missing key.
    const std::vector<std::string> before = TreeLines();
    Module().AddFault("C_DestroyObject", CKR_ACTION_PROHIBITED);
    // Two messages follow from one click: first the question, answered Yes, then the error once
    // the module has refused.
    Dialogs().ExpectMessage(ItemQuestion("Public RSA Key"), "Tavro Manager", wxICON_QUESTION, wxID_YES);
    Dialogs().ExpectMessage("CKR_GENERAL_ERROR", "Tavro Manager", wxICON_ERROR);
    Delete("Public RSA Key");
    EXPECT_EQ(TreeLines(), before);
    // The refusal is lifted before the token is read back and compared.
    Module().ClearFaults();
    EXPECT_EQ(TokenObjects(), (Objects{"certificate:Alice", "private:Alice", "public:Alice"}));
}

TEST_F(ObjectEditingTest, ReadOnlyObjectIsRefusedBeforeTheModule)
{
    ConnectWith([](const TokenContent& token) { token.AddCertificate(Certificate("Fixed", {0x05}, true, false)); });
    ShowPrivateObjects();
    ShowContentPage();
    // Cleared before the selection, so the empty journal at the end covers selecting the item as
    // well as the click.
    Module().ClearJournal();
    Dialogs().ExpectMessage("Impossible to perform the action. The object is read-only", "Tavro Manager", wxICON_ERROR);
    Select(FindItem("Fixed"));
    // The button is off for a read-only object; the handler refuses it as well.
    EXPECT_FALSE(Control<wxWindow>("ID_BUTTON6")->IsThisEnabled());
    // A disabled button sends no click by itself, so the event is built here and handed to it to
    // reach the handler all the same.
    wxCommandEvent click(wxEVT_BUTTON, Control<wxWindow>("ID_BUTTON6")->GetId());
    Control<wxWindow>("ID_BUTTON6")->ProcessWindowEvent(click);
    // No call of any kind may have reached the module, so the refusal has to rest on what was
    // already read about the object.
    EXPECT_TRUE(Module().Journal().empty());
}

} // namespace
