// A function of the toolkit's own libraries (GTK, ATK, GLib), found at run time among those the
// program has loaded: the few calls the toolkit's wrappers lack need no development headers.
#pragma once

#include <dlfcn.h>

// Null when the loaded libraries do not have it.
template <typename Function>
Function ToolkitFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}
