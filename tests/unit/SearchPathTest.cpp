/*
 * Tests the building of the folder list and the lookup of files in it. The BuildSearchPath tests
 * compare the whole list in order and use made-up folders, while the FindRequiredFile tests work
 * on real files in a temporary folder that the fixture creates and removes.
 */
#include "app/SearchPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::vector<wxString> Folders(const wxPathList& list)
{
    return std::vector<wxString>(list.begin(), list.end());
}

// The order here is part of what is tested, since the lists are compared position by position.
std::vector<wxString> Subfolders(const wxString& base)
{
    return {base + "/DLLs", base + "/bin", base + "/res", base + "/prefs", base + "/locales"};
}

std::vector<wxString> Concat(std::initializer_list<std::vector<wxString>> parts)
{
    std::vector<wxString> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SearchPath, ProductBasesThenExecutableSubfoldersThenExecutableFolder)
{
    const wxPathList list = BuildSearchPath({"/opt/p", "/usr/lib/p"}, "/home/u/app");
    EXPECT_EQ(Folders(list), Concat({Subfolders("/opt/p"), Subfolders("/usr/lib/p"), Subfolders("/home/u/app"),
                                     {"/home/u/app"}}));
}

TEST(SearchPath, FoldersAreListedOnce)
{
    // In "executable inside a base" the subfolders are already listed through the base, but the
    // folder itself is not, so it still follows as the sixth entry. The trailing separator case
    // shows that "/opt/p/" and "/opt/p" count as one folder.
    struct Case {
        const char* name;
        std::vector<wxString> bases;
        wxString executableFolder;
        std::vector<wxString> expected;
    };
    const Case cases[] = {
        {"same base twice", {"/opt/p", "/opt/p"}, "/x", Concat({Subfolders("/opt/p"), Subfolders("/x"), {"/x"}})},
        {"trailing separator", {"/opt/p/", "/opt/p"}, "/x", Concat({Subfolders("/opt/p"), Subfolders("/x"), {"/x"}})},
        {"executable inside a base", {"/opt/p"}, "/opt/p", Concat({Subfolders("/opt/p"), {"/opt/p"}})},
        {"empty base left out", {"", "/opt/p"}, "/x", Concat({Subfolders("/opt/p"), Subfolders("/x"), {"/x"}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Folders(BuildSearchPath(c.bases, c.executableFolder)), c.expected) << c.name;
}

TEST(SearchPath, EnvironmentVariablesAreExpanded)
{
    setenv("TAVRO_TEST_BASE", "/srv/tavro", 1);
    // Both bases name the same folder once the variable is expanded, so the single set of
    // subfolders expected below shows that duplicates are recognised by the expanded path.
    const wxPathList list = BuildSearchPath({"$TAVRO_TEST_BASE", "/srv/tavro"}, "/x");
    unsetenv("TAVRO_TEST_BASE");
    EXPECT_EQ(Folders(list), Concat({Subfolders("/srv/tavro"), Subfolders("/x"), {"/x"}}));
}

class RequiredFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tavro-search-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "first");
        fs::create_directories(root / "second");
        list.Add(wxString((root / "first").string()));
        list.Add(wxString((root / "second").string()));
    }
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next lookup.
    void MakeFile(const fs::path& path) { std::ofstream(path) << "x"; }

    fs::path root;
    wxPathList list;
};

TEST_F(RequiredFile, FoundInAnyFolderOfTheList)
{
    // Looking before the file exists shows that the later hit comes from the file, and that an
    // earlier miss is not remembered. As "first" stays empty, the search has to go on to "second".
    EXPECT_FALSE(FindRequiredFile(list, "libtlxcryptoki.so"));
    MakeFile(root / "second" / "libtlxcryptoki.so");
    EXPECT_TRUE(FindRequiredFile(list, "libtlxcryptoki.so"));
}

TEST_F(RequiredFile, FolderOfThatNameDoesNotCount)
{
    fs::create_directory(root / "first" / "libtlxcryptoki.so");
    EXPECT_FALSE(FindRequiredFile(list, "libtlxcryptoki.so"));
}

TEST_F(RequiredFile, LinkToAFileCountsDanglingLinkDoesNot)
{
    // A link can be created before its target. The target lies in the root, outside both listed
    // folders, so the later hit can only come through the link.
    fs::create_symlink(root / "nowhere", root / "first" / "tavro_logo.jpg");
    EXPECT_FALSE(FindRequiredFile(list, "tavro_logo.jpg"));
    MakeFile(root / "nowhere");
    EXPECT_TRUE(FindRequiredFile(list, "tavro_logo.jpg"));
}

} // namespace
