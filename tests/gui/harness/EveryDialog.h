// Each of the program's own dialogs, built as the window's handlers build them, with the buttons
// that Enter (where the dialog puts the focus) and Escape press.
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
};

const std::vector<DialogOfTheProgram>& EveryDialog();
