// The content page's object tables filled from hostile attribute answers, as LoadContent fills
// them, then what the page makes of them: the tree's plan, each certificate's fields laid out
// for its dialog, and its validity, and each public key's PEM form (an RSA key's from its
// numbers, a key on a curve's from its curve and point).
//
// Input: one byte (bit 0: logged in, so private keys are read too), then the scripted module's
// answers in call order.
#include "FuzzSupport.h"
#include "token/CertificateFields.h"
#include "token/CertificateValidity.h"
#include "token/ContentPlan.h"
#include "token/HexString.h"
#include "token/KeyrionManagerMain.h"
#include "token/PemText.h"

#include <cstdlib>

namespace {

// The number of entries of the table an item of `kind` shows; 1 for the folder of other parties.
size_t TableCount(const KeyrionManagerMain& manager, int kind)
{
    switch (kind) {
    case KIND_CERTIFICATE:
        return manager.certificateCount;
    case KIND_PRIVATE_KEY:
        return manager.privateKeyCount;
    case KIND_PUBLIC_KEY:
    case KIND_KEY_PAIR_FOLDER:
        return manager.publicKeyCount;
    case KIND_THIRD_PARTY_FOLDER:
        return 1;
    default:
        return 0;
    }
}

// Every item shows an entry of its table and hangs under an earlier item.
void CheckPlan(const KeyrionManagerMain& manager)
{
    const std::vector<ContentItem> plan = manager.ContentTreePlan();
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].index >= TableCount(manager, plan[i].kind))
            std::abort();
        if (plan[i].parent != kContentRoot && plan[i].parent >= i)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ScriptedManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    KeyrionManagerMain& manager = FreshConnection(data + 1, size - 1);
    manager.loggedIn = (data[0] & 1) != 0;
    if (manager.loggedIn)
        manager.RefreshPrivateKeys();
    manager.ReadContentTables();
    CheckPlan(manager);

    // A fixed time (2024-01-01), so that an input behaves the same whenever it is run.
    constexpr std::time_t kNow = 1704067200;
    for (size_t i = 0; i < manager.certificateCount; ++i) {
        const CertificateEntry& certificate = manager.certificates[i];
        CertificateFields(certificate.value.data(), certificate.value.size());
        ValidityOf(certificate.value, 30, kNow);
    }
    for (size_t i = 0; i < manager.publicKeyCount; ++i) {
        const PublicKeyEntry& key = manager.publicKeys[i];
        const auto hex = [](const Bytes& bytes) { return HexString(bytes.data(), bytes.size()).ToStdString(); };
        RsaPublicKeyPem(hex(key.modulus), hex(key.exponent));
        CurvePublicKeyPem(key.ecParams, key.ecPoint);
    }
    return 0;
}
