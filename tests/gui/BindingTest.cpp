// Loading and binding the token module: which file is loaded, which entry points are bound, what
// the user sees when it is missing or unusable, and how the binding ends.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "soft_hsm_store.h"
#include "test_module.h"
#include "token/KeyrionManagerMain.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <iterator>
#include <filesystem>

namespace fs = std::filesystem;
using tavro::test::SoftHsmStore;
using tavro::test::TestModule;

namespace {

// The 21 standard functions the program calls, each with what the binding holds for it and what
// the module's own function list gives for it.
struct StandardFunction {
    const char* name;
    // Reads the entry out of a set of bound pointers. The tests apply it to both moduleFunctions
    // and p11 of the manager, so one table serves the checks for a full binding and for an empty
    // one.
    void* (*bound)(const StandardEntryPoints&);
    void* (*listed)(CK_FUNCTION_LIST_PTR);
};
// Builds one row from a single identifier: C_Login becomes the string "C_Login", the member
// p.C_Login and the member list->C_Login, so a row cannot pair a name with another function's
// pointer. The lambdas capture nothing, which is what lets them convert to the plain function
// pointers of the struct.
#define STANDARD(fn)                                                                          \
    StandardFunction                                                                          \
    {                                                                                         \
        #fn, [](const StandardEntryPoints& p) { return reinterpret_cast<void*>(p.fn); },      \
            [](CK_FUNCTION_LIST_PTR list) { return reinterpret_cast<void*>(list->fn); }       \
    }
// A function listed here is expected to be bound in every variant, and its absence to make the
// whole module refused. The signing pair is optional and therefore stays out; it is checked
// separately.
const StandardFunction kStandardFunctions[] = {
    STANDARD(C_Initialize),       STANDARD(C_GetSlotList),       STANDARD(C_FindObjectsInit),
    STANDARD(C_FindObjects),      STANDARD(C_FindObjectsFinal),  STANDARD(C_GetAttributeValue),
    STANDARD(C_SetAttributeValue), STANDARD(C_Login),            STANDARD(C_Logout),
    STANDARD(C_Finalize),         STANDARD(C_OpenSession),       STANDARD(C_CloseSession),
    STANDARD(C_GetTokenInfo),     STANDARD(C_GetMechanismList),  STANDARD(C_GetMechanismInfo),
    STANDARD(C_SetPIN),           STANDARD(C_InitPIN),           STANDARD(C_InitToken),
    STANDARD(C_GenerateKeyPair),  STANDARD(C_CreateObject),      STANDARD(C_DestroyObject),
};
#undef STANDARD
static_assert(std::size(kStandardFunctions) == 21);

class BindingTest : public GuiTest {
protected:
    // Held by pointer so that a test can choose the variant before it opens the window, and the
    // looping tests can replace the installation between rounds.
    std::unique_ptr<InstallDir> install;
};

TEST_F(BindingTest, WithoutModuleTheWindowOpensInItsNoTokenState)
{
    install = std::make_unique<InstallDir>("");
    // Expected before OpenFrame because the message comes up while the window is opening.
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    EXPECT_FALSE(frame->Manager()->IsBound());
    // Asking again does not help while the installation still has no module: the answer stays
    // false.
    EXPECT_FALSE(frame->Manager()->LoadModule());
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
    EXPECT_EQ(Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText(), "--");
}

TEST_F(BindingTest, VariantsBindWhatTheyOffer)
{
    // The three flags say which KX_ pointers must be non-null. They are separate because a variant
    // may offer some and not others: the login variant has KX_Login and KX_GetTokenInfo but no
    // KX_SetPIN.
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
        // A second handle on the module the window loads. Comparing addresses works only because
        // both lead to the same loaded library.
        TestModule module(c.module);
        OpenFrame();
        KeyrionManagerMain& manager = *frame->Manager();
        ASSERT_TRUE(manager.IsBound()) << c.module;
        // Each entry is the module's own function of that name: by export, or from its list.
        for (const StandardFunction& function : kStandardFunctions) {
            // The export is asked first and the list only fills the gap. For C_Initialize in the
            // function list variant, Symbol gives null, so the expected address is the list's
            // C_Initialize.
            void* expected = module.Symbol(function.name);
            if (!expected)
                expected = function.listed(module.Functions());
            // Needed beside the comparison below: if neither the export nor the list had the
            // function, null would equal null and the comparison alone would pass.
            EXPECT_NE(function.bound(manager.moduleFunctions), nullptr) << c.module << " " << function.name;
            EXPECT_EQ(function.bound(manager.moduleFunctions), expected) << c.module << " " << function.name;
        }
        // The optional signing pair, which every variant offers.
        EXPECT_EQ(reinterpret_cast<void*>(manager.moduleFunctions.C_SignInit),
                  reinterpret_cast<void*>(module.Functions()->C_SignInit))
            << c.module;
        EXPECT_EQ(reinterpret_cast<void*>(manager.moduleFunctions.C_Sign), reinterpret_cast<void*>(module.Functions()->C_Sign))
            << c.module;
        EXPECT_TRUE(manager.CanSign()) << c.module;
        EXPECT_EQ(manager.KX_Login != nullptr, c.vendorLogin) << c.module;
        EXPECT_EQ(manager.KX_SetPIN != nullptr, c.vendorSetPin) << c.module;
        EXPECT_EQ(manager.KX_GetTokenInfo != nullptr, c.vendorTokenInfo) << c.module;
        // The window goes before the installation it was opened over, and the next round starts
        // with neither.
        CloseFrame();
        install.reset();
    }
}

