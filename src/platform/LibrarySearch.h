// Where the dynamic loader would find a library named without a folder, worked out by looking at
// files only: nothing is loaded, so no library's initialisers run in this process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The folders of the loader's search, in its order: those of LD_LIBRARY_PATH (':' or ';' between
// them, an empty one meaning the working directory), those its cache is built from
// (/etc/ld.so.conf with the files it includes), then the system's library folders.
std::vector<std::filesystem::path> LibrarySearchFolders();

// The folders a loader configuration file names, with those of the files its "include" lines
// match (a relative pattern is taken from the file's own folder); comments, "hwcap" lines and
// files that cannot be read give nothing.
std::vector<std::filesystem::path> LoaderConfigFolders(const std::filesystem::path& configFile);

// The real file (links followed) behind the first `name` in `folders` that this program could
// load: an ELF object of its own class, byte order and machine. Empty when there is none.
std::filesystem::path FindLibraryFile(const std::string& name, const std::vector<std::filesystem::path>& folders);
