// The single-instance lock's folder under the XDG conventions: never the home folder's top level.
#include "ScratchFiles.h"

#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(UserFoldersTest, LockFolderFollowsTheConventions)
{
    struct Case {
        XdgEnvironment environment;
        fs::path expected;
    };
    // The fields are the runtime folder, the state folder and the home folder, tried in that
    // order. The runtime folder is used as it is, while the other two get the program's name
    // added, the home folder after ".local/state". An empty or relative value passes the choice to
    // the next one, and with no absolute value left the result is an empty path.
    const Case cases[] = {
        {{"/run/user/1000", "/home/u/.state", "/home/u"}, "/run/user/1000"},
        {{"", "/home/u/.state", "/home/u"}, "/home/u/.state/TavroManager"},
        {{"", "", "/home/u"}, "/home/u/.local/state/TavroManager"},
        // Relative values are not to be used.
        {{"run/user/1000", "state", "/home/u"}, "/home/u/.local/state/TavroManager"},
        {{"", "", ""}, ""},
        {{"", "", "home/u"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("runtime=" + c.environment.runtimeDir + " state=" + c.environment.stateHome +
                     " home=" + c.environment.home);
        EXPECT_EQ(InstanceLockFolder(c.environment, "TavroManager"), c.expected);
    }
}

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name)
    {
        // The old value is copied before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned. A variable that was not set leaves previous empty, so the
        // destructor unsets it again.
        if (const char* old = std::getenv(name))
            previous = old;
        Apply(value);
    }
    ~ScopedVariable() { Apply(previous); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        // An empty string sets the variable to nothing, which is not the same as unsetting it.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name;
    std::optional<std::string> previous;
};

TEST(UserFoldersTest, MissingStateFolderIsMadePrivate)
{
    ScratchFolder scratch;
    const fs::path home = scratch / "home";
    fs::create_directory(home);
    // With both XDG variables unset, the choice falls to HOME, which points into the scratch
    // folder.
    ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    ScopedVariable homeVariable("HOME", home.string());

    const fs::path folder = PrepareInstanceLockFolder("TavroManager");
    EXPECT_EQ(folder, home / ".local" / "state" / "TavroManager");
    // The folders in between are checked as well, since they are made by the same call.
    for (const fs::path& made : {home / ".local", home / ".local" / "state", folder}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        // The mask drops the file type bits, leaving the permissions: full access for the owner,
        // none for others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // A second start finds it in place.
    EXPECT_EQ(PrepareInstanceLockFolder("TavroManager"), folder);
}

TEST(UserFoldersTest, UnwritableStateFolderGivesNoFolder)
{
    ScratchFolder scratch;
    // A file where a folder has to be made.
    std::ofstream(scratch / "state") << "x";
    ScopedVariable runtime("XDG_RUNTIME_DIR", "");
    // The path is absolute and so gets chosen, but nothing can be made beneath a regular file,
    // whatever the user's rights. The result must then be empty, not a fallback to the home
    // folder.
    ScopedVariable state("XDG_STATE_HOME", (scratch / "state").string());

    EXPECT_EQ(PrepareInstanceLockFolder("TavroManager"), fs::path());
}

} // namespace
