// The file dialogs of every save and of the import as the desktop's chooser shows them: the folder
// each kind of file starts in, the name a save suggests and its extension as the user picks another
// file type, and the import's file types.
#include "FileChooserWidgets.h"
#include "FileTypes.h"
#include "GuiTest.h"
#include "SaveChecks.h"

#include "../unit/ScopedVariable.h"
#include "ui/CertInfoDialog.h"
#include "ui/CertificateFiles.h"
#include "ui/ImportCertDlg.h"
#include "ui/ViewPubKeyInfoDlg.h"

#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <functional>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
const std::string kDer("\x30\x82\x01\x0A\x02\x82\x01\x01\x00\xC3\x5A", 11);
const std::string kRequestPem = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";

// One save of the program, as the user starts it.
struct Save {
    const char* name;
    // The kind of file, whose folder is remembered apart from the other kinds'.
    const char* kind;
    wxString message;
    wxString wildcard;
    wxString savedText;
    std::vector<wxString> extensions; // of its file types, in order
    wxString nameWithoutLabel;
    // Starts the save, the file named after `label`.
    std::function<void(const wxString& label)> start;
};

const std::vector<Save>& Saves()
{
    static const std::vector<Save> saves = {
        {"Save Object", "certificate", "Save certificate to file", kCertificateFileTypes, "Certificate correctly saved",
         {".cer", ".pem", ".crt"}, "certificate",
         [](const wxString& label) {
             SaveCertificateToFile(reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size(), label);
         }},
        {"the certificate dialog's Save to file", "certificate", "Save certificate to file", kCertificateFileTypes,
         "Certificate correctly saved", {".cer", ".pem", ".crt"}, "certificate",
         [](const wxString& label) {
             CertInfoDialog dialog;
             dialog.SetCertificate(reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size(), label);
             Press(&dialog, "ID_BUTTON1");
         }},
        {"the public key dialog's Save", "public key", "Save public key to file", kKeyFileTypes,
         "Public key correctly saved", {".pub", ".pem"}, "public key",
         [](const wxString& label) {
             ViewPubKeyInfoDlg dialog;
             dialog.SetKey("C35A0B7E91D400FF3C", "010001");
             dialog.SetFileLabel(label);
             Press(&dialog, "ID_BUTTON2");
         }},
        {"a certificate request's save", "certificate request", "Save certificate request", kRequestFileTypes,
         "Certificate request correctly saved", {".csr", ".pem"}, "certificate request",
         [](const wxString& label) { SaveCertificateRequestToFile(kRequestPem, label); }},
    };
    return saves;
}

// A user whose documents folder, named in user-dirs.dirs, is not ~/Documents, running the program
// from its installation folder (the working directory).
class FileDialogTest : public GuiTest {
protected:
    FileDialogTest()
    {
        fs::create_directories(documents);
        fs::create_directories(home / "Documents");
        fs::create_directories(scratch / "config");
        fs::create_directories(installation);
        WriteBytes(scratch / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n");
        fs::current_path(installation);
    }
    ~FileDialogTest() override { fs::current_path(workingDirectory); }

    static FileDialogAnswer Cancelled()
    {
        FileDialogAnswer answer;
        answer.ok = false;
        return answer;
    }

    // The save's dialog opens in `folder` suggesting `name`, and is answered as `answer` says.
    void ExpectSaveDialog(const Save& save, const fs::path& folder, const wxString& name,
                          FileDialogAnswer answer = Cancelled())
    {
        answer.start = FileDialogStart{PathText(folder), name};
        Dialogs().ExpectFileDialog(save.message, save.wildcard, kSaveStyle, std::move(answer));
    }

    ScratchFolder scratch;
    const fs::path home = scratch / "home";
    const fs::path documents = home / "Mes documents";
    const fs::path installation = scratch / "installation";
    const fs::path workingDirectory = fs::current_path();
    ScopedVariable homeVariable{"HOME", home.string()};
    ScopedVariable configVariable{"XDG_CONFIG_HOME", (scratch / "config").string()};
};

TEST_F(FileDialogTest, EachKindOfFileStartsInTheDocumentsFolderThenWhereItsLastFileWent)
{
    // The folder each kind of file went to last.
    std::map<std::string, fs::path> lastFolder;
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.name);
        const fs::path first = lastFolder.count(save.kind) ? lastFolder[save.kind] : documents;
        const fs::path target = scratch / (std::string("saved by ") + save.name);
        fs::create_directories(target);
        const wxString name = L"Zo\u00EB" + save.extensions.front();
        FileDialogAnswer answer;
        answer.path = PathText(target / name.utf8_string());
        ExpectSaveDialog(save, first, name, answer);
        ExpectSavedBox(save.savedText, target / name.utf8_string());
        save.start(L"Zo\u00EB");
        Dialogs().VerifyAllShown();
        lastFolder[save.kind] = target;

