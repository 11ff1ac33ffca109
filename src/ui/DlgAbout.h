// The About box: the releases of the manager and of the middleware, and the middleware's module
// files found on this machine with their versions.
#pragma once

#include <wx/dialog.h>

#include <optional>
#include <vector>

class KeyrionManagerMain;
class wxButton;
class wxListBox;
class wxPanel;
class wxStaticText;

// What the list says about one module file; each part may be absent.
struct ModuleVersionInfo {
    std::optional<wxString> description;
    std::optional<wxString> version;
};

class DlgAbout : public wxDialog {
public:
    // `manager`: the window's token object, whose bound module answers for the token module
    // (may be null: the token module is then left out).
    explicit DlgAbout(KeyrionManagerMain* manager);

    // The middleware's module files, in the order the list shows them.
    static const std::vector<wxString>& ModuleFileNames();

    // Rebuilds the list: one entry "<name> V.<version>" per module whose record has a description.
    void FillModuleList(const std::vector<wxString>& names);

    // The record of one module file (a bare file name). The token module answers through its own
    // C_GetInfo when the manager has it bound, with or without a card; any other module is looked
    // for as the token module is (library search, then ./DLLs/), without loading it, and described
    // by the file behind its links.
    ModuleVersionInfo ReadModuleVersionInfo(const wxString& fileName) const;

    // The version a library file's real name carries after ".so." ("libx.so.4.6.12" gives
    // "4.6.12"); absent when there is none.
    static std::optional<wxString> VersionInFileName(const wxString& fileName);

    void OnClose(wxCommandEvent& event);

    static const wxWindowID ID_PANEL1, ID_STATICTEXT1, ID_STATICTEXT2, ID_LISTBOX1, ID_STATICTEXT3, ID_BUTTON5;

private:
    KeyrionManagerMain* manager;
    wxPanel* panel = nullptr;
    wxStaticText* managerVersionText = nullptr;
    wxStaticText* middlewareVersionText = nullptr;
    wxListBox* moduleList = nullptr;
    wxStaticText* makerText = nullptr;
    wxButton* closeButton = nullptr;
};
