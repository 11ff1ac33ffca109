// The file dialogs of the program. Each kind of file starts in the folder last chosen for it while
// the program runs (nothing is kept between runs), the first time in the user's documents folder,
// never in the installation folder; a save suggests a name with the extension of the chosen file
// type, and the extension follows the type the user picks.
#pragma once

#include <wx/string.h>

#include <optional>

// The kinds of file whose folders are remembered apart.
enum class FileKind { Certificate, PublicKey, CertificateRequest, Import };

struct ChosenFile {
    wxString path;
    int fileType = 0; // an index of the dialog's file types
};

// Asks where to save a file of `kind`, starting in the folder last chosen for it while that still
// exists, else in the user's documents folder. The name suggested is `label` made fit for a file
// name (every '/' and every character another system's disk refuses in a name, \:*?<>| and the
// double quote, becomes '-'; control characters and the marks that change the direction of text
// become blanks, runs of blanks one; no dots or blanks at either end; at most 64 characters and 200
// bytes of UTF-8), the kind's own word ("certificate") where that leaves nothing, with the
// extension of the first file type of `wildcard`; the extension follows the file type chosen while
// the name ends in one of the types' extensions. Nothing when cancelled.
std::optional<ChosenFile> ChooseFileToSave(FileKind kind, const wxString& message, const wxString& wildcard,
                                           const wxString& label);

// Asks for a file to open, starting in the folder of `typedPath` where that names, in full, an
// existing file or folder, else where a save of `kind` would. Nothing when cancelled.
std::optional<wxString> ChooseFileToOpen(FileKind kind, const wxString& message, const wxString& wildcard,
                                         const wxString& typedPath);

// The information box after a good save: `saved` ("Certificate correctly saved") and where the
// file went.
void TellSaved(const wxString& saved, const wxString& path);
