#include "ui/FileChooser.h"

#include "platform/NativeDialogs.h"
#include "platform/UserFolders.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <map>
#include <vector>

namespace {

constexpr size_t kMaxNameCharacters = 64;
// Room for the extension within the 255 bytes a file name may have.
constexpr size_t kMaxNameBytes = 200;

// The folders chosen in this run, by kind of file.
std::map<FileKind, wxString>& ChosenFolders()
{
    static std::map<FileKind, wxString> folders;
    return folders;
}

void RememberFolderOf(FileKind kind, const wxString& path)
{
    const wxString folder = wxFileName(path).GetPath();
    if (!folder.empty())
        ChosenFolders()[kind] = folder;
}

// The marks that change the direction of the text after them (the Arabic letter mark, the
// left-to-right and right-to-left marks, embeddings, overrides and isolates): a name with one
// reads otherwise than it is.
bool TurnsText(wxUint32 code)
{
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

wxString WithoutDotsAndBlanksAtTheEnds(const wxString& name)
{
    const size_t first = name.find_first_not_of(". ");
    if (first == wxString::npos)
        return {};
    return name.substr(first, name.find_last_not_of(". ") - first + 1);
}

// The extension each file type of `wildcard` gives a name, from its first pattern: ".cer" for
// "*.cer"; empty for a type without one ("*").
std::vector<wxString> TypeExtensions(const wxString& wildcard)
{
    wxArrayString descriptions, filters;
    wxParseCommonDialogsFilter(wildcard, descriptions, filters);
    std::vector<wxString> extensions;
    for (const wxString& patterns : filters) {
        const wxString first = patterns.BeforeFirst(';');
        const wxString extension = first.StartsWith("*.") ? first.Mid(1) : wxString();
        extensions.push_back(extension.find_first_of("*?") == wxString::npos ? extension : wxString());
    }
    return extensions;
}

// Gives the name in the dialog's name field the extension of the file type now chosen, where it
// ends in the extension of one of the dialog's types; any other name stays as the user typed it.
void FollowFileType(wxFileDialog& dialog, const std::vector<wxString>& extensions)
{
    const int type = dialog.GetFilterIndex();
    if (type < 0 || size_t(type) >= extensions.size() || extensions[size_t(type)].empty())
        return;
    const wxString name = wxString::FromUTF8(NativeChooserName(dialog.GetHandle()));
    for (const wxString& extension : extensions) {
        if (extension.empty() || name.length() <= extension.length() ||
            !name.Right(extension.length()).IsSameAs(extension, false))
            continue;
        const wxString renamed = name.Left(name.length() - extension.length()) + extensions[size_t(type)];
        if (renamed != name)
            dialog.SetFilename(renamed);
        return;
    }
}

// The name a save suggests where the label gives none.
wxString NameWithoutLabel(FileKind kind)
{
    switch (kind) {
    // TRANSLATORS: the name suggested for a saved certificate's file, where its label gives none.
    case FileKind::Certificate: return _("certificate");
    // TRANSLATORS: the name suggested for a saved public key's file, where no label gives one.
    case FileKind::PublicKey: return _("public key");
    // TRANSLATORS: the name suggested for a saved certificate request's file, where its common name
    // gives none.
    case FileKind::CertificateRequest: return _("certificate request");
    case FileKind::Import: break;
    }
    return {};
}

// The folder a file dialog of `kind` starts in.
wxString StartingFolder(FileKind kind)
{
    const auto chosen = ChosenFolders().find(kind);
    if (chosen != ChosenFolders().end() && wxDirExists(chosen->second))
        return chosen->second;
    return wxString::FromUTF8(UserDocumentsFolder().string());
}

// `label` made fit to be a file name, `fallback` where nothing is left (see ChooseFileToSave).
wxString SafeFileName(const wxString& label, const wxString& fallback)
{
    const wxString refused = "/\\:*?\"<>|";
    wxString name;
    for (const wxUniChar c : label) {
        const wxUint32 code = c.GetValue();
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || TurnsText(code) || c == ' ') {
            if (!name.EndsWith(" "))
                name += ' ';
        } else {
            name += refused.Find(c) == wxNOT_FOUND ? c : wxUniChar('-');
        }
    }
    name = WithoutDotsAndBlanksAtTheEnds(name).Left(kMaxNameCharacters);
    while (name.utf8_str().length() > kMaxNameBytes)
        name.RemoveLast();
    name = WithoutDotsAndBlanksAtTheEnds(name);
    return name.empty() ? fallback : name;
}

} // namespace

std::optional<ChosenFile> ChooseFileToSave(FileKind kind, const wxString& message, const wxString& wildcard,
                                           const wxString& label)
{
    const std::vector<wxString> extensions = TypeExtensions(wildcard);
    const wxString name =
        SafeFileName(label, NameWithoutLabel(kind)) + (extensions.empty() ? wxString() : extensions.front());
    wxFileDialog chooser(nullptr, message, StartingFolder(kind), name, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                         wxDefaultPosition, wxDefaultSize, "filedlg");
    const FileTypeWatch typeWatch(chooser.GetHandle(), [&] { FollowFileType(chooser, extensions); });
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    RememberFolderOf(kind, chooser.GetPath());
    return ChosenFile{chooser.GetPath(), chooser.GetFilterIndex()};
}

std::optional<wxString> ChooseFileToOpen(FileKind kind, const wxString& message, const wxString& wildcard,
                                         const wxString& typedPath)
{
    // A path typed in full; a relative one would be taken from the working directory.
    wxString folder = StartingFolder(kind);
    if (wxFileName(typedPath).IsAbsolute() && wxDirExists(typedPath))
        folder = typedPath;
    else if (wxFileName(typedPath).IsAbsolute() && wxFileExists(typedPath))
        folder = wxFileName(typedPath).GetPath();
    wxFileDialog chooser(nullptr, message, folder, wxEmptyString, wildcard, wxFD_OPEN, wxDefaultPosition,
                         wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    RememberFolderOf(kind, chooser.GetPath());
    return chooser.GetPath();
}

void TellSaved(const wxString& saved, const wxString& path)
{
    // TRANSLATORS: the line under "Certificate correctly saved" and the like; %s is the file's path.
    const wxString where = wxString::Format(_("Saved to %s"), path);
    wxMessageBox(saved + "\n" + where, _("Tavro Manager"), wxOK | wxICON_INFORMATION);
}
