#include "ui/DlgAbout.h"

#include "platform/AccessibleNames.h"
#include "platform/InstallLayout.h"
#include "platform/LibrarySearch.h"
#include "platform/ToolkitButtons.h"
#include "token/CardThread.h"
#include "token/KeyrionManagerMain.h"
#include "ui/InformationPage.h"
#include "ui/Mnemonics.h"
#include "ui/OperationScope.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

const wxWindowID DlgAbout::ID_PANEL1 = wxNewId();
const wxWindowID DlgAbout::ID_STATICTEXT1 = wxNewId();
const wxWindowID DlgAbout::ID_STATICTEXT2 = wxNewId();
const wxWindowID DlgAbout::ID_LISTBOX1 = wxNewId();
const wxWindowID DlgAbout::ID_STATICTEXT3 = wxNewId();
const wxWindowID DlgAbout::ID_BUTTON5 = wxNewId();

namespace {

constexpr int kBorder = 5;
// What the dialog's Close ends its modal loop with.
constexpr int kClosed = 4;
// The installation's folder of module files, relative to the working directory.
constexpr const char* kModuleFolder = "./DLLs";

// The 32 blank-padded bytes of a CK_INFO text without the padding (UTF-8, or Latin-1 when the
// module wrote something else).
wxString InfoText(const CK_UTF8CHAR* field, size_t size)
{
    size_t end = 0;
    while (end < size && field[end] != 0)
        ++end;
    size_t begin = 0;
    while (begin < end && field[begin] == ' ')
        ++begin;
    while (end > begin && field[end - 1] == ' ')
        --end;
    const char* bytes = reinterpret_cast<const char*>(field) + begin;
    const size_t length = end - begin;
    wxString text = wxString::FromUTF8(bytes, length);
    if (text.empty() && length > 0)
        text = wxString(bytes, wxConvISO8859_1, length);
    return text;
}

// The loaded token module's C_GetInfo: exported by name, else from its function list.
CK_C_GetInfo GetInfoEntry(const SharedLibrary& module)
{
    if (auto getInfo = reinterpret_cast<CK_C_GetInfo>(module.Symbol("C_GetInfo")))
        return getInfo;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(module.Symbol("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList && getList(&list) == CKR_OK && list)
        return list->C_GetInfo;
    return nullptr;
}

// The token module as it describes itself, whether or not a card has connected it. A module that
// is not initialised (no card yet, or the card went) is initialised for the question only and
// finalised again; one that is initialised holds the window's session and is left as it is.
ModuleVersionInfo TokenModuleInfo(KeyrionManagerMain* manager)
{
    ModuleVersionInfo info;
    if (!manager || !manager->IsBound())
        return info;
    const CK_C_GetInfo getInfo = GetInfoEntry(*manager->moduleHandle);
    if (!getInfo)
        return info;
    CK_INFO answer{};
    // Made where the module's other calls are made.
    const auto askInfo = [&] { return CardThread::Instance().Run([&] { return getInfo(&answer); }); };
    CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (manager->ModuleInitialised()) {
        rv = askInfo();
    } else if (manager->InitialiseModule() == CKR_OK) {
        rv = askInfo();
        manager->FinaliseModule();
    }
    if (rv != CKR_OK)
        return info;
    info.description = InfoText(answer.libraryDescription, sizeof(answer.libraryDescription));
    info.version = wxString::Format("%u.%u", unsigned(answer.libraryVersion.major),
                                    unsigned(answer.libraryVersion.minor));
    return info;
}

// The real file (links followed) that the token module's search would find under `name`: first
// the bare name through the system's library search, then the installation's copy. Empty when
// none. Only files are looked at: loading a library to learn where it is would run its
// initialisers inside the program.
fs::path FindModuleFile(const std::string& name)
{
    std::vector<fs::path> folders = LibrarySearchFolders();
    folders.emplace_back(kModuleFolder);
    return FindLibraryFile(name, folders);
}

} // namespace

DlgAbout::DlgAbout(KeyrionManagerMain* manager)
    : wxDialog(nullptr, wxID_ANY, _("About Tavro Manager"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      manager(manager)
{
    panel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxSize(350, 300), wxTAB_TRAVERSAL, "ID_PANEL1");
    auto* box = new wxStaticBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "ID_STATICBOX1");
    auto* column = new wxStaticBoxSizer(box, wxVERTICAL);

    // The release lines name fixed products and stay as they are in every language.
    managerVersionText = new wxStaticText(box, ID_STATICTEXT1, "Tavro Manager V 2.2", wxDefaultPosition,
                                          wxDefaultSize, 0, "ID_STATICTEXT1");
    column->Add(managerVersionText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
    middlewareVersionText = new wxStaticText(box, ID_STATICTEXT2, "Tavro V 4.6 SR12", wxDefaultPosition,
                                             wxDefaultSize, 0, "ID_STATICTEXT2");
    column->Add(middlewareVersionText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
    column->Add(50, 20);

    moduleList = new wxListBox(box, ID_LISTBOX1, wxDefaultPosition, wxSize(300, 100), 0, nullptr, wxLB_SINGLE,
                               wxDefaultValidator, "ID_LISTBOX1");
    moduleList->Append(wxEmptyString);
    // The middleware's libraries, under its release line.
    SetAccessibleName(*moduleList, middlewareVersionText->GetLabelText());
    column->Add(moduleList, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

    makerText = new wxStaticText(box, ID_STATICTEXT3,
                                 wxString::Format(_(L"Quorvel Technologies \u00A9 %d"), wxDateTime::Now().GetYear()),
                                 wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT3");
    column->Add(makerText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

    closeButton = new wxButton(box, ID_BUTTON5, ToolkitButtonLabel(wxID_CLOSE), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON5");
    column->Add(closeButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

    // The box stays inside the client area, with the same margin on every side.
    column->SetMinSize(wxSize(340 - 2 * kBorder, 290 - 2 * kBorder));
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(column, 0, wxALL, kBorder);
    panel->SetSizer(panelSizer);
    // The client area and the panel in it hold the box whole: 340 x 290 where the texts fit, more
    // where a translation needs it.
    wxSize client(340, 290);
    client.IncTo(panelSizer->GetMinSize());
    SetClientSize(client);
    panel->SetSize(client);
    panel->Layout();
    Centre(wxBOTH);

    closeButton->SetDefault();
    closeButton->SetFocus();
    SetEscapeId(ID_BUTTON5);
    AssignMnemonics(*this);
    Bind(wxEVT_BUTTON, &DlgAbout::OnClose, this, ID_BUTTON5);

    FillModuleList(ModuleFileNames());
}

const std::vector<wxString>& DlgAbout::ModuleFileNames()
{
    static const std::vector<wxString> names = {
        kModuleFileName,       "libtlxcspgui.so",    "libtlxcardamod.so",   "libtlxcardbmod.so",
        "libtlxcardcmod.so",   "libtlxcarddmod.so",  "libtlxcardemod.so",   "libtlxreaderstd.so",
        "libtlxreaderpcsc2.so", "libtlxreaderccida.so", "libtlxreaderccidb.so",
    };
    return names;
}

void DlgAbout::FillModuleList(const std::vector<wxString>& names)
{
    moduleList->Clear();
    for (const wxString& name : names) {
        const ModuleVersionInfo info = ReadModuleVersionInfo(name);
        if (info.description && !info.description->empty())
            moduleList->Append(name + " V." + info.version.value_or(wxString()));
    }
}

ModuleVersionInfo DlgAbout::ReadModuleVersionInfo(const wxString& fileName) const
{
    if (fileName == kModuleFileName)
        return TokenModuleInfo(manager);
    ModuleVersionInfo info;
    const fs::path real = FindModuleFile(fileName.utf8_string());
    if (real.empty())
        return info;
    const wxString realName = wxString::FromUTF8(real.filename().string());
    info.description = realName;
    info.version = VersionInFileName(realName);
    return info;
}

std::optional<wxString> DlgAbout::VersionInFileName(const wxString& fileName)
{
    const size_t suffix = fileName.find(".so.");
    if (suffix == wxString::npos)
        return std::nullopt;
    const wxString version = fileName.substr(suffix + 4);
    if (version.empty() || !wxIsdigit(version[0]) || !wxIsdigit(version.Last()))
        return std::nullopt;
    for (const wxUniChar c : version)
        if (!wxIsdigit(c) && c != '.')
            return std::nullopt;
    return version;
}

void DlgAbout::OnClose(wxCommandEvent&)
{
    EndModal(kClosed);
}

void InformationPage::OnAbout(wxCommandEvent&)
{
    OperationScope operation(frame);
    DlgAbout dialog(&Manager());
    dialog.ShowModal();
}
