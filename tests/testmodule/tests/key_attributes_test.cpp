// Key sizes a card reports on its private keys, which SoftHSM keeps for public keys only.
#include "module_fixture.h"

namespace tlxtest::tests {
namespace {

using tavro::test::Bytes;

// Opens a session and logs the user in before adding a 2048-bit RSA pair to the token, so each
// test starts with handles to both halves in `keys`. The login matters because a token shows
// private objects to a logged-in user only, and the tests read the private key through `session`.
class KeySizes : public OneTokenTest {
protected:
    void SetUp() override {
        OneTokenTest::SetUp();
        session = OpenSession(slot);
        // A fatal failure here ends SetUp and the test body is skipped, so no test runs with empty
        // key handles.
        ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
        tavro::test::NewKeyPair wanted;
        wanted.label = "Pair";
        wanted.id = {0x01};
        wanted.bits = 2048;
        keys = tavro::test::TokenContent(f, slot, kUserPin).AddKeyPair(wanted);
    }

    CK_SESSION_HANDLE session = 0;
    tavro::test::CreatedObjects keys;
};

TEST_F(KeySizes, PrivateKeyAnswersItsModulusBitsAmongTheOtherAttributes) {
    CK_ULONG bits = 0;
    CK_OBJECT_CLASS objectClass = 0;
    // Null value pointers make the first call report lengths only; the second call reuses the same
    // array with buffers of those lengths.
    CK_ATTRIBUTE query[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_MODULUS_BITS, nullptr, 0}};
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, keys.privateKey, query, 3));
    EXPECT_EQ(sizeof bits, query[2].ulValueLen);
    // The label "Pair" is 4 bytes, as PKCS#11 strings carry no terminating zero.
    EXPECT_EQ(4u, query[1].ulValueLen);

    Bytes label(query[1].ulValueLen);
    query[0].pValue = &objectClass;
    query[1].pValue = label.data();
    query[2].pValue = &bits;
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, keys.privateKey, query, 3));
    EXPECT_EQ(CKO_PRIVATE_KEY, objectClass);
    EXPECT_EQ("Pair", std::string(label.begin(), label.end()));
    EXPECT_EQ(2048u, bits);

    // A buffer too small for the number is refused the standard way.
    unsigned char small[2];
    // Two bytes cannot hold a CK_ULONG, which takes 8 bytes on 64-bit Linux.
    CK_ATTRIBUTE tooSmall{CKA_MODULUS_BITS, small, sizeof small};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetAttributeValue(session, keys.privateKey, &tooSmall, 1));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, tooSmall.ulValueLen);
}

TEST_F(KeySizes, OtherObjectsAnswerAsSoftHsmDoes) {
    CK_ULONG bits = 0;
    CK_ATTRIBUTE query{CKA_MODULUS_BITS, &bits, sizeof bits};
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, keys.publicKey, &query, 1));
    EXPECT_EQ(2048u, bits);
    // A data object has no modulus, so the query that just succeeded on the public key must now be
    // refused by type.
    const CK_OBJECT_HANDLE data = tavro::test::TokenContent(f, slot, kUserPin).AddData("Notes", Bytes{1});
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, data, &query, 1));
}

}  // namespace
}  // namespace tlxtest::tests
