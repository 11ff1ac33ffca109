// A tree's items in the order the desktop's tree view shows them (and a screen reader reads them),
// which is not always the order in which they were added: the toolkit's view may sort them.
#pragma once

#include <wx/dataview.h>

#include <vector>

struct ShownRow {
    wxDataViewItem item;
    // 0 for the items of the first level.
    int depth = 0;
};

// Every item, parents before their children, each level in the view's order.
std::vector<ShownRow> RowsShown(wxDataViewCtrl& tree);
