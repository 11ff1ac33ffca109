// Loading and binding the token module: which file is loaded, which entry points are bound, what
// the user sees when it is missing or unusable, and how the binding ends.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "soft_hsm_store.h"
#include "test_module.h"
#include "token/KeyrionManagerMain.h"

#include <openssl/evp.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using tavro::test::SoftHsmStore;
using tavro::test::TestModule;

namespace {

bool AllStandardBound(const StandardEntryPoints& p11)
{
    return p11.Complete();
}

class BindingTest : public GuiTest {
protected:
    std::unique_ptr<InstallDir> install;
};

TEST_F(BindingTest, WithoutModuleTheWindowOpensInItsNoTokenState)
{
    install = std::make_unique<InstallDir>("");
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    EXPECT_FALSE(frame->Manager()->IsBound());
    EXPECT_FALSE(frame->Manager()->LoadModule());
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
    EXPECT_EQ(Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText(), "--");
}

TEST_F(BindingTest, VariantsBindWhatTheyOffer)
{
    struct Case {
        const char* module;
        bool vendorLogin;
        bool vendorSetPin;
        bool vendorTokenInfo;
    };
    const Case cases[] = {
        {TLXTEST_MODULE, true, true, true},
        {TLXTEST_NOKX_MODULE, false, false, false},
        {TLXTEST_KXLOGIN_MODULE, true, false, true},
        // Exports nothing by name but C_GetFunctionList: the standard functions come from its list.
        {TLXTEST_FL_MODULE, false, false, false},
    };
    for (const Case& c : cases) {
        install = std::make_unique<InstallDir>(c.module);
        OpenFrame();
        KeyrionManagerMain& manager = *frame->Manager();
        ASSERT_TRUE(manager.IsBound()) << c.module;
        EXPECT_TRUE(AllStandardBound(manager.p11)) << c.module;
        EXPECT_EQ(manager.KX_Login != nullptr, c.vendorLogin) << c.module;
        EXPECT_EQ(manager.KX_SetPIN != nullptr, c.vendorSetPin) << c.module;
        EXPECT_EQ(manager.KX_GetTokenInfo != nullptr, c.vendorTokenInfo) << c.module;
        CloseFrame();
        install.reset();
    }
}

TEST_F(BindingTest, FunctionListOnlyModuleExportsNoStandardName)
{
    TestModule module(TLXTEST_FL_MODULE);
    EXPECT_EQ(module.Symbol("C_Initialize"), nullptr);
    EXPECT_NE(module.Symbol("C_GetFunctionList"), nullptr);
}

TEST_F(BindingTest, ModuleLackingAStandardFunctionIsRefused)
{
    install = std::make_unique<InstallDir>(TLXTEST_INCOMPLETE_MODULE);
    Dialogs().ExpectMessage("Symbol not found in PKCS#11 module", "Tavro Manager - Error", wxICON_ERROR);
    OpenFrame();
    EXPECT_FALSE(frame->Manager()->IsBound());
    EXPECT_EQ(frame->Manager()->p11.C_Initialize, nullptr);
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

TEST_F(BindingTest, SecondLoadKeepsTheLoadedModule)
{
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    OpenFrame();
    KeyrionManagerMain& manager = *frame->Manager();
    const SharedLibrary* first = manager.moduleHandle.get();
    // Even with another module in the installation now, nothing is loaded again.
    install->InstallModule(TLXTEST_NOKX_MODULE);
    EXPECT_TRUE(manager.LoadModule());
    EXPECT_EQ(manager.moduleHandle.get(), first);
    EXPECT_NE(manager.KX_Login, nullptr);
}

TEST_F(BindingTest, BoundModuleMakesLegacyAlgorithmsAvailable)
{
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    OpenFrame();
    // Older PKCS#12 files protect their certificates with RC2-40.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_NE(rc2, nullptr);
    EVP_CIPHER_free(rc2);
}

TEST_F(BindingTest, DestroyingFinalisesWithoutClosingOrLoggingOut)
{
    SoftHsmStore store;
    store.InitToken("Binding", "12345678", "1234");
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    TestModule module(TLXTEST_MODULE);
    OpenFrame();
    KeyrionManagerMain& manager = *frame->Manager();
    ASSERT_EQ(manager.p11.C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    ASSERT_EQ(manager.p11.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_GE(count, 1u);
    ASSERT_EQ(manager.p11.C_OpenSession(slots[0], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                        &manager.session),
              CKR_OK);
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    ASSERT_EQ(manager.p11.C_Login(manager.session, CKU_USER, pin, sizeof(pin)), CKR_OK);
    module.ClearJournal();

    CloseFrame();
    EXPECT_EQ(module.Calls("C_Finalize").size(), 1u);
    EXPECT_TRUE(module.Calls("C_CloseSession").empty());
    EXPECT_TRUE(module.Calls("C_Logout").empty());
}

// Run by its own test entry with LD_LIBRARY_PATH naming a folder that holds the variant without
// vendor functions as libtlxcryptoki.so, while the installation's DLLs folder holds the full one.
TEST_F(BindingTest, ModuleFoundByTheLibrarySearchIsPreferred)
{
    if (!getenv("TAVRO_TEST_LIBRARY_SEARCH"))
        GTEST_SKIP() << "runs only in its own test entry, with LD_LIBRARY_PATH set";
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    OpenFrame();
    KeyrionManagerMain& manager = *frame->Manager();
    ASSERT_TRUE(manager.IsBound());
    EXPECT_EQ(manager.KX_Login, nullptr);
    EXPECT_EQ(fs::path(manager.moduleHandle->LoadedPath()).parent_path(), fs::path(getenv("TAVRO_TEST_LIBRARY_SEARCH")));
}

} // namespace
