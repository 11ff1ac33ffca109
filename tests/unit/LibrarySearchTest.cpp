// Finding a library as the dynamic loader would, by looking at files only: the folders of its
// search, its configuration files, and which files it would take.
#include "ScratchFiles.h"

#include "platform/LibrarySearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// LD_LIBRARY_PATH set (or unset) for one test, restored after it.
class LibraryPathVariable {
public:
    explicit LibraryPathVariable(const std::optional<std::string>& value)
    {
        // Copied into a string before the variable is changed, because setenv and unsetenv may
        // invalidate the pointer getenv returned. An empty `previous` means the variable was not
        // set at all, which differs from set to nothing.
        if (const char* old = std::getenv("LD_LIBRARY_PATH"))
            previous = old;
        if (value)
            setenv("LD_LIBRARY_PATH", value->c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }
    ~LibraryPathVariable()
    {
        if (previous)
            setenv("LD_LIBRARY_PATH", previous->c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }
    // A copy would restore the variable a second time, perhaps after another test value had been
    // set.
    LibraryPathVariable(const LibraryPathVariable&) = delete;
    LibraryPathVariable& operator=(const LibraryPathVariable&) = delete;

private:
    std::optional<std::string> previous;
};

TEST(LibrarySearch, ConfigurationFilesAndWhatTheyInclude)
{
    ScratchFolder scratch;
    fs::create_directories(scratch / "conf.d");
    fs::create_directories(scratch / "more");
    // Relative patterns are looked up beside the including file, the keyword counts in either
    // case, and one include line may name several files. The hwcap line adds no folder.
    WriteBytes(scratch / "ld.so.conf",
               "# the loader's folders\n"
               "/first\n"
               "  /second/lib  # blanks and a comment around it\n"
               "\n"
               "include conf.d/*.conf\n"
               "hwcap 0 nosegneg\n"
               "INCLUDE " + (scratch / "more" / "a.conf").string() + " more/b.conf\n"
               "include ld.so.conf\n"
               "/last\n");
    // Included in the order of their names.
    WriteBytes(scratch / "conf.d" / "20-b.conf", "/from-b\n");
    // Written after 20-b.conf, yet its two folders are expected first, so the order of creation
    // does not decide.
    WriteBytes(scratch / "conf.d" / "10-a.conf", "/from-a\n/from-a2\n");
    WriteBytes(scratch / "conf.d" / "ignored.txt", "/not-a-conf\n");
    WriteBytes(scratch / "more" / "a.conf", "/more-a\n");
    WriteBytes(scratch / "more" / "b.conf", "/more-b\n");

    const std::vector<fs::path> folders = LoaderConfigFolders(scratch / "ld.so.conf");
    // The file that includes itself is read again only up to a limit, then /last.
    ASSERT_GE(folders.size(), 8u);
    // Seven different folders come first; the eighth entry is /first again, where the file starts
    // to include itself. How many rounds follow depends on the limit, so only this beginning and
    // the very last entry are compared.
    const std::vector<fs::path> first(folders.begin(), folders.begin() + 8);
    EXPECT_EQ(first, (std::vector<fs::path>{"/first", "/second/lib", "/from-a", "/from-a2", "/from-b", "/more-a",
                                            "/more-b", "/first"}));
    EXPECT_EQ(folders.back(), "/last");

    EXPECT_TRUE(LoaderConfigFolders(scratch / "missing.conf").empty());
}

TEST(LibrarySearch, EnvironmentThenConfigurationThenSystemFolders)
{
    // Read from the machine the test runs on, so the expected list fits whatever is configured
    // there. What is checked is the order: variable, configuration, system folders.
    const std::vector<fs::path> configured = LoaderConfigFolders("/etc/ld.so.conf");
    const std::vector<fs::path> system = {"/lib64", "/usr/lib64", "/lib", "/usr/lib"};
    struct Case {
        std::optional<std::string> variable;
        std::vector<fs::path> first;
    };
    // Both ':' and ';' separate entries, and an empty entry means the current folder: "/a::/b;/c"
    // gives "/a", ".", "/b", "/c", and the trailing colon of "/a:" gives a ".". A variable that is
    // empty as a whole adds nothing, just as if it were unset.
    const Case cases[] = {
        {std::nullopt, {}},
        {std::string(), {}},
        {std::string("/a"), {"/a"}},
        {std::string("/a::/b;/c"), {"/a", ".", "/b", "/c"}},
        {std::string("/a:"), {"/a", "."}},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so the old value is back before the next case sets its
        // own.
        const LibraryPathVariable variable(c.variable);
        std::vector<fs::path> expected = c.first;
        expected.insert(expected.end(), configured.begin(), configured.end());
        expected.insert(expected.end(), system.begin(), system.end());
        EXPECT_EQ(LibrarySearchFolders(), expected) << c.variable.value_or("(unset)");
    }
}

TEST(LibrarySearch, FirstLoadableFileWithItsLinksFollowed)
{
    ScratchFolder scratch;
    const std::string name = "libsample.so";
    // The running test program is an ELF file for this very machine, so its bytes can stand in for
    // a loadable library; the search looks at files without loading them.
    const std::string self = ReadBytes("/proc/self/exe");
    ASSERT_GT(self.size(), 20u);
    std::string otherMachine = self;
    // The machine field of an ELF header starts at byte 18; changing it leaves a file that is
    // intact but meant for another processor.
    otherMachine[18] = char(otherMachine[18] + 1);
    std::string otherClass = self;
    // Byte 4 of an ELF file is its class, 1 for 32-bit and 2 for 64-bit, so this swaps one for the
    // other.
    otherClass[4] = char(otherClass[4] == 1 ? 2 : 1);

    // Each folder holds `name` in some form; the search takes the first one the loader could load.
    const std::pair<const char*, std::function<void(const fs::path&)>> forms[] = {
        {"text", [&](const fs::path& folder) { WriteBytes(folder / name, "not a library"); }},
        {"short", [&](const fs::path& folder) { WriteBytes(folder / name, "\x7f" "ELF"); }},
        {"machine", [&](const fs::path& folder) { WriteBytes(folder / name, otherMachine); }},
        {"class", [&](const fs::path& folder) { WriteBytes(folder / name, otherClass); }},
        {"folder", [&](const fs::path& folder) { fs::create_directory(folder / name); }},
        {"dangling", [&](const fs::path& folder) { fs::create_symlink(folder / "gone.so.1", folder / name); }},
        {"link", [&](const fs::path& folder) {
             // A chain of two relative links, as installed libraries often have: the plain name
             // leads to ".1", which leads to ".1.2.3", the one real file.
             WriteBytes(folder / (name + ".1.2.3"), self);
             fs::create_symlink(name + ".1.2.3", folder / (name + ".1"));
             fs::create_symlink(name + ".1", folder / name);
         }},
        {"plain", [&](const fs::path& folder) { WriteBytes(folder / name, self); }},
    };
    // A folder without the file and a folder that does not exist are both passed over without an
    // error.
    std::vector<fs::path> folders = {scratch / "empty", scratch / "absent"};
    fs::create_directory(scratch / "empty");
    // The order of `forms` is the order of the search: six forms that cannot be loaded, then
    // "link", then "plain".
    for (const auto& [form, make] : forms) {
        folders.push_back(scratch / form);
        fs::create_directory(folders.back());
        make(folders.back());
    }
    // The answer is the file at the end of the links, not the name that was found in the folder.
    EXPECT_EQ(FindLibraryFile(name, folders), fs::canonical(scratch / "link" / (name + ".1.2.3")));
    folders.erase(std::find(folders.begin(), folders.end(), scratch / "link"));
    EXPECT_EQ(FindLibraryFile(name, folders), fs::canonical(scratch / "plain" / name));
    // "plain" was added last, so this leaves nothing loadable and the search must give an empty
    // path.
    folders.pop_back();
    EXPECT_EQ(FindLibraryFile(name, folders), fs::path());
    EXPECT_EQ(FindLibraryFile("libother.so", {scratch / "plain"}), fs::path());
}

} // namespace
