// Hostile answers: oversized attribute values, lying lengths and counts, growing values, wrong and
// short signatures and token strings that are not UTF-8; a mechanism hidden from the list, and ECDSA
// hashed on the card.
#include "module_fixture.h"

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace tlxtest::tests {
namespace {

using tavro::test::Bytes;

// Compares the module's answers with a hostile switch on against the real ones from SoftHSM. The
// fixture logs in and creates a certificate with its key pair and a data object while the switches
// are still off, so the true values are known. Tests then turn switches on and repeat ordinary
// calls, checking both what is falsified and what must stay untouched. The session opened at the
// start stays open, because the object handles depend on it. Later fixtures add parameters, ECDSA
// helpers or list calls to the same pattern.
class HostileAnswers : public OneTokenTest {
protected:
    void SetUp() override {
        OneTokenTest::SetUp();
        session = OpenSession(slot);  // first: SoftHSM drops object handles when a slot's last session closes
        ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
        tavro::test::TokenContent content(f, slot, kUserPin);
        tavro::test::NewCertificate wanted;
        wanted.commonName = "Holder";
        wanted.label = "Cert";
        wanted.id = {0x01};
        objects = content.AddCertificate(wanted);
        data = content.AddData("Notes", Bytes{1, 2, 3});
    }

    // The holder's key signs "tbs" with SHA256-RSA-PKCS; the signature as the module gives it.
    Bytes Sign() {
        // This RSA scheme has no random part, so two calls with the same key and data give
        // identical bytes. The signature tests rely on that to compare a falsified signature with
        // a genuine one.
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE toBeSigned[] = {'t', 'b', 's'};
        // 512 bytes hold the signature of an RSA key of up to 4096 bits; the call then sets the
        // length really written, and the buffer shrinks to it.
        Bytes signature(512);
        CK_ULONG length = signature.size();
        EXPECT_EQ(CKR_OK, f->C_SignInit(session, &mechanism, objects.privateKey));
        EXPECT_EQ(CKR_OK, f->C_Sign(session, toBeSigned, sizeof toBeSigned, signature.data(), &length));
        signature.resize(length);
        return signature;
    }

    CK_SESSION_HANDLE session = 0;
    tavro::test::CreatedObjects objects;
    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;
};

// One row of the parameterised test: the switch to turn on, the attribute it enlarges and the
// length then expected. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct HostileCase {
    const char* name;
    unsigned flag;
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG length;
};

class OversizedValues : public HostileAnswers, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Picks an object that really has the attribute: the data object for the long value, the
    // public key for the exponent, and the certificate for both ID and label.
    CK_OBJECT_HANDLE Target() const {
        if (GetParam().flag == TM_HOSTILE_LONG_DATA) {
            return data;
        }
        return GetParam().flag == TM_HOSTILE_LONG_EXPONENT ? objects.publicKey : objects.certificate;
    }
};

