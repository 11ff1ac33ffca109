/*
 * Builds a throwaway installation tree, makes it the working directory, and on destruction steps
 * back out before deleting it.
 */
#include "InstallDir.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

fs::path MakeTempFolder()
{
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "tavro-install-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

InstallDir::InstallDir(const fs::path& module) : root(MakeTempFolder()), previousDirectory(fs::current_path())
{
    fs::create_directory_symlink(fs::path(TAVRO_STAGE_DIR) / "res", root / "res");
    for (const char* sub : {"DLLs", "bin", "prefs", "locales"})
        fs::create_directory(root / sub);
    InstallModule(module);
    fs::current_path(root);
}

InstallDir::~InstallDir()
{
    std::error_code ignored;
    fs::current_path(previousDirectory, ignored);
    // Symlinks are removed without being followed, so the staged pictures and the module file
    // survive.
    fs::remove_all(root, ignored);
}

void InstallDir::InstallModule(const fs::path& module)
{
    const fs::path target = root / "DLLs" / "libtlxcryptoki.so";
    // Creating a symlink over an existing name fails, so the old one goes first; removing a name
    // that isn't there is no error.
    fs::remove(target);
    if (!module.empty())
        fs::create_symlink(module, target);
}
