// New key pairs generated on the card, RSA of a length or EC on a named curve, and the one
// identifier the keys of a pair are given.
#include "token/KeyGeneration.h"

#include "token/CardThread.h"
#include "token/KeyIdentifier.h"
#include "token/KeyrionManagerMain.h"
#include "token/UserConversation.h"

#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <wx/intl.h>

namespace {

// The identifier both keys are generated with, so that the card stores them as one pair from the
// start: random, so that it is no other pair's.
constexpr int kPlaceholderLength = 20;

// The curves offered, in their order: those of most cards and certificates first.
constexpr int kGenerationCurves[] = {NID_X9_62_prime256v1, NID_secp384r1,        NID_secp521r1,
                                     NID_brainpoolP256r1,  NID_brainpoolP384r1, NID_brainpoolP512r1};

} // namespace

const std::vector<EcCurve>& GenerationCurves()
{
    static const std::vector<EcCurve> curves = [] {
        std::vector<EcCurve> named;
        for (int nid : kGenerationCurves) {
            if (const std::optional<EcCurve> curve = CurveOfParams(ParamsOfCurve(nid)))
                named.push_back(*curve);
        }
        return named;
    }();
    return curves;
}

bool RefusesCurve(CK_RV rv)
{
    // An EC key's size is its curve's: a card that does not take the size does not take the curve.
    return rv == CKR_CURVE_NOT_SUPPORTED || rv == CKR_DOMAIN_PARAMS_INVALID || rv == CKR_KEY_SIZE_RANGE;
}

CK_RV KeyrionManagerMain::GenerateKeyPair(CK_ULONG bits)
{
    const Bytes exponent65537 = {0x01, 0x00, 0x01};
    const auto templatesFor = [&](const Bytes& placeholder) {
        GenerationTemplates generation;
        generation.mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
        generation.publicKey.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
            .Add(CKA_ENCRYPT, CK_BBOOL(CK_TRUE))
            .Add(CKA_VERIFY, CK_BBOOL(CK_TRUE))
            .Add(CKA_WRAP, CK_BBOOL(CK_TRUE))
            .AddULong(CKA_MODULUS_BITS, bits)
            .Add(CKA_PUBLIC_EXPONENT, exponent65537)
            .Add(CKA_ID, placeholder);
        generation.privateKey.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
            .Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE))
            .Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE))
            .Add(CKA_DECRYPT, CK_BBOOL(CK_TRUE))
            .Add(CKA_SIGN, CK_BBOOL(CK_TRUE))
            .Add(CKA_UNWRAP, CK_BBOOL(CK_TRUE))
            .Add(CKA_ID, placeholder);
        return generation;
    };
    return GenerateOnCard(templatesFor, [this](CK_OBJECT_HANDLE publicKey) { return ModulusIdentifierOf(publicKey); });
}

CK_RV KeyrionManagerMain::GenerateEcKeyPair(int curveNid)
{
    const Bytes params = ParamsOfCurve(curveNid);
    const std::optional<EcCurve> curve = CurveOfParams(params);
    if (!curve)
        return CKR_DOMAIN_PARAMS_INVALID;
    // Key agreement is the EC key's counterpart of RSA's decryption; asked for only of a card that
    // offers it, so that a card that only signs is not asked for a use it lacks.
    const bool derive = OffersMechanism(CKM_ECDH1_DERIVE) || OffersMechanism(CKM_ECDH1_COFACTOR_DERIVE);
    const auto templatesFor = [&](const Bytes& placeholder) {
        GenerationTemplates generation;
        generation.mechanism = CKM_EC_KEY_PAIR_GEN;
        generation.publicKey.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
            .Add(CKA_VERIFY, CK_BBOOL(CK_TRUE))
            .Add(CKA_EC_PARAMS, params)
            .Add(CKA_ID, placeholder);
        generation.privateKey.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
            .Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE))
            .Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE))
            .Add(CKA_SIGN, CK_BBOOL(CK_TRUE));
        if (derive)
            generation.privateKey.Add(CKA_DERIVE, CK_BBOOL(CK_TRUE));
        generation.privateKey.Add(CKA_ID, placeholder);
        return generation;
    };
    return GenerateOnCard(templatesFor,
                          [&](CK_OBJECT_HANDLE publicKey) { return PointIdentifierOf(publicKey, *curve); });
}

