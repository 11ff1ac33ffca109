// The editor a tree opens on a row's text, reached as the user reaches it: the text field that
// the tree view puts over the row (the toolkit gives no handle of its own to it).
#pragma once

#include <wx/string.h>

class wxDataViewCtrl;

// The text of the open editor, or nothing with `open` false when none is open.
struct TreeEditorState {
    bool open = false;
    wxString text;
};
TreeEditorState TreeEditor(wxDataViewCtrl& tree);
// Replaces the open editor's text; false when none is open.
bool TypeIntoTreeEditor(wxDataViewCtrl& tree, const wxString& text);
// Ends the open edit as Enter (`cancel` false) or Escape (`cancel` true) does.
void EndTreeEditing(wxDataViewCtrl& tree, bool cancel);
