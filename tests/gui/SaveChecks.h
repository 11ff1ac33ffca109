// The checks every "save to a file" of the program shares, run against one save action: the file
// dialog, what lands on disk under the chosen name, the boxes after success and failure, and the
// promise that a failed save never costs the user the old file.
#pragma once

#include "../unit/Confinement.h"
#include "../unit/ScratchFiles.h"
#include "DialogExpectations.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <functional>
#include <optional>
#include <string>

// A control of `parent` found by its window name, null (and a failure) when missing or of another kind.
template <typename T>
T* Named(wxWindow* parent, const char* name)
{
    T* control = dynamic_cast<T*>(wxWindow::FindWindowByName(name, parent));
    EXPECT_NE(control, nullptr) << "no control " << name << " of the expected kind";
    return control;
}

// The user clicks the button named `name` of `parent`: its handler runs now.
inline void Press(wxWindow* parent, const char* name)
{
    auto* button = Named<wxButton>(parent, name);
    if (!button)
        return;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

inline wxString PathText(const std::filesystem::path& path)
{
    return wxString::FromUTF8(path.string());
}

// The information box after a good save: `savedText` and where the file went.
inline void ExpectSavedBox(const wxString& savedText, const std::filesystem::path& path)
{
    DialogExpectations::Instance().ExpectMessage(savedText + "\nSaved to " + PathText(path), "Tavro Manager",
                                                 wxICON_INFORMATION);
}

// What one save shows.
struct SaveBoxes {
    wxString chooserMessage;
    wxString wildcard;
    wxString savedText; // the box after a good save, above the line that says where the file went
    wxString createFailedText;
    wxString writeFailedText;
};

// One file type of a save: its index in the dialog's wildcard, the extension the test gives the
// file, and what the written file must read back as (`readBack` turns the file's bytes into what is
// compared: the bytes themselves, or what a PEM text holds).
struct SavedFile {
    int fileType;
    std::string extension; // ".ext"
    std::string expected;
    std::function<std::string(const std::string&)> readBack = [](const std::string& bytes) { return bytes; };
};

class SaveChecks {
public:
    // `save` starts one save (clicks the button, calls the function) and writes `file`.
    SaveChecks(SaveBoxes boxes, SavedFile file, std::function<void()> save)
        : boxes(std::move(boxes)), file(std::move(file)), save(std::move(save))
    {
    }

    // The chosen path is used as it is (no extension added), blanks and accents included, and an
    // existing file is replaced; nothing but the saved files is left in the folder, and the box
    // says where each went.
    void SavesUnderTheChosenNameReplacingAnyFile()
    {
        ScratchFolder folder;
        const std::string& extension = file.extension;
        WriteBytes(folder / ("old" + extension), "the user's old file\n");
        const std::string names[] = {"key" + extension, "no extension", "cl\xC3\xA9 \xC3\xA0 garder" + extension,
                                     "old" + extension};
        std::set<std::string> saved = {"old" + extension};
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle, PathText(folder / name),
                                            {}, file.fileType);
            ExpectSavedBox(boxes.savedText, folder / name);
            save();
            Expectations().VerifyAllShown();
            EXPECT_EQ(file.readBack(ReadBytes(folder / name)), file.expected);
            saved.insert(name);
            EXPECT_EQ(folder.Entries(), saved);
        }
    }

    // A write that comes up short and a file that cannot be created (the name of a folder) each show
    // their error; the old file keeps every byte and no temporary file is left behind.
    void FailuresKeepTheOldFileAndLeaveNothing()
    {
        ScratchFolder folder;
        const std::string& extension = file.extension;
        const std::string old = "the user's old file\n";
        WriteBytes(folder / ("key" + extension), old);
        std::filesystem::create_directory(folder / "folder");

        std::optional<FileSizeLimit> limit;
        Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle,
                                        PathText(folder / ("key" + extension)), [&] { limit.emplace(8); },
                                        file.fileType);
        Expectations().ExpectMessage(boxes.writeFailedText, "Tavro Manager - Error", wxICON_ERROR, wxID_OK,
                                     [&] { limit.reset(); });
        save();
        limit.reset();
        Expectations().VerifyAllShown();

        Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle, PathText(folder / "folder"),
                                        {}, file.fileType);
        Expectations().ExpectMessage(boxes.createFailedText, "Tavro Manager - Error", wxICON_ERROR);
        save();
        Expectations().VerifyAllShown();

        EXPECT_EQ(ReadBytes(folder / ("key" + extension)), old);
        EXPECT_TRUE(std::filesystem::is_directory(folder / "folder"));
        EXPECT_TRUE(std::filesystem::is_empty(folder / "folder"));
        EXPECT_EQ(folder.Entries(), (std::set<std::string>{"key" + extension, "folder"}));
    }

    // On a full file system the write fails, on a read-only one the file cannot be created: each
    // shows its error and the old file keeps every byte. Root only: a tiny tmpfs, then bound
    // read-only, in a mount namespace of the test's own.
    void FullOrReadOnlyDiskKeepsTheOldFile()
    {
        if (!RunsAsRoot())
            GTEST_SKIP() << "mounting a file system needs root";
        ScratchFolder folder;
        const std::filesystem::path disk = folder / "disk";
        std::filesystem::create_directory(disk);
        PrivateMounts mounts;
        mounts.Tmpfs(disk, 64 * 1024);
        const std::filesystem::path kept = disk / ("key" + file.extension);
        const std::string old = "the user's old file\n";
        WriteBytes(kept, old);
        FillUp(disk / "filler");

        Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle, PathText(kept), {},
                                        file.fileType);
        Expectations().ExpectMessage(boxes.writeFailedText, "Tavro Manager - Error", wxICON_ERROR);
        save();
        Expectations().VerifyAllShown();
        EXPECT_EQ(ReadBytes(kept), old);

        mounts.ReadOnly(disk);
        Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle, PathText(kept), {},
                                        file.fileType);
        Expectations().ExpectMessage(boxes.createFailedText, "Tavro Manager - Error", wxICON_ERROR);
        save();
        Expectations().VerifyAllShown();
        EXPECT_EQ(ReadBytes(kept), old);

        EXPECT_EQ(EntriesOf(disk), (std::set<std::string>{kept.filename().string(), "filler"}));
    }

    // Cancel in the file dialog: nothing written (not even under a default name in the working
    // directory), nothing said.
    void CancelWritesNothing()
    {
        ScratchFolder folder;
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        Expectations().ExpectFileDialog(boxes.chooserMessage, boxes.wildcard, kSaveStyle, std::nullopt);
        save();
        std::filesystem::current_path(previous);
        Expectations().VerifyAllShown();
        EXPECT_TRUE(folder.Entries().empty());
    }

private:
    static constexpr long kSaveStyle = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    static DialogExpectations& Expectations() { return DialogExpectations::Instance(); }

    SaveBoxes boxes;
    SavedFile file;
    std::function<void()> save;
};
