// In-place editing of a tree row's text. The toolkit's own call gives the edit to a column's first
// cell, which in a column that shows a picture beside its text is the picture: nothing opens.
#pragma once

class wxDataViewColumn;
class wxDataViewCtrl;

// Opens the editor on the text of the tree's current row in `column`; false when none opened (no
// current row, or the column's text cannot be edited now).
bool EditCurrentRowText(wxDataViewCtrl& tree, wxDataViewColumn& column);
