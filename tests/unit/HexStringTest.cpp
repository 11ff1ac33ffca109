/*
 * Checks the text HexString makes of a byte buffer, over all 256 byte values and for missing
 * input.
 */
#include "token/HexString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HexString, EachByteAsTwoUpperCaseDigitsFirstByteFirst)
{
    const unsigned char key[] = {0xC3, 0x5A, 0x0B, 0x00, 0x01};
    EXPECT_EQ(HexString(key, sizeof key), "C35A0B0001");

    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    const wxString hex = HexString(all.data(), all.size());
    ASSERT_EQ(hex.length(), 512u);
    // Byte i fills characters 2i and 2i + 1, so 171 is expected as "AB" at position 342.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(hex.Mid(2 * i, 2), wxString::Format("%02X", i));
}

TEST(HexString, NoBytesGiveNoText)
{
    const unsigned char byte = 0xAB;
    EXPECT_EQ(HexString(nullptr, 0), "");
    // A null pointer gives no text even with a length of 4.
    EXPECT_EQ(HexString(nullptr, 4), "");
    EXPECT_EQ(HexString(&byte, 0), "");
}

} // namespace