TEST_P(OversizedValues, SizeQueryAndFetchAgree) {
    const HostileCase& c = GetParam();
    module.SetHostile(c.flag);
    // A null value pointer makes the call a size query, which must already announce the oversized
    // length.
    CK_ATTRIBUTE attribute{c.type, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, Target(), &attribute, 1));
    EXPECT_EQ(c.length, attribute.ulValueLen);

    // A buffer of just the announced size must be enough, so a caller that follows the usual two
    // steps meets no contradiction.
    Bytes exact(attribute.ulValueLen);
    attribute.pValue = exact.data();
    EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(session, Target(), &attribute, 1));
    EXPECT_EQ(c.length, attribute.ulValueLen);

    Bytes small(32);
    // The length field is input and output at once, so the whole attribute is set again to state
    // the small buffer's 32 bytes in place of the length left by the last call.
    attribute = {c.type, small.data(), small.size()};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetAttributeValue(session, Target(), &attribute, 1));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attribute.ulValueLen);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, OversizedValues,
    ::testing::Values(HostileCase{"Id", TM_HOSTILE_LONG_ID, CKA_ID, TM_HOSTILE_ID_LEN},
                      HostileCase{"Exponent", TM_HOSTILE_LONG_EXPONENT, CKA_PUBLIC_EXPONENT, TM_HOSTILE_EXPONENT_LEN},
                      HostileCase{"Label", TM_HOSTILE_LONG_LABEL, CKA_LABEL, TM_HOSTILE_LABEL_LEN},
                      HostileCase{"Data", TM_HOSTILE_LONG_DATA, CKA_VALUE, TM_HOSTILE_DATA_LEN}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(HostileAnswers, OtherAttributesOfTheSameCallStayReal) {
    module.SetHostile(TM_HOSTILE_LONG_ID | TM_HOSTILE_LONG_LABEL);
    CK_OBJECT_CLASS objectClass = 0;
    // The ID buffer fits the hostile value and the label buffer does not, so one call contains a
    // real value, an oversized success and a failure. The return code reports the failure, while
    // the other two entries are still filled in.
    Bytes id(TM_HOSTILE_ID_LEN);
    Bytes label(8);  // too small for the hostile label
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_ID, id.data(), id.size()},
                                 {CKA_LABEL, label.data(), label.size()}};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetAttributeValue(session, objects.certificate, attributes, 3));
    EXPECT_EQ(static_cast<CK_OBJECT_CLASS>(CKO_CERTIFICATE), objectClass);
    EXPECT_EQ(TM_HOSTILE_ID_LEN, attributes[1].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attributes[2].ulValueLen);
}

TEST_F(HostileAnswers, AttributesAnObjectLacksStayMissing) {
    // The switches enlarge values that exist but do not invent them: a certificate has no public
    // exponent, so the size query fails as it does without the switch.
    module.SetHostile(TM_HOSTILE_LONG_EXPONENT | TM_HOSTILE_LONG_DATA);
    CK_ATTRIBUTE exponent{CKA_PUBLIC_EXPONENT, nullptr, 0};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, objects.certificate, &exponent, 1));
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, objects.certificate, &value, 1));
    EXPECT_EQ(objects.certificateParts.der.size(), value.ulValueLen);  // only data objects' values grow
}

// The same number at a wider width: the real modulus behind the padding, on both keys, in size
// queries and values alike; objects without a modulus stay without.
TEST_F(HostileAnswers, PaddedModulusIsTheRealOneBehindZeroBytes) {
    module.SetHostile(TM_HOSTILE_PADDED_MODULUS);
    // The modulus is a big-endian number, so zero bytes in front widen it without changing its
    // value.
    Bytes expected(TM_HOSTILE_MODULUS_PADDING, 0);
    expected.insert(expected.end(), objects.modulus.begin(), objects.modulus.end());
    for (const CK_OBJECT_HANDLE key : {objects.publicKey, objects.privateKey}) {
        CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
        ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, key, &modulus, 1));
        // This stops the test on a wrong length, before the buffer for the second call is sized
        // from it.
        ASSERT_EQ(expected.size(), modulus.ulValueLen);
        Bytes value(modulus.ulValueLen);
        modulus.pValue = value.data();
        ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, key, &modulus, 1));
        EXPECT_EQ(expected, value);
    }
    CK_ATTRIBUTE none{CKA_MODULUS, nullptr, 0};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, objects.certificate, &none, 1));
}

