// Each of the program's own dialogs, built as the window's handlers build them, with the buttons
// that Enter (where the dialog puts the focus) and Escape press, and its affirmative button (the
// one that does what the dialog is for), which the desktop puts last.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <vector>

class MainFrame;

struct DialogOfTheProgram {
    const char* name;
    std::function<std::unique_ptr<wxDialog>(MainFrame&)> make;
    const char* enterButton;
    const char* escapeButton;
    const char* affirmativeButton;
    // The standard acts of the affirmative and the Escape buttons (wxID_OK, wxID_CANCEL,
    // wxID_CLOSE), wxID_NONE for an act of the dialog's own (Import, Generate).
    int affirmativeAct;
    int escapeAct;
};

const std::vector<DialogOfTheProgram>& EveryDialog();
