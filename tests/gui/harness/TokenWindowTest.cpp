/*
 * Stacks the token store, the installation folder and the test module under the window, then feeds
 * it reader events. Open must come first, since the other helpers use the frame or module it
 * makes. Posted card events take effect only once the loop is pumped.
 */
#include "TokenWindowTest.h"

#include "NotifierPosts.h"
#include "token/KeyrionManagerMain.h"

#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

void TokenWindowTest::TearDown()
{
    // The base fixture is torn down while the module still exists; then module, folder and store
    // go in the reverse of the order Open made them.
    GuiTest::TearDown();
    module.reset();
    install.reset();
    store.reset();
}

void TokenWindowTest::Open(const char* modulePath, bool admin)
{
    store = std::make_unique<tavro::test::SoftHsmStore>();
    // The token is initialised in the store before the test module object is made.
    serial = store->InitToken(kLabel, kSoPin, kUserPin);
    install = std::make_unique<InstallDir>(modulePath);
    module = std::make_unique<tavro::test::TestModule>(modulePath);
    module->Reset();
    OpenFrame(admin);
}

void TokenWindowTest::PostCardArrival()
{
    PostReaderAdded(*frame->GetEventHandler(), kReader, true);
}

void TokenWindowTest::InsertCard()
{
    PostCardArrival();
    ASSERT_TRUE(PumpUntil([&] { return Control<wxStaticText>("ID_STATICTEXT23")->GetLabelText().StartsWith(kLabel); }))
        << "the token never showed";
    // Drops the calls made while connecting, so a test's journal starts with its own actions.
    module->ClearJournal();
}

KeyrionManagerMain& TokenWindowTest::Manager()
{
    return *frame->Manager();
}

void TokenWindowTest::PostCardRemoval()
{
    PostCardRemoved(*frame->GetEventHandler(), kReader);
}

void TokenWindowTest::PostReader(const wxString& reader, bool card)
{
    PostReaderAdded(*frame->GetEventHandler(), reader, card);
    PumpPending();
}


void TokenWindowTest::ChoosePinKind(int index)
{
    // Selecting from code sends no combo box event, so handlers of a user's choice don't run.
    Control<wxComboBox>("ID_COMBOBOX1")->SetSelection(index);
}

std::vector<std::string> TokenWindowTest::CallSequence()
{
    std::vector<std::string> names;
    for (const TmCall& call : module->Journal())
        names.push_back(call.function);
    return names;
}

std::string TokenWindowTest::PinOf(const TmCall& call)
{
    // A null PIN pointer stays distinct from an empty PIN, which gives an empty string. The length
    // is passed because PKCS#11 PINs carry no terminator.
    return call.pinNull ? "<null>" : std::string(reinterpret_cast<const char*>(call.pin), call.pinLen);
}

std::string TokenWindowTest::NewPinOf(const TmCall& call)
{
    return call.newPinNull ? "<null>" : std::string(reinterpret_cast<const char*>(call.newPin), call.newPinLen);
}

CK_RV TokenWindowTest::TryLogin(CK_USER_TYPE userType, const std::string& pin)
{
    CK_FUNCTION_LIST_PTR p11 = module->Functions();
    // False when the library was already initialised, for instance by the window; finalising it
    // then would end the window's sessions as well.
    const bool initialised = p11->C_Initialize(nullptr) == CKR_OK;
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    // Room for eight slots with a token; with more, the call fails with CKR_BUFFER_TOO_SMALL,
    // which becomes the answer.
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, slots, &count);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (rv == CKR_OK && count > 0)
        rv = p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK) {
        // C_Login takes a non-const pointer, hence the copy.
        std::string copy = pin;
        rv = p11->C_Login(session, userType, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
        if (rv == CKR_OK)
            p11->C_Logout(session);
        p11->C_CloseSession(session);
    }
    if (initialised)
        p11->C_Finalize(nullptr);
    module->ClearJournal();
    return rv;
}