        // Cancelled: nothing saved, the folder stays.
        ExpectSaveDialog(save, target, name);
        save.start(L"Zo\u00EB");
        Dialogs().VerifyAllShown();
        ExpectSaveDialog(save, target, name);
        save.start(L"Zo\u00EB");
        Dialogs().VerifyAllShown();
    }

    // A folder that has gone since: the documents folder again.
    for (const auto& [kind, folder] : lastFolder)
        fs::remove_all(folder);
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.name);
        ExpectSaveDialog(save, documents, L"Zo\u00EB" + save.extensions.front());
        save.start(L"Zo\u00EB");
        Dialogs().VerifyAllShown();
    }
    EXPECT_TRUE(fs::is_empty(installation));
}

TEST_F(FileDialogTest, ImportStartsInTheDocumentsFolderThenWhereItsLastFileWas)
{
    ImportCertDlg dialog(nullptr, nullptr);
    auto* pathField = Named<wxTextCtrl>(&dialog, "ID_TEXTCTRL1");
    fs::create_directories(scratch / "certificates");
    fs::create_directories(scratch / "typed");
    WriteBytes(scratch / "certificates" / "holder.pfx", "pkcs12");
    WriteBytes(scratch / "typed" / "other.cer", "der");
    WriteBytes(installation / "relative.cer", "der");
    struct Case {
        const char* label;
        std::string typedPath; // in the path field when Open is pressed
        fs::path start;
        std::optional<fs::path> chosen;
    };
    const Case cases[] = {
        {"the first time", "", documents, scratch / "certificates" / "holder.pfx"},
        {"then where the last file was", "", scratch / "certificates", std::nullopt},
        {"a path typed in full: its folder", (scratch / "typed" / "other.cer").string(), scratch / "typed",
         std::nullopt},
        {"a folder typed in full", (scratch / "typed").string(), scratch / "typed", std::nullopt},
        {"a relative path: not the working directory", "relative.cer", scratch / "certificates", std::nullopt},
        {"a path that names nothing", (scratch / "gone" / "x.pfx").string(), scratch / "certificates",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pathField->ChangeValue(wxString::FromUTF8(c.typedPath));
        FileDialogAnswer answer;
        answer.start = FileDialogStart{PathText(c.start), ""};
        answer.ok = c.chosen.has_value();
        if (c.chosen)
            answer.path = PathText(*c.chosen);
        Dialogs().ExpectFileDialog("Choose a certificate", kImportFileTypes, wxFD_OPEN, answer);
        Press(&dialog, "ID_BUTTON1");
        Dialogs().VerifyAllShown();
        if (c.chosen) {
            EXPECT_EQ(pathField->GetValue(), PathText(*c.chosen));
        }
    }
}

TEST_F(FileDialogTest, SaveSuggestsTheLabelMadeFitForAFileName)
{
    struct Case {
        wxString label;
        wxString name; // suggested, before the extension
    };
    const Case cases[] = {
        {"Alice", "Alice"},
        {"John.Smith", "John.Smith"},
        {L"Zo\u00EB \u00C5ngstr\u00F6m \u5F20\u4F1F", L"Zo\u00EB \u00C5ngstr\u00F6m \u5F20\u4F1F"},
        {"ACME/Signing CA", "ACME-Signing CA"},
        // What other systems' disks refuse in a name, for a file that goes onto a stick.
        {"C:\\keys\\*.cer?<\"new\">|", "C--keys--.cer---new---"},
        {"   ..hidden", "hidden"},
        {"trailing dots... ", "trailing dots"},
        {"two\nlines\tand\x7F" "controls", "two lines and controls"},
        {"many      blanks", "many blanks"},
        {wxString("A\0B", 3), "A B"},
        // A mark that turns the text around would make the name read "evil.cer.exe".
        {L"evil\u202Eexe.cer", "evil exe.cer"},
        {wxString('x', 100), wxString('x', 64)},
        {wxString('x', 63) + " y", wxString('x', 63)},
        // 64 characters of four bytes each would leave no room for the extension in 255 bytes.
        {wxString(wxUniChar(0x1D11E), 64), wxString(wxUniChar(0x1D11E), 50)},
    };
    const Save& save = Saves().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.utf8_string());
        ExpectSaveDialog(save, documents, c.name + ".cer");
        save.start(c.label);
        Dialogs().VerifyAllShown();
    }
    // A label that leaves nothing, or none at all: the kind's own word.
    for (const Save& each : Saves()) {
        for (const wxString& label : {wxString(), wxString(" . . "), wxString(L"\u202E")}) {
            SCOPED_TRACE(std::string(each.name) + ", label [" + label.utf8_string() + "]");
            ExpectSaveDialog(each, documents, each.nameWithoutLabel + each.extensions.front());
            each.start(label);
            Dialogs().VerifyAllShown();
        }
    }
}

