// The test-support helpers: token contents built through the module, before and while the
// program under test holds it.
#include "module_fixture.h"

#include <algorithm>

namespace tlxtest::tests {
namespace {

using tavro::test::Bytes;
using tavro::test::ObjectInfo;

// Adds nothing to the base fixture, so each test decides for itself whether the module is
// initialized before the helpers use it.
class TestSupport : public ModuleTest {};

std::size_t CountClass(const std::vector<ObjectInfo>& objects, CK_OBJECT_CLASS objectClass) {
    return static_cast<std::size_t>(std::count_if(objects.begin(), objects.end(),
                                                  [&](const ObjectInfo& o) { return o.objectClass == objectClass; }));
}

// Here nobody has initialized the module, so the helpers must start it for their own work and shut
// it down again afterwards.
TEST_F(TestSupport, BuildsContentsBeforeTheModuleIsInitialized) {
    AddToken("Alpha");
    const CK_SLOT_ID slot = SlotOf("Alpha");
    tavro::test::TokenContent content(f, slot, kUserPin);
    tavro::test::NewCertificate own;
    own.commonName = "Holder";
    own.label = "Own";
    own.id = {0x0A};
    content.AddCertificate(own);
    // A copy of the first certificate whose key gets an ID of its own: the certificate has 0x0B
    // and its key 0x0C, so the two cannot be matched by ID.
    tavro::test::NewCertificate apart = own;
    apart.label = "Apart";
    apart.id = {0x0B};
    apart.keyId = Bytes{0x0C};
    apart.modifiable = false;
    content.AddCertificate(apart);
    content.AddThirdPartyCertificate("Someone Else", "Other", {0x0D});
    content.AddKeyPair({"Lonely", {0x0E}, 1024, true, true});
    content.AddData("Notes", {1, 2, 3});

    // Finalize can give this answer only if the helpers did not leave the module running.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_Finalize(nullptr));  // left as found
    const std::vector<ObjectInfo> objects = content.ListObjects();
    // Two certificates with keys and one third-party certificate make 3. The third-party one
    // brings no key, so the 3 private and 3 public keys come from "Own", "Apart" and the bare pair
    // "Lonely".
    EXPECT_EQ(3u, CountClass(objects, CKO_CERTIFICATE));
    EXPECT_EQ(3u, CountClass(objects, CKO_PRIVATE_KEY));
    EXPECT_EQ(3u, CountClass(objects, CKO_PUBLIC_KEY));
    EXPECT_EQ(1u, CountClass(objects, CKO_DATA));
    const auto apartKey = std::find_if(objects.begin(), objects.end(), [](const ObjectInfo& o) {
        return o.objectClass == CKO_PRIVATE_KEY && o.label == "Apart";
    });
    // Fatal, because the next line would otherwise read through the end iterator.
    ASSERT_NE(objects.end(), apartKey);
    EXPECT_EQ(Bytes{0x0C}, apartKey->id);
}

// The module is already in use and a user is logged in, so the helper must work beside the program
// without ending its session, its login or the module's initialization.
TEST_F(TestSupport, BuildsContentsWhileTheProgramHoldsTheModule) {
    AddToken("Alpha");
    Initialize();
    const CK_SLOT_ID slot = SlotOf("Alpha");
    const CK_SESSION_HANDLE programSession = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(programSession, CKU_USER, kUserPin));
    tavro::test::TokenContent content(f, slot, kUserPin);
    // The last argument makes the object unmodifiable, which the refused relabelling below
    // confirms.
    const CK_OBJECT_HANDLE data = content.AddData("Notes", {1, 2, 3}, false);

    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(programSession, &info));
    // Login state is shared by the sessions an application has on a token, so a logout by the
    // helper would have shown up here as a public session.
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);  // the program's login was left alone
    std::string label = "Renamed";
    CK_ATTRIBUTE relabel{CKA_LABEL, label.data(), label.size()};
    EXPECT_EQ(CKR_ACTION_PROHIBITED, f->C_SetAttributeValue(programSession, data, &relabel, 1));
    EXPECT_EQ(1u, content.ListObjects().size());
    // The journal shows whether the helper finalized the module, which would have invalidated the
    // program's handles.
    EXPECT_TRUE(module.Calls("C_Finalize").empty());
}

TEST_F(TestSupport, ChecksThrowOnFailure) {
    AddToken("Alpha");
    const CK_SLOT_ID slot = SlotOf("Alpha");
    // Building the helper with a wrong PIN does not throw; the error comes when AddData has to use
    // the PIN.
    tavro::test::TokenContent wrongPin(f, slot, "0000");
    EXPECT_THROW(wrongPin.AddData("Notes", {1}), tavro::test::Pkcs11Error);
    // An absent token is an ordinary answer, given as an empty optional and not as an exception.
    EXPECT_FALSE(tavro::test::TokenContent::FindSlot(f, "Nowhere").has_value());
}

}  // namespace
}  // namespace tlxtest::tests
