// A loaded shared library (dlopen), unloaded when the object goes.
#pragma once

#include <memory>
#include <string>

class SharedLibrary {
public:
    // Loads `path`: a bare file name goes through the system's library search, a name with a
    // slash is taken as it stands. Null when the file cannot be loaded.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path);
    ~SharedLibrary();

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Address of an exported symbol, null when the library does not export it.
    void* Symbol(const char* name) const;
    // The file the loader actually mapped (after the library search).
    std::string LoadedPath() const;
    const std::string& RequestedName() const { return requestedName; }

private:
    SharedLibrary(void* handle, std::string requestedName);

    void* handle;
    std::string requestedName;
};