TEST_F(FileDialogTest, ExtensionFollowsTheFileTypePickedInTheDialog)
{
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.name);
        const std::vector<wxString>& extensions = save.extensions;
        const int last = int(extensions.size()) - 1;
        // OK as the dialog stands once the user is done.
        FileDialogAnswer answer;
        answer.act = [&](wxFileDialog& dialog) {
            // The suggestion, through every type and back.
            for (int type : {1, last, 0}) {
                ASSERT_TRUE(PickFileType(dialog, type));
                EXPECT_EQ(dialog.GetFilterIndex(), type);
                EXPECT_EQ(ChooserName(dialog), "Alice" + extensions[size_t(type)]);
            }
            // A name the user typed keeps an extension that is not one of the types', or none; one
            // of theirs, in either case, follows.
            struct Typed {
                wxString typed;
                wxString afterTheChange;
            };
            const Typed typedNames[] = {{"mine.der", "mine.der"},
                                        {"no extension", "no extension"},
                                        {"UPPER" + extensions[0].Upper(), "UPPER" + extensions[1]}};
            for (const Typed& t : typedNames) {
                dialog.SetFilename(t.typed);
                ASSERT_TRUE(PickFileType(dialog, 1));
                EXPECT_EQ(ChooserName(dialog), t.afterTheChange) << "typed " << t.typed;
                ASSERT_TRUE(PickFileType(dialog, 0));
            }
            // The file goes under the name the field shows, in the format of the type picked.
            dialog.SetFilename("Alice" + extensions[0]);
            ASSERT_TRUE(PickFileType(dialog, last));
        };
        ExpectSaveDialog(save, documents, "Alice" + extensions[0], answer);
        const fs::path saved = documents / ("Alice" + extensions[size_t(last)]).utf8_string();
        ExpectSavedBox(save.savedText, saved);
        save.start("Alice");
        Dialogs().VerifyAllShown();
        EXPECT_TRUE(fs::is_regular_file(saved)) << saved;
        if (save.wildcard == kCertificateFileTypes) {
            EXPECT_EQ(PemCertificateBytes(ReadBytes(saved)), kDer);
        }
        fs::remove(saved);
    }
}

TEST_F(FileDialogTest, ImportOffersEveryFileItReadsFirstThenEachKindThenAllFiles)
{
    EXPECT_EQ(ImportFileTypes(), kImportFileTypes);
    ImportCertDlg dialog(nullptr, nullptr);
    FileDialogAnswer answer;
    answer.ok = false;
    answer.act = [](wxFileDialog& chooser) {
        EXPECT_EQ(ChooserFileTypes(chooser),
                  (std::vector<wxString>{"Certificate and key files (*.pfx;*.p12;*.cer;*.crt;*.der;*.pem)",
                                         "PFX files (*.pfx)", "P12 files (*.p12)", "CER files (*.cer)",
                                         "CRT files (*.crt)", "PEM files (*.pem)", "All files (*)"}));
        struct Listed {
            const char* file;
            bool byTheFirstType;
        };
        const Listed files[] = {
            {"holder.pfx", true},  {"HOLDER.PFX", true}, {"holder.p12", true}, {"HOLDER.P12", true},
            {"alice.cer", true},   {"ALICE.CER", true},  {"alice.crt", true},  {"ALICE.CRT", true},
            {"alice.der", true},   {"ALICE.DER", true},  {"alice.pem", true},  {"ALICE.PEM", true},
            {"notes.txt", false},  {"alice.csr", false}, {"pfx", false},
        };
        for (const Listed& f : files) {
            EXPECT_EQ(FileTypeLists(chooser, 0, f.file), f.byTheFirstType) << f.file;
            EXPECT_TRUE(FileTypeLists(chooser, 6, f.file)) << f.file << " under all files";
        }
        EXPECT_TRUE(FileTypeLists(chooser, 1, "holder.pfx"));
        EXPECT_FALSE(FileTypeLists(chooser, 1, "alice.cer"));
    };
    Dialogs().ExpectFileDialog("Choose a certificate", kImportFileTypes, wxFD_OPEN, answer);
    Press(&dialog, "ID_BUTTON1");
}

} // namespace
