// Fills the demo token with every kind of item the content tree shows: a certificate with its key
// pair, a signature certificate whose key asks for the PIN at every use, a key pair without
// certificate and a third party's certificate without key. The token itself is made beforehand (softhsm2-util) in the store SOFTHSM2_CONF names.
//
//   tavro_demo_store <token label> <user PIN>
#include "soft_hsm_store.h"
#include "token_content.h"

#include <dlfcn.h>

#include <cstdio>
#include <exception>

using namespace tavro::test;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <token label> <user PIN>\n", argv[0]);
        return 2;
    }
    void* softhsm = dlopen(SoftHsmLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getList = softhsm ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(softhsm, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (!getList || getList(&functions) != CKR_OK) {
        std::fprintf(stderr, "cannot load SoftHSM\n");
        return 1;
    }
    try {
        const std::optional<CK_SLOT_ID> slot = TokenContent::FindSlot(functions, argv[1]);
        if (!slot) {
            std::fprintf(stderr, "no token labelled %s\n", argv[1]);
            return 1;
        }
        const TokenContent content(functions, *slot, argv[2]);
        NewCertificate holder;
        holder.commonName = "Demo Card Holder";
        holder.label = "Demo Card Holder";
        holder.id = {0x01};
        holder.bits = 2048;
        content.AddCertificate(holder);
        NewCertificate signature;
        signature.commonName = "Demo Signature";
        signature.label = "Demo Signature";
        signature.id = {0x03};
        signature.bits = 2048;
        signature.alwaysAuthenticate = true;
        content.AddCertificate(signature);
        NewKeyPair spare;
        spare.label = "Demo Key Pair";
        spare.id = {0x04};
        spare.bits = 2048;
        content.AddKeyPair(spare);
        content.AddThirdPartyCertificate("Demo Root CA", "Demo Root CA", {0x02});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