// An older module's answer for an attribute it does not know, on the class chosen only: that one
// unavailable, the others of the same template read, size queries and values alike.
TEST_F(HostileAnswers, UnknownAttributeIsMissingAloneOnItsClass) {
    module.AddUnknownAttribute(CKA_PUBLIC_EXPONENT, CKO_PRIVATE_KEY);
    // Reads the ID and the exponent in one template and returns the call's code with the
    // exponent's length. Without values the pointers are null, which makes it a size query in
    // which the 16 given as length does not count. The ID must come out as one byte in both modes,
    // whatever happens to its neighbour.
    const auto read = [&](CK_OBJECT_HANDLE key, bool values) {
        Bytes id(16), exponent(16);
        CK_ATTRIBUTE attributes[] = {{CKA_ID, values ? id.data() : nullptr, id.size()},
                                     {CKA_PUBLIC_EXPONENT, values ? exponent.data() : nullptr, exponent.size()}};
        const CK_RV rv = f->C_GetAttributeValue(session, key, attributes, 2);
        EXPECT_EQ(1u, attributes[0].ulValueLen);
        if (values) {
            EXPECT_EQ(0x01, id[0]);
        }
        return std::pair{rv, attributes[1].ulValueLen};
    };
    for (const bool values : {false, true}) {
        EXPECT_EQ(std::pair(CKR_ATTRIBUTE_TYPE_INVALID, CK_UNAVAILABLE_INFORMATION), read(objects.privateKey, values));
        // The public key is of another class and keeps its exponent, whose 3 bytes are the size of
        // the common 65537 (01 00 01).
        EXPECT_EQ(std::pair(CKR_OK, CK_ULONG(3)), read(objects.publicKey, values));
    }
    module.ClearUnknownAttributes();
    // The private key answers again after clearing, so the attribute was hidden and not removed
    // from the object.
    EXPECT_EQ(std::pair(CKR_OK, CK_ULONG(3)), read(objects.privateKey, true));
    // Any class, and TM_Reset forgets it.
    module.AddUnknownAttribute(CKA_ID);
    CK_ATTRIBUTE id{CKA_ID, nullptr, 0};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, objects.certificate, &id, 1));
    module.Reset();
    // The failed query left a marker in the length field, but with a null pointer that field is
    // not read, so the same attribute can be used again. The session and the object handle also
    // outlive the reset.
    EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(session, objects.certificate, &id, 1));
}

TEST_F(HostileAnswers, LyingLengthsClaimMoreThanWasWritten) {
    module.SetHostile(TM_HOSTILE_LYING_LENGTHS);
    CK_OBJECT_CLASS objectClass = 0;
    // The fill byte 0xEE shows afterwards how far the module wrote: bytes 0 to 4 hold "Notes" and
    // byte 5 must still be 0xEE.
    Bytes label(64, 0xEE);
    Bytes modulus(64);
    // The template covers four situations in one call: a fixed-size value, a text, a size query
    // and an attribute the data object lacks. The missing modulus alone is the reason for the
    // error code.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, label.data(), label.size()},
                                 {CKA_VALUE, nullptr, 0},
                                 {CKA_MODULUS, modulus.data(), modulus.size()}};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(session, data, attributes, 4));
    EXPECT_EQ(static_cast<CK_OBJECT_CLASS>(CKO_DATA), objectClass);
    EXPECT_EQ(sizeof objectClass + TM_HOSTILE_LENGTH_LIE, attributes[0].ulValueLen);
    EXPECT_EQ(5 + TM_HOSTILE_LENGTH_LIE, attributes[1].ulValueLen);
    EXPECT_EQ("Notes", std::string(label.begin(), label.begin() + 5));
    EXPECT_EQ(0xEE, label[5]);                                      // only the real value was written
    EXPECT_EQ(3u, attributes[2].ulValueLen);                        // size queries stay truthful
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attributes[3].ulValueLen);  // nothing written, nothing claimed

    // Without the missing attribute the call succeeds, which shows that the false length also
    // comes with CKR_OK and cannot be told by the return code.
    CK_ATTRIBUTE one{CKA_LABEL, label.data(), label.size()};
    EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(session, data, &one, 1));
    EXPECT_EQ(5 + TM_HOSTILE_LENGTH_LIE, one.ulValueLen);
}

