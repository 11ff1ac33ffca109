#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include "function_names.h"
#include "softhsm.h"

namespace tlxtest {

namespace {

constexpr const char* kDefaultPath = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";

const char* LibraryPath() {
    const char* path = std::getenv("TLXTEST_SOFTHSM");
    return path != nullptr && *path != '\0' ? path : kDefaultPath;
}

}  // namespace

void SoftHsm::Closer::operator()(void* handle) const {
    dlclose(handle);
}

// Each function is looked up by name in SoftHSM's own scope rather than taken from its
// C_GetFunctionList: SoftHSM's list is relocated through the global scope, so a process that
// loaded this module RTLD_GLOBAL would find our own C_ functions in it and recurse.
const CK_FUNCTION_LIST* SoftHsm::Functions() {
    if (handle_) {
        return &functions_;
    }
    std::unique_ptr<void, Closer> handle(dlopen(LibraryPath(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        std::fprintf(stderr, "tlxtest: cannot load SoftHSM: %s\n", dlerror());
        return nullptr;
    }
    CK_FUNCTION_LIST functions{};
    functions.version = {2, 40};
#define TLXTEST_LOOK_UP(name) functions.name = reinterpret_cast<CK_##name>(dlsym(handle.get(), #name));
    TLXTEST_FOR_EACH_FUNCTION(TLXTEST_LOOK_UP)
#undef TLXTEST_LOOK_UP
    if (functions.C_Initialize == nullptr || functions.C_Finalize == nullptr) {
        std::fprintf(stderr, "tlxtest: %s is not a PKCS#11 module\n", LibraryPath());
        return nullptr;
    }
    functions_ = functions;
    handle_ = std::move(handle);
    return &functions_;
}

}  // namespace tlxtest
