// What the token module alone adds to a process's resident set: loads the module given as the
// argument, connects to the first slot with a token as the window does (initialise, slots, session,
// token information) and prints the growth of its own resident set in KiB.
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_probe MODULE\n");
        return 2;
    }
    const long before = ResidentKiB();
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto* getFunctionList = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (!getFunctionList || getFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "module_probe: cannot load %s\n", argv[1]);
        return 1;
    }
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (count == 0) {
        std::fprintf(stderr, "module_probe: no token\n");
        return 1;
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    f->C_OpenSession(slots[0], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_TOKEN_INFO info{};
    f->C_GetTokenInfo(slots[0], &info);
    std::printf("%ld\n", ResidentKiB() - before);
    f->C_Finalize(nullptr);
    return 0;
}