TEST_F(HostileAnswers, GrowingValuesOutgrowTheSizeQueried) {
    module.SetHostile(TM_HOSTILE_GROWING_VALUES);
    CK_ATTRIBUTE sizes[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    // The size query answers with the present sizes, 5 for "Notes" and 3 for the data, as though
    // nothing were going to change.
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, data, sizes, 2));
    ASSERT_EQ(5u, sizes[0].ulValueLen);
    ASSERT_EQ(3u, sizes[1].ulValueLen);

    CK_OBJECT_CLASS objectClass = 0;
    // The label buffer has exactly the size just queried and so fails, while the value buffer has
    // room for the growth and so succeeds. The difference shows that the growth is what decides.
    Bytes label(sizes[0].ulValueLen, 0xEE);
    Bytes value(sizes[1].ulValueLen + TM_HOSTILE_GROWTH);
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, label.data(), label.size()},
                                 {CKA_VALUE, value.data(), value.size()}};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetAttributeValue(session, data, attributes, 3));
    EXPECT_EQ(static_cast<CK_OBJECT_CLASS>(CKO_DATA), objectClass);  // fixed sizes do not grow
    EXPECT_EQ(sizeof objectClass, attributes[0].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attributes[1].ulValueLen);
    // The label is refused before anything is copied, so the buffer keeps its fill bytes and holds
    // no partial text.
    EXPECT_EQ(Bytes(5, 0xEE), label);
    EXPECT_EQ(3u, attributes[2].ulValueLen);  // room for the growth: the real value
    EXPECT_EQ((Bytes{1, 2, 3}), Bytes(value.begin(), value.begin() + 3));
}

// A card that signs wrongly: the signature differs from SoftHSM's in its last bit only, and the
// signing call and its SignInit (mechanism and key) are journaled.
TEST_F(HostileAnswers, WrongSignatureFlipsTheLastBit) {
    Bytes right = Sign();
    // The genuine signature above has left its own entries; without clearing them the counts of
    // one below would be two.
    module.ClearJournal();
    module.SetHostile(TM_HOSTILE_WRONG_SIGNATURE);
    const Bytes wrong = Sign();
    ASSERT_EQ(right.size(), wrong.size());
    // The same flip applied to the genuine signature must give the hostile one, which proves that
    // no other bit differs.
    right.back() ^= 0x01;
    EXPECT_EQ(right, wrong);
    const std::vector<TmCall> init = module.Calls("C_SignInit");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(CKM_SHA256_RSA_PKCS, init[0].mechanism);
    EXPECT_EQ(objects.privateKey, init[0].object);
    EXPECT_EQ(1u, module.Calls("C_Sign").size());
}

// A hidden mechanism is left out of the list and its count, and only from there.
TEST_F(HostileAnswers, HiddenMechanismIsLeftOutOfTheList) {
    // Asks for the count first and then for the list, and checks that both calls agree. A
    // mechanism dropped from just one of the two answers would be noticed here.
    const auto list = [&] {
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, f->C_GetMechanismList(slot, nullptr, &count));
        std::vector<CK_MECHANISM_TYPE> types(count);
        EXPECT_EQ(CKR_OK, f->C_GetMechanismList(slot, types.data(), &count));
        EXPECT_EQ(types.size(), count);
        return types;
    };
    std::vector<CK_MECHANISM_TYPE> all = list();
    module.HideMechanism(CKM_SHA256_RSA_PKCS);
    const std::vector<CK_MECHANISM_TYPE> shown = list();
    // Removing the entry from the full list gives the expected one, so the comparison also covers
    // the order of the remaining mechanisms. The hidden type has to be in the full list for this
    // to work.
    all.erase(std::find(all.begin(), all.end(), CKM_SHA256_RSA_PKCS));
    EXPECT_EQ(all, shown);
    CK_MECHANISM_INFO info{};
    // Asking for the mechanism by its type still succeeds, so a caller that does not consult the
    // list can go on using it.
    EXPECT_EQ(CKR_OK, f->C_GetMechanismInfo(slot, CKM_SHA256_RSA_PKCS, &info));
}

