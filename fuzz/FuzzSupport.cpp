/*
 * Gives the fuzz targets one token object that lives for the whole process and is put back to a
 * known state for each input. The first request starts the toolkit, then builds the object with a
 * conversation and a view that do nothing, so no input waits for a person. Failure to start or
 * bind aborts at once, since later inputs would test nothing.
 */
#include "FuzzSupport.h"

#include "ScriptedModule.h"
#include "token/KeyrionManagerMain.h"
#include "token/TokenView.h"
#include "token/UserConversation.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

void StartToolkit()
{
    static wxInitializer* toolkit = nullptr;
    if (toolkit)
        return;
    toolkit = new wxInitializer;
    if (!toolkit->IsOk()) {
        std::fputs("fuzz: wxWidgets did not start\n", stderr);
        std::abort();
    }
    wxLog::EnableLogging(false);
}

namespace {

// Nobody to ask: nothing is told, every question is cancelled, progress goes unseen.
class NobodyThere : public UserConversation {
    class UnseenProgress : public ProgressReport {
        void Update(int, const wxString&) override {}
    };

public:
    void Tell(const Message&) override {}
    bool Confirm(const Message&) override { return false; }
    std::optional<SecretText> AskSecret(const SecretRequest&) override { return std::nullopt; }
    std::unique_ptr<ProgressReport> BeginProgress(const wxString&, const wxString&) override
    {
        return std::make_unique<UnseenProgress>();
    }
};

// No window: nothing shows the token.
class NoWindow : public TokenView {
public:
    void SlotConnected(int) override {}
    void TokenInfoChanged() override {}
    void ContentRead(const std::vector<ContentItem>&) override {}
    void ContentForgotten() override {}
    void TokenReinitialised() override {}
    void ContentStateChanged() override {}
    void ClearPinFieldsLater() override {}
};

} // namespace

KeyrionManagerMain& ScriptedManager()
{
    static KeyrionManagerMain* manager = nullptr;
    if (!manager) {
        StartToolkit();
        // Static, so both still exist on later calls, when the same manager is used again.
        static NobodyThere nobody;
        static NoWindow noWindow;
        manager = new KeyrionManagerMain(nobody, noWindow);
        if (!manager->IsBound()) {
            std::fputs("fuzz: the scripted module was not bound\n", stderr);
            std::abort();
        }
    }
    return *manager;
}

KeyrionManagerMain& FreshConnection(const uint8_t* script, size_t size)
{
    KeyrionManagerMain& manager = ScriptedManager();
    // The previous script's buffer may be gone by now, so the new one is installed before the
    // manager is touched.
    ScriptedModuleStart(script, size);
    manager.EmptyObjectTables();
    // Set by hand: the scripted module lists no slots and refuses C_OpenSession, so no real
    // connection could set them.
    manager.connected = manager.cardPresent = true;
    manager.session = 1;
    manager.loggedIn = false;
    manager.specificDataRead = false;
    // Leftovers of one input must not change how the next behaves, or a crash could not be
    // replayed alone.
    manager.workBuffer.fill(0);
    return manager;
}
