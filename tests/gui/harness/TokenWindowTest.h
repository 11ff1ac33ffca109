// Base fixture of the window tests that need a token: a fresh SoftHSM store with one token behind
// the test token module, the window, and a card that arrives in a reader.
//
// The card arrives as the reader notifier would announce it (EVT_READER_ADDED, EVT_CARD_INSERTED
// posted to the window); the window's handlers, the token module and SoftHSM are the real ones.
// The notifier itself is tested against a real pcscd elsewhere.
#pragma once

#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "soft_hsm_store.h"
#include "test_module.h"

#include <memory>
#include <string>
#include <vector>

class KeyrionManagerMain;

class TokenWindowTest : public GuiTest {
protected:
    static constexpr const char* kLabel = "Tavro Test";
    static constexpr const char* kSoPin = "12345678";
    static constexpr const char* kUserPin = "1234";
    static constexpr const char* kReader = "Virtual PCD 00 00";

    void TearDown() override;

    // Makes the store and the installation with `modulePath`, opens the window.
    void Open(const char* modulePath = TLXTEST_MODULE, bool admin = false);
    // The reader and its card are announced to the window.
    void PostCardArrival();
    // The card arrives in the reader; waits until the window shows the token.
    void InsertCard();
    void Connect(const char* modulePath = TLXTEST_MODULE, bool admin = false)
    {
        Open(modulePath, admin);
        InsertCard();
    }

    KeyrionManagerMain& Manager();
    tavro::test::TestModule& Module() { return *module; }

    void ChoosePinKind(int index);
    // The notifier's report of the card leaving the reader.
    void PostCardRemoval();
    // A second reader announced to the window, with or without a card.
    void PostReader(const wxString& reader, bool card);

    // Calls of `function` made since the journal was last cleared.
    std::vector<TmCall> Calls(const char* function) { return module->Calls(function); }
    // Function names of the journal since it was last cleared, in order.
    std::vector<std::string> CallSequence();
    static std::string PinOf(const TmCall& call);
    static std::string NewPinOf(const TmCall& call);

    // Tries a login on a session of its own (only while the window holds no login, since a logout
    // ends the token's login for every session). Clears the journal.
    CK_RV TryLogin(CK_USER_TYPE userType, const std::string& pin);

    std::unique_ptr<tavro::test::SoftHsmStore> store;
    std::unique_ptr<InstallDir> install;
    std::unique_ptr<tavro::test::TestModule> module;
    std::string serial;
};