// A card that gives a signature of the wrong length: one byte short, alone or flipped as well.
TEST_F(HostileAnswers, ShortSignatureLosesItsLastByte) {
    Bytes right = Sign();
    module.SetHostile(TM_HOSTILE_SHORT_SIGNATURE);
    right.pop_back();
    EXPECT_EQ(right, Sign());
    module.SetHostile(TM_HOSTILE_SHORT_SIGNATURE | TM_HOSTILE_WRONG_SIGNATURE);
    // With both switches on, the flip falls on the last byte that is left. For a 256-byte
    // signature that is byte 255; had the flip come before the cut, it would have vanished with
    // byte 256 and the result would equal the merely short one.
    right.back() ^= 0x01;
    EXPECT_EQ(right, Sign());
}

// Adds list helpers for the tests of ECDSA with the hash computed by the module. It takes over the
// session and login, and the tests switch the feature on themselves, since the first check needs
// it off.
class EcdsaHashing : public HostileAnswers {
protected:
    std::vector<CK_MECHANISM_TYPE> Mechanisms() {
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, f->C_GetMechanismList(slot, nullptr, &count));
        std::vector<CK_MECHANISM_TYPE> types(count);
        EXPECT_EQ(CKR_OK, f->C_GetMechanismList(slot, types.data(), &count));
        types.resize(count);
        return types;
    }
    static bool Holds(const std::vector<CK_MECHANISM_TYPE>& list, CK_MECHANISM_TYPE type) {
        return std::find(list.begin(), list.end(), type) != list.end();
    }
};

// Off, SoftHSM's own list and refusal; on, the three mechanisms with CKM_ECDSA's info, one of them
// hidden on request.
TEST_F(EcdsaHashing, MechanismsAreOfferedWithEcdsasInfo) {
    const CK_MECHANISM_TYPE hashing[] = {CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512};
    const std::vector<CK_MECHANISM_TYPE> own = Mechanisms();
    ASSERT_TRUE(Holds(own, CKM_ECDSA));
    // The mechanisms must be absent while the feature is off, or finding them later would prove
    // nothing about the switch.
    for (CK_MECHANISM_TYPE type : hashing) {
        EXPECT_FALSE(Holds(own, type)) << type;
    }
    module.SetEcdsaHashing(true);
    std::vector<CK_MECHANISM_TYPE> offered = Mechanisms();
    CK_MECHANISM_INFO ecdsa{};
    ASSERT_EQ(CKR_OK, f->C_GetMechanismInfo(slot, CKM_ECDSA, &ecdsa));
    for (CK_MECHANISM_TYPE type : hashing) {
        EXPECT_TRUE(Holds(offered, type)) << type;
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CKR_OK, f->C_GetMechanismInfo(slot, type, &info)) << type;
        EXPECT_EQ(ecdsa.flags, info.flags);
        EXPECT_EQ(ecdsa.ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(ecdsa.ulMaxKeySize, info.ulMaxKeySize);
    }
    // Comparing the infos alone would also pass if all the flags were zero, so the sign flag is
    // checked by itself.
    EXPECT_NE(0u, ecdsa.flags & CKF_SIGN);
    module.HideMechanism(CKM_ECDSA_SHA384);
    offered.erase(std::find(offered.begin(), offered.end(), CKM_ECDSA_SHA384));
    EXPECT_EQ(offered, Mechanisms());
}

