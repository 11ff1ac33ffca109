// A new RSA key pair generated on the card, and the one identifier the keys of a pair are given.
#include "token/KeyrionManagerMain.h"

#include "token/CardThread.h"
#include "token/KeyIdentifier.h"
#include "token/UserConversation.h"

#include <openssl/rand.h>
#include <wx/intl.h>

namespace {

// The identifier both keys are generated with, so that the card stores them as one pair from the
// start: random, so that it is no other pair's.
constexpr int kPlaceholderLength = 20;

} // namespace

CK_RV KeyrionManagerMain::GenerateKeyPair(CK_ULONG bits)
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
    // modulus follows once the card has made it.
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    const Bytes exponent65537 = {0x01, 0x00, 0x01};
    AttributeTemplate publicTemplate;
    publicTemplate.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
        .Add(CKA_ENCRYPT, CK_BBOOL(CK_TRUE))
        .Add(CKA_VERIFY, CK_BBOOL(CK_TRUE))
        .Add(CKA_WRAP, CK_BBOOL(CK_TRUE))
        .AddULong(CKA_MODULUS_BITS, bits)
        .Add(CKA_PUBLIC_EXPONENT, exponent65537)
        .Add(CKA_ID, placeholder);
    AttributeTemplate privateTemplate;
    privateTemplate.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
        .Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE))
        .Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE))
        .Add(CKA_DECRYPT, CK_BBOOL(CK_TRUE))
        .Add(CKA_SIGN, CK_BBOOL(CK_TRUE))
        .Add(CKA_UNWRAP, CK_BBOOL(CK_TRUE))
        .Add(CKA_ID, placeholder);

    progress->Update(2, wxEmptyString);
    progress->Update(5, _("Generation in progress..."));

    // Blocks for as long as the card needs.
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    const CK_RV rv = p11.C_GenerateKeyPair(session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                           privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
    if (rv == CKR_OK)
        IdentifyGeneratedPair(publicKey, privateKey, placeholder);

    progress->Update(7, _("Generation ended"));
    progress->Update(10, _("Keypair generated"));
    return rv;
}

void KeyrionManagerMain::IdentifyGeneratedPair(CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey,
                                               const Bytes& placeholder)
{
    // The identifier an imported certificate for this key will carry, so that tools that match by
    // it see the pair. A card that does not let a key change keeps both on the placeholder: they
    // stay one pair either way. The private key first: a card that refuses, refuses it there.
    const auto modulus = ReadAttributes(p11, session, publicKey, {CKA_MODULUS});
    const Bytes id = modulus ? KeyIdentifier((*modulus)[0]) : Bytes{};
    if (!id.empty())
        GiveIdentifier({{privateKey, placeholder}, {publicKey, placeholder}}, id);
}

bool KeyrionManagerMain::SetIdentifier(CK_OBJECT_HANDLE object, const Bytes& id)
{
    AttributeTemplate identifier;
    identifier.Add(CKA_ID, id);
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
