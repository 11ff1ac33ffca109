/*
 * Finds the key derivation counts in a PKCS#12 file and holds them against kMaxPkcs12Iterations.
 * OpenCountsWithinBound reads those that need no password; SealedCountsWithinBound decrypts the
 * encrypted containers and applies the same key check to the bags inside. That decryption derives
 * a key with the container's own count, so the open check has to pass first. Both go through
 * KeysWithinBound to EncryptionWithinBound, which picks the count out of the algorithm's
 * parameters. Parameters and containers that do not decode pass here.
 */
#include "token/Pkcs12Iterations.h"

#include "token/OpenSsl.h"

#include <openssl/x509.h>

#include <memory>

namespace {

// Frees the bags along with the stack, since the unpack functions hand over both.
inline void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

inline void FreeContainers(STACK_OF(PKCS7) * containers)
{
    sk_PKCS7_pop_free(containers, PKCS7_free);
}

using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslDeleter<STACK_OF(PKCS12_SAFEBAG), FreeSafeBags>>;
using ContainersPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslDeleter<STACK_OF(PKCS7), FreeContainers>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, OpenSslDeleter<PBEPARAM, PBEPARAM_free>>;
using Pbes2ParamPtr = std::unique_ptr<PBE2PARAM, OpenSslDeleter<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, OpenSslDeleter<PBKDF2PARAM, PBKDF2PARAM_free>>;
using ScryptParamPtr = std::unique_ptr<SCRYPT_PARAMS, OpenSslDeleter<SCRYPT_PARAMS, SCRYPT_PARAMS_free>>;

// Parameters of type T, or null when they do not decode as such.
template <typename T>
T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameters)
{
    // The cast is unchecked, so `item` must describe T. The result is a new object that the caller
    // owns.
    return static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameters));
}

// An absent count means one iteration; one too long for 64 bits is beyond any bound.
bool CountWithinBound(const ASN1_INTEGER* count)
{
    int64_t value = 0;
    // The bound itself is allowed: 10,000,000 passes and 10,000,001 does not.
    return !count || (ASN1_INTEGER_get_int64(&value, count) == 1 && value <= kMaxPkcs12Iterations);
}

bool ScryptWithinBound(const SCRYPT_PARAMS& parameters)
{
    uint64_t cost = 0, blockSize = 0, parallelism = 0;
    // A negative number, or one too long for 64 bits, fails to convert and is refused.
    if (ASN1_INTEGER_get_uint64(&cost, parameters.costParameter) != 1 ||
        ASN1_INTEGER_get_uint64(&blockSize, parameters.blockSize) != 1 ||
        ASN1_INTEGER_get_uint64(&parallelism, parameters.parallelizationParameter) != 1)
        return false;
    // Zero values are refused by the derivation itself.
    if (cost == 0 || blockSize == 0 || parallelism == 0)
        return true;
    const uint64_t bound = kMaxPkcs12Iterations;
    // Dividing the bound avoids a product that could overflow. Cost 16384, block size 8 and
    // parallelism 1 pass, as 16384 is below 10,000,000 / 8 = 1,250,000; cost 2,097,152 with the
    // same two does not. The second test keeps blockSize * parallelism within the bound before the
    // third multiplies them.
    return blockSize <= bound && parallelism <= bound / blockSize && cost <= bound / (blockSize * parallelism);
}

// The derivation of a password-based encryption: PBES2 with PBKDF2 or scrypt, or the older
// schemes' parameters (salt and count). Parameters that do not decode make the decryption fail
// before it derives anything.
bool EncryptionWithinBound(const X509_ALGOR* algorithm)
{
    if (!algorithm)
        return true;
    // Whatever is not PBES2 is read as the older form, a salt and a count.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const PbeParamPtr parameters(Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        return !parameters || CountWithinBound(parameters->iter);
    }
    const Pbes2ParamPtr scheme(Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    if (!scheme || !scheme->keyfunc)
        return true;
    // In PBES2 the count belongs to the derivation function, not to the cipher, so only keyfunc
    // matters here.
    const X509_ALGOR* derivation = scheme->keyfunc;
    switch (OBJ_obj2nid(derivation->algorithm)) {
    case NID_id_pbkdf2: {
        const Pbkdf2ParamPtr parameters(Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), derivation->parameter));
        return !parameters || CountWithinBound(parameters->iter);
    }
    case NID_id_scrypt: {
        const ScryptParamPtr parameters(Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), derivation->parameter));
        return !parameters || ScryptWithinBound(*parameters);
    }
    default: return true;
    }
}

