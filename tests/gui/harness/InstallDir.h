// A private copy of the installation layout in a temporary folder, made the working directory for
// the test's lifetime: res/ with the built pictures, DLLs/ with the chosen token module, prefs/ and
// locales/.
#pragma once

#include <filesystem>
#include <string>

class InstallDir {
public:
    // `module`: the file installed as DLLs/libtlxcryptoki.so; empty for an installation without one.
    explicit InstallDir(const std::filesystem::path& module);
    ~InstallDir();

    InstallDir(const InstallDir&) = delete;
    InstallDir& operator=(const InstallDir&) = delete;

    const std::filesystem::path& Path() const { return root; }
    // Replaces (or with an empty path removes) the installed module.
    void InstallModule(const std::filesystem::path& module);

private:
    std::filesystem::path root;
    std::filesystem::path previousDirectory;
};
