#include "platform/LibrarySearch.h"

#include <elf.h>
#include <glob.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoaderConfig = "/etc/ld.so.conf";
// The loader's own folders, searched after its cache: the 64-bit ones of systems that have them,
// then the classic ones. A folder's libraries of another kind are passed over, as the loader does.
constexpr const char* kSystemFolders[] = {"/lib64", "/usr/lib64", "/lib", "/usr/lib"};
// Configuration files that include each other are not followed for ever.
constexpr int kMaxIncludeDepth = 8;

// The files a glob pattern matches, sorted; released with the object.
class GlobMatches {
public:
    explicit GlobMatches(const std::string& pattern) { found = glob(pattern.c_str(), 0, nullptr, &matches) == 0; }
    ~GlobMatches() { globfree(&matches); }
    GlobMatches(const GlobMatches&) = delete;
    GlobMatches& operator=(const GlobMatches&) = delete;

    std::vector<fs::path> Paths() const
    {
        std::vector<fs::path> paths;
        for (size_t i = 0; found && i < matches.gl_pathc; ++i)
            paths.emplace_back(matches.gl_pathv[i]);
        return paths;
    }

private:
    glob_t matches{};
    bool found = false;
};

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// `line` starts with the keyword `word` (any case) followed by a blank.
bool StartsWithKeyword(const std::string& line, const std::string& word)
{
    if (line.size() <= word.size() || (line[word.size()] != ' ' && line[word.size()] != '\t'))
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != word[i])
            return false;
    return true;
}

void ReadLoaderConfig(const fs::path& file, int depth, std::vector<fs::path>& folders)
{
    if (depth > kMaxIncludeDepth)
        return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string entry = Trimmed(line.substr(0, line.find('#')));
        if (entry.empty() || StartsWithKeyword(entry, "hwcap"))
            continue;
        if (!StartsWithKeyword(entry, "include")) {
            folders.emplace_back(entry);
            continue;
        }
        std::istringstream patterns(entry.substr(8));
        std::string pattern;
        while (patterns >> pattern) {
            const fs::path full = fs::path(pattern).is_absolute() ? fs::path(pattern) : file.parent_path() / pattern;
            for (const fs::path& included : GlobMatches(full.string()).Paths())
                ReadLoaderConfig(included, depth + 1, folders);
        }
    }
}

std::vector<fs::path> EnvironmentFolders()
{
    const char* variable = std::getenv("LD_LIBRARY_PATH");
    std::vector<fs::path> folders;
    if (!variable || !*variable)
        return folders;
    const std::string list = variable;
    size_t start = 0;
    while (true) {
        const size_t end = list.find_first_of(":;", start);
        const std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        folders.emplace_back(folder.empty() ? "." : folder);
        if (end == std::string::npos)
            return folders;
        start = end + 1;
    }
}

// What tells loadable objects apart: the ELF class, the byte order and the machine. Nothing when
// the file is not an ELF object.
using ElfKind = std::array<unsigned char, 4>;

std::optional<ElfKind> ElfKindOf(const fs::path& file)
{
    std::array<char, 20> header{};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(header.data(), header.size()) || std::string_view(header.data(), SELFMAG) != ELFMAG)
        return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(header[i]); };
    // e_machine is the 16-bit field at offset 18 in both classes.
    return ElfKind{byte(EI_CLASS), byte(EI_DATA), byte(18), byte(19)};
}

bool Loadable(const fs::path& file)
{
    static const std::optional<ElfKind> own = ElfKindOf("/proc/self/exe");
    const std::optional<ElfKind> kind = ElfKindOf(file);
    return kind && (!own || kind == own);
}

} // namespace

std::vector<fs::path> LoaderConfigFolders(const fs::path& configFile)
{
    std::vector<fs::path> folders;
    ReadLoaderConfig(configFile, 0, folders);
    return folders;
}

std::vector<fs::path> LibrarySearchFolders()
{
    std::vector<fs::path> folders = EnvironmentFolders();
    for (fs::path& folder : LoaderConfigFolders(kLoaderConfig))
        folders.push_back(std::move(folder));
    folders.insert(folders.end(), std::begin(kSystemFolders), std::end(kSystemFolders));
    return folders;
}

fs::path FindLibraryFile(const std::string& name, const std::vector<fs::path>& folders)
{
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / name;
        std::error_code error;
        if (!fs::is_regular_file(candidate, error) || !Loadable(candidate))
            continue;
        const fs::path real = fs::canonical(candidate, error);
        if (!error)
            return real;
    }
    return {};
}
