// Progress boxes (wxProgressDialog) are not modal dialogs the hook sees: each one the program shows
// is recorded here, with its title, its style and the message it showed first and last, so that a
// test can check what the user saw while an operation ran.
#pragma once

#include <wx/string.h>

#include <vector>

class ProgressBoxes {
public:
    struct Box {
        wxString title;
        wxString firstMessage;
        wxString lastMessage;
        int style = 0;       // the wxPD_* flags
        int range = 0;
        bool parentless = false;
    };

    static ProgressBoxes& Instance();
    // Starts recording every progress box of the process.
    static void Install();

    // The boxes shown since the last Clear, in order.
    const std::vector<Box>& Shown() const { return boxes; }
    // Exactly one box was shown since the last Clear: with this title and these first and last
    // messages, a range of 10, application-modal, hiding itself at its end, without a cancel
    // button and without a parent (the program's progress boxes all are).
    void ExpectOnlyBox(const wxString& title, const wxString& firstMessage, const wxString& lastMessage) const;
    void Clear() { boxes.clear(); }

    // Called by the recorder.
    void Record(Box box) { boxes.push_back(std::move(box)); }
    void UpdateLast(const wxString& message);

private:
    std::vector<Box> boxes;
};