// The shrouded keys among `bags`, and in the bags nested in them.
bool KeysWithinBound(const STACK_OF(PKCS12_SAFEBAG) * bags)
{
    // For a null stack the number is -1, so the loop does not run and the result is true.
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* encryption = nullptr;
            // `encryption` is lent by the bag and must not be freed here.
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &encryption, nullptr);
            if (!EncryptionWithinBound(encryption))
                return false;
            break;
        }
        case NID_safeContentsBag:
            // A bag of this type holds further bags, so a shrouded key can lie at a deeper level.
            if (!KeysWithinBound(PKCS12_SAFEBAG_get0_safes(bag)))
                return false;
            break;
        default: break;
        }
    }
    return true;
}

// `d` is a union, so this may be called only once the container is known to be of the encrypted
// type.
const X509_ALGOR* ContainerEncryption(const PKCS7* container)
{
    const PKCS7_ENCRYPT* encrypted = container->d.encrypted;
    return encrypted && encrypted->enc_data ? encrypted->enc_data->algorithm : nullptr;
}

bool MacWithinBound(const PKCS12* file)
{
    const ASN1_INTEGER* count = nullptr;
    // A file without a MAC leaves the count null, which passes as a single iteration.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, file);
    return CountWithinBound(count);
}

// Whether the keys of the containers `password` opens are within the bound.
bool OpenedKeysWithinBound(STACK_OF(PKCS7) * containers, const char* password)
{
    for (int i = 0; i < sk_PKCS7_num(containers); ++i) {
        PKCS7* container = sk_PKCS7_value(containers, i);
        if (!PKCS7_type_is_encrypted(container))
            continue;
        // With -1 the library measures the password itself. A password that does not open the
        // container gives null, and the container is passed over.
        const SafeBagsPtr bags(PKCS12_unpack_p7encdata(container, password, -1));
        if (bags && !KeysWithinBound(bags.get()))
            return false;
    }
    return true;
}

} // namespace

bool OpenCountsWithinBound(const PKCS12* file)
{
    if (!MacWithinBound(file))
        return false;
    // Null when the contents do not decode; the loop condition tests it, and the file then passes
    // on its MAC alone.
    const ContainersPtr containers(PKCS12_unpack_authsafes(file));
    for (int i = 0; containers && i < sk_PKCS7_num(containers.get()); ++i) {
        PKCS7* container = sk_PKCS7_value(containers.get(), i);
        // The type is tested first, as ContainerEncryption requires. Only the parameters are read,
        // nothing is decrypted.
        if (PKCS7_type_is_encrypted(container) && !EncryptionWithinBound(ContainerEncryption(container)))
            return false;
        if (PKCS7_type_is_data(container)) {
            const SafeBagsPtr bags(PKCS12_unpack_p7data(container));
            if (bags && !KeysWithinBound(bags.get()))
                return false;
        }
    }
    return true;
}

bool SealedCountsWithinBound(const PKCS12* file, const char* password)
{
    const ContainersPtr containers(PKCS12_unpack_authsafes(file));
    if (!containers)
        return true;
    if (password && *password)
        return OpenedKeysWithinBound(containers.get(), password);
    // PKCS#12 derivation turns no password and the empty text into different keys, so a file may
    // open with just one of them. The try that opens nothing finds no keys and returns true, which
    // leaves the answer to the other.
    return OpenedKeysWithinBound(containers.get(), nullptr) && OpenedKeysWithinBound(containers.get(), "");
}
