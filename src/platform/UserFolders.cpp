/*
 * Picks the folder for the single-instance lock and the folder for documents by trying candidates
 * in a fixed order and taking the first that qualifies. InstanceLockFolder and DocumentsFolder
 * choose from values passed in; PrepareInstanceLockFolder and UserDocumentsFolder feed them this
 * process's environment and check the answer on disk. Only the lock's folder is created when
 * missing. An empty path means that no folder could be named.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values are all passed over alike, since Variable turns an unset
// variable into an empty string.
bool Usable(const std::string& value)
{
    return !value.empty() && fs::path(value).is_absolute();
}

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsFolder(const fs::path& path)
{
    // With an error code the test does not throw: a folder that cannot be examined counts as
    // absent.
    std::error_code ignored;
    return !path.empty() && fs::is_directory(path, ignored);
}

// The value of `key` on one line of user-dirs.dirs, a shell assignment: KEY="$HOME/..." or
// KEY="/...", a backslash keeping the character after it. Nothing for another key, a comment or a
// value of another form (a relative one).
std::optional<std::string> AssignedFolder(const std::string& line, const std::string& key, const std::string& home)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
        return std::nullopt;
    // The comparison above also accepts a longer name that begins with the key; it fails here,
    // because another character stands where the equals sign must.
    size_t at = line.find_first_not_of(" \t", start + key.size());
    if (at == std::string::npos || line[at] != '=')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line[at] != '"')
        return std::nullopt;
    std::string value;
    bool closed = false;
    for (++at; at < line.size() && !closed; ++at) {
        if (line[at] == '\\' && at + 1 < line.size())
            value += line[++at];
        else if (line[at] == '"')
            closed = true;
        else
            value += line[at];
    }
    if (!closed)
        return std::nullopt;
    const std::string homeWord = "$HOME";
    if (value.compare(0, homeWord.size(), homeWord) == 0) {
        const std::string rest = value.substr(homeWord.size());
        // With home /home/u, $HOME/Docs gives /home/u/Docs and $HOME alone gives /home/u.
        // $HOMEWORK is another variable: its rest, WORK, does not start with a slash.
        if (!Usable(home) || (!rest.empty() && rest[0] != '/'))
            return std::nullopt;
        value = home + rest;
    }
    if (!fs::path(value).is_absolute())
        return std::nullopt;
    return value;
}

// The folder user-dirs.dirs names for `key`, the last assignment winning as in the shell; without
// a trailing slash.
std::optional<fs::path> UserDirsFolder(const fs::path& file, const std::string& key, const std::string& home)
{
    std::ifstream in(file);
    std::optional<fs::path> folder;
    std::string line;
    while (std::getline(in, line)) {
        if (auto value = AssignedFolder(line, key, home)) {
            folder = fs::path(*value).lexically_normal();
            // Normalising keeps a trailing slash, so /home/u/Docs/ has an empty last part and its
            // parent is /home/u/Docs. The root has no last part either and must stay as it is.
            if (!folder->has_filename() && *folder != folder->root_path())
                folder = folder->parent_path();
        }
    }
    return folder;
}

std::string AccountHome()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a zero result with a null found, so both are tested. The
    // entry's strings lie in buffer, so the return has to copy the path.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

} // namespace

fs::path InstanceLockFolder(const XdgEnvironment& environment, const std::string& appName)
{
    if (Usable(environment.runtimeDir))
        return environment.runtimeDir;
    if (Usable(environment.stateHome))
        return fs::path(environment.stateHome) / appName;
    if (Usable(environment.home))
        return fs::path(environment.home) / ".local" / "state" / appName;
    return {};
}

fs::path PrepareInstanceLockFolder(const std::string& appName)
{
    const XdgEnvironment environment{Variable("XDG_RUNTIME_DIR"), Variable("XDG_STATE_HOME"), Variable("HOME")};
    const fs::path folder = InstanceLockFolder(environment, appName);
    if (folder.empty() || fs::is_directory(folder))
        return folder;
    // Each missing level private to the user, as the conventions want of the state folder.
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        // Levels that already exist answer EEXIST and are passed. A plain file in the way does
        // too, which the last check catches.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
    }
    return fs::is_directory(folder) ? folder : fs::path();
}

fs::path DocumentsFolder(const std::string& configHome, const std::string& home)
{
    fs::path config;
    if (Usable(configHome))
        config = configHome;
    else if (Usable(home))
        config = fs::path(home) / ".config";
    if (!config.empty()) {
        const std::optional<fs::path> named = UserDirsFolder(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
        // A named folder that does not exist falls through to the defaults below.
        if (named && IsFolder(*named))
            return *named;
    }
    if (!Usable(home))
        return {};
    if (IsFolder(fs::path(home) / "Documents"))
        return fs::path(home) / "Documents";
    return home;
}

fs::path UserDocumentsFolder()
{
    std::string home = Variable("HOME");
    if (!Usable(home))
        home = AccountHome();
    const fs::path folder = DocumentsFolder(Variable("XDG_CONFIG_HOME"), home);
    // DocumentsFolder can answer with an empty path or a home folder that is not there; both end
    // as the root.
    return IsFolder(folder) ? folder : fs::path("/");
}
