/*
 * Picks the folder for the instance lock from the environment and creates it where missing. The
 * choice works on passed values alone; only the preparation reads variables and touches the disk.
 * An empty path means no folder could be had.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Usable(const std::string& value)
{
    return !value.empty() && fs::path(value).is_absolute();
}

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

fs::path InstanceLockFolder(const XdgEnvironment& environment, const std::string& appName)
{
    if (Usable(environment.runtimeDir))
        return environment.runtimeDir;
    // With no runtime folder, a relative state folder "state" is passed over, and home "/home/u"
    // with name "app" gives "/home/u/.local/state/app".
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
        // Levels that exist, starting with "/", report EEXIST and are passed.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
    }
    return fs::is_directory(folder) ? folder : fs::path();
}
