/*
 * Checks the PEM text made for certificates and RSA public keys by reading it back with OpenSSL
 * and comparing the result with the source. Each text first passes through ExpectPemLines, because
 * a successful read alone doesn't prove the line layout. Input that can't be turned into PEM has
 * to give an empty string.
 */
#include "token/PemText.h"

#include "self_signed.h"
#include "token/HexString.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads the string's memory without copying it, so `text` must outlive the returned
// pointer.
BioPtr Reading(const std::string& text)
{
    return BioPtr(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
}

// Every line of a PEM text: the two marker lines around base64 lines of at most 64 characters.
void ExpectPemLines(const std::string& text, const std::string& label)
{
    // On failure this leaves the helper alone; the calling test goes on.
    ASSERT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "-----BEGIN " + label + "-----");
    std::string last;
    // The check runs one line behind: `last` is tested when its successor arrives, so the final
    // line is left for the END comparison.
    while (std::getline(lines, line)) {
        if (!last.empty()) {
            EXPECT_LE(last.size(), 64u);
            EXPECT_EQ(last.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos)
                << last;
        }
        last = line;
    }
    EXPECT_EQ(last, "-----END " + label + "-----");
    // getline drops line ends, so the closing one is checked on the text itself.
    EXPECT_EQ(text.back(), '\n');
}

TEST(PemText, CertificateReadsBackAsItsDer)
{
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const tavro::test::Bytes der = tavro::test::MakeSelfSignedCertificate(*key, "Alice").der;

    const std::string pem = CertificatePem(der.data(), der.size());
    ExpectPemLines(pem, "CERTIFICATE");
    const std::unique_ptr<X509, decltype(&X509_free)> read(
        PEM_read_bio_X509(Reading(pem).get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_NE(read, nullptr);
    // Being null, it makes i2d_X509 allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(read.get(), &encoded);
    auto release = [](unsigned char* bytes) { OPENSSL_free(bytes); };
    const std::unique_ptr<unsigned char, decltype(release)> owned(encoded, release);
    EXPECT_EQ(tavro::test::Bytes(encoded, encoded + length), der);

    EXPECT_EQ(CertificatePem(der.data(), 0), "");
    EXPECT_EQ(CertificatePem(nullptr, 4), "");
}

TEST(PemText, PublicKeyIsTheKeyOfTheNumbers)
{
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const tavro::test::RsaKeyParts parts = tavro::test::PartsOf(*key);
    const wxString modulus = HexString(parts.modulus.data(), parts.modulus.size());
    const wxString exponent = HexString(parts.publicExponent.data(), parts.publicExponent.size());

    // Upper and lower case digits must give the same key.
    for (const std::string& modulusHex : {modulus.ToStdString(), modulus.Lower().ToStdString()}) {
        const std::string pem = RsaPublicKeyPem(modulusHex, exponent.ToStdString());
        ExpectPemLines(pem, "PUBLIC KEY");
        const tavro::test::RsaKey read(PEM_read_bio_PUBKEY(Reading(pem).get(), nullptr, nullptr, nullptr));
        ASSERT_NE(read, nullptr);
        // EVP_PKEY_eq returns negative values for errors, so only 1 means equal.
        EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
    }
}

TEST(PemText, NoKeyWithoutBothNumbersInHex)
{
    // Covers a missing number, a letter beyond F, a sign and blanks between bytes.
    const struct {
        const char* modulus;
        const char* exponent;
    } cases[] = {{"", "010001"}, {"C35A0B", ""}, {"C35G0B", "010001"}, {"-C35A0B", "010001"}, {"C35A0B", "01 00 01"}};
    for (const auto& c : cases)
        EXPECT_EQ(RsaPublicKeyPem(c.modulus, c.exponent), "") << c.modulus << " / " << c.exponent;
}

} // namespace
