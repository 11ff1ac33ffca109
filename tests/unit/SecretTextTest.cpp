/*
 * Checks that secrets held as text or bytes are overwritten in place and leave nothing readable in
 * memory given back to the heap. The first tests look straight at the character buffer and at what
 * a move leaves behind. The later ones pass closures to ExpectNoneLeft, which runs them one at a
 * time under a FreedSecretWatch and expects no finds. Typed() builds the text from the same
 * constant the watch looks for, so the two must stay in step.
 */
#include "token/SecretText.h"
#include "token/SecureBytes.h"

#include "certificate_files.h"
#include "freed_secret_watch.h"
#include "token/CryptoProviders.h"
#include "token/ImportFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace {

using namespace tavro::test;

TEST(SecretText, OverwritesTheCharactersWhereTheyAre)
{
    // Five bytes but four characters. The literal is split before "4" because the hex escape would
    // otherwise take that digit in.
    wxString pin = wxString::FromUTF8("12\xC3\xA9" "4");
    // The address is taken before the overwrite and read through afterwards. That is valid only
    // while the string keeps its buffer, so the comparison below is an ASSERT that stops the test
    // before the loop.
    const wchar_t* stored = pin.wc_str();
    OverwriteText(pin);
    ASSERT_EQ(pin.wc_str(), stored) << "the text moved instead of being overwritten";
    // The length stays at 4: the characters become NULs, the string is not cleared.
    ASSERT_EQ(pin.length(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(stored[i], L'\0') << "character " << i;
}

TEST(SecretText, CopyTakenBeforeIsNotTheBufferOverwritten)
{
    // Copies share their characters until one is written to: the overwrite must not change a copy
    // the caller still holds (it would be wiped under its owner's feet).
    wxString pin = "2468";
    const wxString copy = pin;
    OverwriteText(pin);
    EXPECT_EQ(copy, "2468");
}

TEST(SecretText, KeepsTheTextUntilItGoes)
{
    SecretText secret(wxString("1357"));
    EXPECT_EQ(secret.Get(), "1357");
    SecureBytes bytes(secret.Get());
    EXPECT_EQ(bytes.size(), 4u);
    SecretText moved(std::move(secret));
    EXPECT_EQ(moved.Get(), "1357");
    // Reading the moved-from object is intended here: being empty after a move is part of what
    // SecretText must keep to.
    EXPECT_TRUE(secret.empty());
}

} // namespace

namespace {

// Long enough that every copy lives on the heap; one letter outside ASCII.
constexpr const char* kSecret = "Zq7-w\xC3\xA9rd-P4ss-9xK2";

// The secret as a field or a prompt hands it over.
wxString Typed()
{
    return wxString::FromUTF8(kSecret);
}

// One way of using the secret. Whatever holds it should be created and destroyed inside run, since
// the watch is asked as soon as run returns.
struct Use {
    const char* name;
    std::function<void()> run;
};

// Every case runs under a watch of its own: no block released meanwhile may hold the secret.
class SecretsInReleasedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running.
        if (!FreedSecretWatch::Available())
            GTEST_SKIP() << "released memory cannot be watched under the sanitizers' allocator";
    }

    static void ExpectNoneLeft(const std::vector<Use>& uses)
    {
        for (const Use& use : uses) {
            FreedSecretWatch watch(kSecret);
            use.run();
            // By now the closure's locals are destroyed, so the blocks they released have been
            // seen by the watch, which is itself still alive.
            EXPECT_EQ(watch.Found(), 0u) << use.name;
        }
    }
};

TEST_F(SecretsInReleasedMemory, SecretTextIsHandedOverWithoutCopies)
{
    ExpectNoneLeft({
        {"taken from a field and dropped", [] { SecretText secret(Typed()); }},
        {"moved into a new one",
         [] {
             SecretText secret(Typed());
             const SecretText moved(std::move(secret));
             EXPECT_TRUE(secret.empty());
             EXPECT_STREQ(moved.Get().utf8_str(), kSecret);
         }},
        {"moved over one that held a secret",
         [] {
             SecretText target(Typed());
             SecretText source(Typed());
             // Two secrets are involved: the one the target already held is dropped by this
             // assignment and must not survive in its old block either.
             target = std::move(source);
             EXPECT_TRUE(source.empty());
             EXPECT_STREQ(target.Get().utf8_str(), kSecret);
         }},
        {"handed on through an optional, as the prompts do",
         [] {
             std::optional<SecretText> typed = SecretText(Typed());
             SecretText current;
             // The optional stays engaged around an emptied SecretText, so the next line assigns
             // over that object instead of making a first one.
             current = std::move(*typed);
             typed = SecretText(Typed());
         }},
    });
}

TEST_F(SecretsInReleasedMemory, SecureBytesLeaveNoCopies)
{
    ExpectNoneLeft({
        {"made from a text",
         [] {
             const SecretText text(Typed());
             SecureBytes bytes(text.Get());
             // The size counts UTF-8 bytes without a terminator: 19 here, although the text has 18
             // characters.
             EXPECT_EQ(bytes.size(), std::strlen(kSecret));
         }},
        {"moved into new ones and over others",
         [] {
             const SecretText text(Typed());
             SecureBytes bytes(text.Get());
             SecureBytes moved(std::move(bytes));
             SecureBytes target(text.Get());
             target = std::move(moved);
             EXPECT_EQ(target.size(), std::strlen(kSecret));
         }},
    });
}

TEST_F(SecretsInReleasedMemory, Pkcs12PasswordLeavesNoCopies)
{
    LoadCryptoProviders();
    const Key key = RsaKeyOf(1024);
    const Certificate certificate = IssueCertificate(*key, {{"CN", "Holder"}});
    // The file is built before any watch starts, so the plain std::string copy of the password
    // made here is not counted.
    const Bytes file = Pkcs12File({key.get(), certificate.get(), {}, std::string(kSecret), std::nullopt});
    // A new BIO for each case, because reading uses up a memory BIO. It refers to the bytes of
    // file without copying them, so file must outlive it.
    const auto open = [&file] { return BioPtr(BIO_new_mem_buf(file.data(), int(file.size()))); };
    // Held outside the watched closures, so that what a watch finds can only come from copies made
    // while checking or reading.
    const SecretText password(Typed());
    ExpectNoneLeft({
        {"password check", [&] { EXPECT_EQ(CheckFilePassword(open().get(), password.Get()), PasswordCheck::Opens); }},
        {"file read",
         [&] { EXPECT_EQ(ReadImportFile(open().get(), password.Get()).status, ImportFileContent::Read); }},
    });
}

} // namespace
