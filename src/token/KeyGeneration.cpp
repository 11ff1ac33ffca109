// A new RSA key pair generated on the card.
#include "token/KeyrionManagerMain.h"

#include "token/KeyIdentifier.h"
#include "token/UserConversation.h"

#include <wx/intl.h>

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

    const std::unique_ptr<ProgressReport> progress =
        conversation.BeginProgress(_("Keypair Generation"), _("Generation in progress..."));

    // The card chooses everything else: no label, its own key material; the identifier follows.
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    const Bytes exponent65537 = {0x01, 0x00, 0x01};
    AttributeTemplate publicTemplate;
    publicTemplate.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
        .Add(CKA_ENCRYPT, CK_BBOOL(CK_TRUE))
        .Add(CKA_VERIFY, CK_BBOOL(CK_TRUE))
        .Add(CKA_WRAP, CK_BBOOL(CK_TRUE))
        .AddULong(CKA_MODULUS_BITS, bits)
        .Add(CKA_PUBLIC_EXPONENT, exponent65537);
    AttributeTemplate privateTemplate;
    privateTemplate.Add(CKA_TOKEN, CK_BBOOL(CK_TRUE))
        .Add(CKA_PRIVATE, CK_BBOOL(CK_TRUE))
        .Add(CKA_SENSITIVE, CK_BBOOL(CK_TRUE))
        .Add(CKA_DECRYPT, CK_BBOOL(CK_TRUE))
        .Add(CKA_SIGN, CK_BBOOL(CK_TRUE))
        .Add(CKA_UNWRAP, CK_BBOOL(CK_TRUE));

    progress->Update(2, wxEmptyString);
    progress->Update(5, _("Generation in progress..."));

    // Blocks for as long as the card needs.
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    const CK_RV rv = p11.C_GenerateKeyPair(session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                           privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
    if (rv == CKR_OK)
        IdentifyGeneratedPair(publicKey, privateKey);

    progress->Update(7, _("Generation ended"));
    progress->Update(10, _("Keypair generated"));
    return rv;
}

void KeyrionManagerMain::IdentifyGeneratedPair(CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey)
{
    // The identifier an imported certificate for this key will carry, so that it joins the pair.
    // A module that refuses it leaves the keys as generated: they then pair by their modulus.
    const auto modulus = ReadAttributes(p11, session, publicKey, {CKA_MODULUS});
    const Bytes id = modulus ? KeyIdentifier((*modulus)[0]) : Bytes{};
    if (id.empty())
        return;
    for (const CK_OBJECT_HANDLE key : {publicKey, privateKey}) {
        AttributeTemplate identifier;
        identifier.Add(CKA_ID, id);
        p11.C_SetAttributeValue(session, key, identifier.data(), identifier.size());
    }
}
