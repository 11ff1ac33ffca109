#include "token/PemText.h"

#include "token/KeyTypes.h"
#include "token/OpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <climits>

namespace {

using ParamBuilderPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

std::string TextOf(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO goes.
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

// The number the hex digits spell; null when there are none or anything else is there.
BignumPtr NumberOf(const std::string& hex)
{
    // BN_hex2bn stops at the first character that is not a hex digit: "01 00 01" would be read as
    // 1 without this check.
    if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return nullptr;
    BIGNUM* number = nullptr;
    // A null `number` makes the call allocate one; on failure it stays null and so does the
    // result.
    BN_hex2bn(&number, hex.c_str());
    return BignumPtr(number);
}

// The public key of `algorithm` ("RSA", "EC", "ED25519"...) that the parameters make.
EvpPkeyPtr KeyFromParams(const char* algorithm, const ParamBuilderPtr& builder)
{
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return EvpPkeyPtr(key);
}

EvpPkeyPtr RsaPublicKey(const BIGNUM* modulus, const BIGNUM* exponent)
{
    const ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent))
        return nullptr;
    return KeyFromParams("RSA", builder);
}

// Curves whose public key is its own algorithm's raw key rather than an EC point.
bool HasRawPublicKey(int nid)
{
    return nid == NID_ED25519 || nid == NID_ED448 || nid == NID_X25519 || nid == NID_X448;
}

// An EC key on the named curve, or the Edwards or Montgomery key of that raw public key; OpenSSL
// refuses a point that is not on the curve.
EvpPkeyPtr CurvePublicKey(int nid, const Bytes& point)
{
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!name || point.empty() || !builder)
        return nullptr;
    const bool raw = HasRawPublicKey(nid);
    if (!raw && !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0))
        return nullptr;
    if (!OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    return KeyFromParams(raw ? name : "EC", builder);
}

std::string PublicKeyPem(const EvpPkeyPtr& key)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) <= 0)
        return {};
    return TextOf(bio.get());
}

} // namespace

std::string CertificatePem(const unsigned char* der, size_t length)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // PEM_write_bio takes a long, which has 32 bits on Windows; the INT_MAX limit keeps the
    // conversion exact.
    if (!der || length == 0 || length > size_t(INT_MAX) || !bio ||
        PEM_write_bio(bio.get(), PEM_STRING_X509, "", der, long(length)) <= 0)
        return {};
    return TextOf(bio.get());
}

std::string RsaPublicKeyPem(const std::string& modulusHex, const std::string& exponentHex)
{
    const BignumPtr modulus = NumberOf(modulusHex);
    const BignumPtr exponent = NumberOf(exponentHex);
    if (!modulus || !exponent)
        return {};
    return PublicKeyPem(RsaPublicKey(modulus.get(), exponent.get()));
}

std::string CurvePublicKeyPem(const Bytes& ecParams, const Bytes& point)
{
    const std::optional<EcCurve> curve = CurveOfParams(ecParams);
    return curve ? PublicKeyPem(CurvePublicKey(curve->nid, point)) : std::string();
}
