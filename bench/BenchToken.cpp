/*
 * Fills a token with numbered certificates and their key pairs through the module's function list,
 * and writes a PKCS#12 file holding one further certificate and key.
 */
#include "BenchToken.h"

#include "certificate_files.h"
#include "test_module.h"
#include "token_content.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

void FillBenchToken(const tavro::test::TestModule& module, const std::string& serial, const std::string& userPin,
                    size_t pairs, const char* curve)
{
    const auto slot = tavro::test::TokenContent::FindSlot(module.Functions(), serial);
    if (!slot)
        throw std::runtime_error("the bench token is in no slot");
    const tavro::test::TokenContent content(module.Functions(), *slot, userPin);
    for (size_t i = 0; i < pairs; ++i) {
        tavro::test::NewCertificate wanted;
        char name[32];
        std::snprintf(name, sizeof name, "Holder %02zu", i + 1);
        wanted.commonName = name;
        wanted.label = name;
        // The last two bytes are the index, high byte first, so i = 300 ends in 01 2C; identifiers
        // stay distinct up to 65,536 pairs.
        wanted.id = tavro::test::Bytes{0x4B, 0x52, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        wanted.bits = kBenchBits;
        const tavro::test::RsaKey key = curve ? tavro::test::GenerateEcKey(curve) : nullptr;
        // Only borrowed: `key` keeps ownership until the end of this turn of the loop, so it must
        // stay declared outside the AddCertificate call. Without a curve the pointer is null and
        // `bits` gives the RSA size.
        wanted.key = key.get();
        content.AddCertificate(wanted);
    }
}

std::filesystem::path WriteBenchPkcs12(const std::filesystem::path& folder, const std::string& password)
{
    using namespace tavro::test;
    const Key key = RsaKeyOf(kBenchBits);
    const Certificate certificate = IssueCertificate(*key, {{"CN", "Imported Holder"}});
    const std::filesystem::path path = folder / "imported.p12";
    WriteFileBytes(path, Pkcs12File({key.get(), certificate.get(), {}, password, std::string("Imported Holder")}));
    return path;
}
