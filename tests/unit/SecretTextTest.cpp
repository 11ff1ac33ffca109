#include "token/SecretText.h"
#include "token/SecureBytes.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretText, OverwritesTheCharactersWhereTheyAre)
{
    wxString pin = wxString::FromUTF8("12\xC3\xA9" "4");
    const wchar_t* stored = pin.wc_str();
    OverwriteText(pin);
    ASSERT_EQ(pin.wc_str(), stored) << "the text moved instead of being overwritten";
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
    EXPECT_TRUE(secret.empty());
}

} // namespace
