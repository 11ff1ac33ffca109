// A tree whose rows take the height of the first and the tree's width. The toolkit then measures
// only the rows it draws, instead of every row each time the tree's items change: with thousands of
// objects that measuring was most of the window's own time.
#pragma once

class wxDataViewCtrl;

// Gives the tree's one column the tree's width and tells the view that its rows have the height of
// the first (a row the view draws still gets the height its text needs); nothing where the toolkit
// lacks these.
void KeepRowsUniform(wxDataViewCtrl& tree);