// Each curve's signature with its hash: SoftHSM's r||s over the hash, verified by OpenSSL; the
// journal keeps the mechanism asked for. Off, SoftHSM refuses the mechanism.
TEST_F(EcdsaHashing, SignsTheHashOfTheData) {
    // Pairs a curve with its hashing mechanism and with the OpenSSL function that returns the same
    // hash, for the independent check further down.
    struct Case {
        const char* curve;
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* (*hash)();
    };
    const Case cases[] = {{"P-256", CKM_ECDSA_SHA256, EVP_sha256},
                          {"P-384", CKM_ECDSA_SHA384, EVP_sha384},
                          {"P-521", CKM_ECDSA_SHA512, EVP_sha512}};
    CK_BYTE data[] = {'t', 'o', ' ', 'b', 'e', ' ', 's', 'i', 'g', 'n', 'e', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        // The test makes the key itself and keeps it, so OpenSSL can verify with it without
        // reading anything back from the token. The holder type is the one used for RSA keys, but
        // here it holds an EC key.
        const tavro::test::RsaKey key = tavro::test::GenerateEcKey(c.curve);
        tavro::test::NewKeyPair wanted;
        wanted.label = c.curve;
        wanted.key = key.get();
        const tavro::test::CreatedObjects pair = tavro::test::TokenContent(f, slot, kUserPin).AddKeyPair(wanted);
        CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
        module.SetEcdsaHashing(false);
        EXPECT_EQ(CKR_MECHANISM_INVALID, f->C_SignInit(session, &mechanism, pair.privateKey));
        module.SetEcdsaHashing(true);
        // Clears the refused C_SignInit from the journal, so that exactly one entry is left to
        // check at the end.
        module.ClearJournal();
        ASSERT_EQ(CKR_OK, f->C_SignInit(session, &mechanism, pair.privateKey));
        CK_ULONG length = 0;
        // A null signature buffer asks for the size and leaves the signing operation active, so
        // the second C_Sign continues it without a new C_SignInit.
        ASSERT_EQ(CKR_OK, f->C_Sign(session, data, sizeof data, nullptr, &length));
        Bytes raw(length);
        ASSERT_EQ(CKR_OK, f->C_Sign(session, data, sizeof data, raw.data(), &length));
        raw.resize(length);
        // Each half takes the curve's bits rounded up to whole bytes: P-256 gives 32, P-384 gives
        // 48, and P-521 gives (521 + 7) / 8 = 66, hence a signature of 132 bytes.
        const size_t half = size_t(EVP_PKEY_get_bits(key.get()) + 7) / 8;
        ASSERT_EQ(2 * half, raw.size());
        ECDSA_SIG* signature = ECDSA_SIG_new();
        // The token gives r and s as plain numbers side by side, while OpenSSL verifies a DER
        // structure, so they are split and encoded again. The structure takes ownership of both
        // numbers, and freeing it frees them too.
        ECDSA_SIG_set0(signature, BN_bin2bn(raw.data(), int(half), nullptr),
                       BN_bin2bn(raw.data() + half, int(half), nullptr));
        unsigned char* der = nullptr;
        // Starting from a null pointer makes OpenSSL allocate the output, which is why it is
        // released with OPENSSL_free below.
        const int derLength = i2d_ECDSA_SIG(signature, &der);
        ECDSA_SIG_free(signature);
        EVP_MD_CTX* verify = EVP_MD_CTX_new();
        EXPECT_EQ(1, EVP_DigestVerifyInit(verify, nullptr, c.hash(), nullptr, key.get()));
        // OpenSSL receives the data and hashes it itself, so this succeeds only if the module
        // signed the matching hash of the same data.
        EXPECT_EQ(1, EVP_DigestVerify(verify, der, size_t(derLength), data, sizeof data));
        EVP_MD_CTX_free(verify);
        OPENSSL_free(der);
        const std::vector<TmCall> init = module.Calls("C_SignInit");
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(c.mechanism, init[0].mechanism);
        // The signing has ended: the session takes a plain CKM_ECDSA signature again.
        CK_MECHANISM plain{CKM_ECDSA, nullptr, 0};
        EXPECT_EQ(CKR_OK, f->C_SignInit(session, &plain, pair.privateKey));
        Bytes scratch(2 * half);
        length = CK_ULONG(scratch.size());
        CK_BYTE hash[20] = {};
        // Completing the plain signature ends the operation, so the next curve starts with an idle
        // session. The 20 zero bytes stand in for a hash, and the result is not verified.
        EXPECT_EQ(CKR_OK, f->C_Sign(session, hash, sizeof hash, scratch.data(), &length));
    }
}

