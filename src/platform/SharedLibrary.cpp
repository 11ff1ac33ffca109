/*
 * Ties a dlopen handle to one object, which exists only after a successful load and gives its
 * reference back when destroyed.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path)
{
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's symbols out of ToolkitFunction's global lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::SharedLibrary(void* handle, std::string requestedName)
    : handle(handle), requestedName(std::move(requestedName))
{
}

SharedLibrary::~SharedLibrary()
{
    dlclose(handle);
}

void* SharedLibrary::Symbol(const char* name) const
{
    return dlsym(handle, name);
}

std::string SharedLibrary::LoadedPath() const
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}
