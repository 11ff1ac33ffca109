// A module that keeps data of each thread that calls it, as some card modules do (a reader
// context or a cache per thread), released by a destructor of its own when the thread ends. It
// forwards every call to the module named by TLXTEST_THREAD_DATA_INNER (the test module by default)
// and exports only C_GetFunctionList: its list is the inner module's with C_Initialize wrapped.
// A program that unloads it while a thread that called it still runs crashes when that thread ends.
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>

namespace {

pthread_key_t threadData;
pthread_once_t threadDataMade = PTHREAD_ONCE_INIT;
CK_FUNCTION_LIST inner{};
CK_FUNCTION_LIST list{};

void ReleaseThreadData(void* data)
{
    std::free(data);
}

void KeepThreadData()
{
    pthread_once(&threadDataMade, [] { pthread_key_create(&threadData, ReleaseThreadData); });
    if (!pthread_getspecific(threadData))
        pthread_setspecific(threadData, std::calloc(1, 64));
}

CK_RV Initialize(CK_VOID_PTR arguments)
{
    KeepThreadData();
    return inner.C_Initialize(arguments);
}

bool BindInner()
{
    if (inner.C_Initialize)
        return true;
    const char* path = std::getenv("TLXTEST_THREAD_DATA_INNER");
    void* module = dlopen(path && *path ? path : TLXTEST_INNER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR found = nullptr;
    if (!getList || getList(&found) != CKR_OK || !found)
        return false;
    inner = *found;
    list = inner;
    list.C_Initialize = Initialize;
    list.C_GetFunctionList = C_GetFunctionList;
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR result)
{
    if (!result)
        return CKR_ARGUMENTS_BAD;
    if (!BindInner())
        return CKR_GENERAL_ERROR;
    *result = &list;
    return CKR_OK;
}