TEST_F(HostileAnswers, TokenStringsAreNotUtf8) {
    // Taken before the switch is on, as the reference for the serial number.
    const CK_TOKEN_INFO before = TokenInfo(slot);
    module.SetHostile(TM_HOSTILE_TOKEN_STRINGS);
    const CK_TOKEN_INFO info = TokenInfo(slot);
    // Looks for a byte outside ASCII across the whole width, because these fields are padded with
    // blanks and have no terminating null.
    auto hasInvalidByte = [](const unsigned char* field, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            if (field[i] >= 0x80) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(hasInvalidByte(info.label, sizeof info.label));
    EXPECT_TRUE(hasInvalidByte(info.manufacturerID, sizeof info.manufacturerID));
    EXPECT_TRUE(hasInvalidByte(info.model, sizeof info.model));
    // The serial number must stay the same byte for byte; it is compared over its full width for
    // the same reason.
    EXPECT_EQ(0, std::memcmp(before.serialNumber, info.serialNumber, sizeof info.serialNumber));
}

// Counts need neither objects nor a login, so this fixture starts from the plain token one.
class HostileCounts : public OneTokenTest {};

// A list call as a function of its list (NULL: a size query) and count.
struct ListCall {
    const char* name;
    std::function<CK_RV(CK_FUNCTION_LIST_PTR, CK_SLOT_ID, CK_ULONG*, CK_ULONG*)> call;
};

TEST_F(HostileCounts, SizeQueriesGetAHugeCountListsTheRealOnes) {
    // Slot numbers and mechanism types are both CK_ULONG, so one signature serves both calls. The
    // slot list has no use for a slot and leaves that parameter unnamed.
    const std::vector<ListCall> calls = {
        {"C_GetSlotList", [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID, CK_ULONG* list, CK_ULONG* count) {
             return f->C_GetSlotList(CK_TRUE, list, count);
         }},
        {"C_GetMechanismList", [](CK_FUNCTION_LIST_PTR f, CK_SLOT_ID s, CK_ULONG* list, CK_ULONG* count) {
             return f->C_GetMechanismList(s, list, count);
         }},
    };
    for (const ListCall& c : calls) {
        // The previous round left the switch on, so it is turned off before the real list is taken
        // as the reference.
        module.SetHostile(0);
        CK_ULONG count = 0;
        ASSERT_EQ(CKR_OK, c.call(f, slot, nullptr, &count)) << c.name;
        std::vector<CK_ULONG> real(count);
        ASSERT_EQ(CKR_OK, c.call(f, slot, real.data(), &count)) << c.name;

        module.SetHostile(TM_HOSTILE_HUGE_COUNTS);
        EXPECT_EQ(CKR_OK, c.call(f, slot, nullptr, &count)) << c.name;
        EXPECT_EQ(TM_HOSTILE_HUGE_COUNT, count) << c.name;
        std::vector<CK_ULONG> listed(real.size());
        // The size query has left the huge number in the count. It must be set to the buffer's
        // real capacity, or the call would be told of room that does not exist.
        count = listed.size();
        EXPECT_EQ(CKR_OK, c.call(f, slot, listed.data(), &count)) << c.name;
        EXPECT_EQ(real, listed) << c.name;
        // Even with the switch on, a null count is refused and nothing is written through it.
        EXPECT_EQ(CKR_ARGUMENTS_BAD, c.call(f, slot, nullptr, nullptr)) << c.name;
    }
}

}  // namespace
}  // namespace tlxtest::tests