// Secures the premise of the function list case above: if this variant exported the standard
// names, that case would pass without the list ever being used.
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
    // A refused module leaves no entry behind that a caller could mistake for a working binding.
    EXPECT_EQ(frame->Manager()->p11.C_Initialize, nullptr);
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

// Takes away one function per round and expects all 21 entries to be null. With C_Login missing,
// for example, the other 20 are on offer, yet none of them may stay in p11.
TEST_F(BindingTest, ModuleLackingAnyOneStandardFunctionIsRefused)
{
    // This variant hands out everything through its function list, which can leave one entry empty.
    TestModule module(TLXTEST_FL_MODULE);
    for (const StandardFunction& function : kStandardFunctions) {
        SCOPED_TRACE(function.name);
        // Has to precede OpenFrame, since the window reads the function list while it opens.
        module.SetMissingFunction(function.name);
        install = std::make_unique<InstallDir>(TLXTEST_FL_MODULE);
        Dialogs().ExpectMessage("Symbol not found in PKCS#11 module", "Tavro Manager - Error", wxICON_ERROR);
        OpenFrame();
        EXPECT_FALSE(frame->Manager()->IsBound());
        for (const StandardFunction& other : kStandardFunctions)
            EXPECT_EQ(other.bound(frame->Manager()->p11), nullptr) << other.name;
        CloseFrame();
        // Checked in each round, so that a message that fails to appear is reported under the
        // function named by the trace.
        Dialogs().VerifyAllShown();
        install.reset();
    }
    module.SetMissingFunction("");
}

TEST_F(BindingTest, CryptographicProvidersDoNotWaitForAModule)
{
    // Providers are loaded for the whole process. If an earlier test had already brought in
    // "legacy", the checks below would prove nothing about this window.
    if (OSSL_PROVIDER_available(nullptr, "legacy"))
        GTEST_SKIP() << "needs a process of its own, as the suite runs it";
    install = std::make_unique<InstallDir>("");
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    OpenFrame();
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
    // Worth its own check: once a provider is loaded explicitly, OpenSSL no longer falls back to
    // "default" by itself, so it has to be loaded as well.
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "default"));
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
    // The variant installed second has no KX_Login, so a non-null pointer shows that the binding
    // still comes from the first module.
    EXPECT_NE(manager.KX_Login, nullptr);
}

TEST_F(BindingTest, BoundModuleMakesLegacyAlgorithmsAvailable)
{
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    OpenFrame();
    // Older PKCS#12 files protect their certificates with RC2-40.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    // OpenSSL keeps RC2 in its legacy provider, so the fetch gives null when that is not loaded.
    // EVP_CIPHER_free accepts null, so no early exit is needed.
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
    ASSERT_EQ(manager.InitialiseModule(), CKR_OK);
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
    // The dynamic loader reads LD_LIBRARY_PATH when the process starts, so setting it from inside
    // the test would come too late.
    if (!getenv("TAVRO_TEST_LIBRARY_SEARCH"))
        GTEST_SKIP() << "runs only in its own test entry, with LD_LIBRARY_PATH set";
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    OpenFrame();
    KeyrionManagerMain& manager = *frame->Manager();
    ASSERT_TRUE(manager.IsBound());
    // Null tells the two copies apart: the full variant in the installation would have bound
    // KX_Login.
    EXPECT_EQ(manager.KX_Login, nullptr);
    // Paths are compared as written, so the variable must name the folder without a trailing
    // slash: "/a/b/" and "/a/b" are different to fs::path.
    EXPECT_EQ(fs::path(manager.moduleHandle->LoadedPath()).parent_path(), fs::path(getenv("TAVRO_TEST_LIBRARY_SEARCH")));
}

} // namespace