CK_RV KeyrionManagerMain::GenerateOnCard(
    const std::function<GenerationTemplates(const Bytes& placeholder)>& templatesFor,
    const std::function<Bytes(CK_OBJECT_HANDLE publicKey)>& identifierOf)
{
    // A null PIN: the token collects it, or the program asks. A failed login has been reported by
    // Login already; the card then refuses the generation, and the dialog says so.
    if (!ShownCardStillThere())
        return kShownCardGone;
    const CK_RV login = loggedIn ? CKR_OK : Login(nullptr, 0, CKU_USER);
    if (login == CKR_CANCEL)
        return kLoginCancelled;
    // A wrong PIN's box may have been open while the card was swapped.
    if (!ShownCardStillThere())
        return kShownCardGone;

    Bytes placeholder(kPlaceholderLength);
    if (RAND_bytes(placeholder.data(), kPlaceholderLength) != 1)
        return CKR_FUNCTION_FAILED;

    const std::unique_ptr<ProgressReport> progress =
        conversation.BeginProgress(_("Keypair Generation"), _("Generation in progress..."));

    // The card chooses everything else: no label, its own key material. The identifier of the
    // public value follows once the card has made it.
    GenerationTemplates generation = templatesFor(placeholder);
    CK_MECHANISM mechanism = {generation.mechanism, nullptr, 0};

    progress->Update(2, wxEmptyString);
    progress->Update(5, _("Generation in progress..."));

    // Blocks for as long as the card needs.
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    const CK_RV rv = p11.C_GenerateKeyPair(session, &mechanism, generation.publicKey.data(), generation.publicKey.size(),
                                           generation.privateKey.data(), generation.privateKey.size(), &publicKey,
                                           &privateKey);
    if (rv == CKR_OK)
        IdentifyGeneratedPair(publicKey, privateKey, placeholder, identifierOf(publicKey));

    progress->Update(7, _("Generation ended"));
    progress->Update(10, _("Keypair generated"));
    return rv;
}

Bytes KeyrionManagerMain::ModulusIdentifierOf(CK_OBJECT_HANDLE publicKey)
{
    const auto modulus = ReadObject(p11, session, publicKey, {{CKA_MODULUS, kNumberRoom}});
    return modulus ? KeyIdentifier((*modulus)[0]) : Bytes{};
}

Bytes KeyrionManagerMain::PointIdentifierOf(CK_OBJECT_HANDLE publicKey, const EcCurve& curve)
{
    // The point as certutil hashes it: bare, uncompressed, whichever form the card keeps it in.
    const auto point = ReadObject(p11, session, publicKey, {{CKA_EC_POINT, kPointRoom}});
    if (!point || (*point)[0].empty())
        return {};
    return PointIdentifier(UncompressedPoint(BareEcPoint((*point)[0], curve), curve));
}

void KeyrionManagerMain::IdentifyGeneratedPair(CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey,
                                               const Bytes& placeholder, const Bytes& id)
{
    // The identifier an imported certificate for this key will carry, so that tools that match by
    // it see the pair. A card that does not let a key change keeps both on the placeholder: they
    // stay one pair either way. The private key first: a card that refuses, refuses it there.
    if (!id.empty())
        GiveIdentifier({{privateKey, placeholder}, {publicKey, placeholder}}, id);
}

bool KeyrionManagerMain::SetIdentifier(CK_OBJECT_HANDLE object, const Bytes& id)
{
    AttributeTemplate identifier;
    identifier.Add(CKA_ID, id);
    // Whatever the answer, the object is read again at the next load.
    ObjectChanged(object);
    return p11.C_SetAttributeValue(session, object, identifier.data(), identifier.size()) == CKR_OK;
}

bool KeyrionManagerMain::GiveIdentifier(const std::vector<IdentifiedObject>& objects, const Bytes& id)
{
    for (size_t i = 0; i < objects.size(); ++i) {
        if (SetIdentifier(objects[i].handle, id))
            continue;
        // Put back even when the program is ending meanwhile: a pair is never left split.
        const CardThread::Undoing undo;
        while (i-- > 0)
            SetIdentifier(objects[i].handle, objects[i].id);
        return false;
    }
    return true;
}
