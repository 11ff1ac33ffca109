// A tree of items with a picture and a text each, drawn by the desktop's own tree view so that a
// screen reader reads every item, its selection and its expansion. Items keep their picture by
// index, a text colour and boldness; the text is edited in place only when asked for (a rename),
// so that Enter on an item activates it.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/colour.h>
#include <wx/dataview.h>

#include <vector>

class ObjectTreeStore;

// Which entries of a flat list, each naming its parent by its position (or `root` for none), get
// children: a tree item made without room for children cannot take them later.
template <typename Entry>
std::vector<bool> EntriesWithChildren(const std::vector<Entry>& entries, size_t root)
{
    std::vector<bool> parents(entries.size(), false);
    for (const Entry& entry : entries) {
        if (entry.parent != root && entry.parent < entries.size())
            parents[entry.parent] = true;
    }
    return parents;
}

class ObjectTree : public wxDataViewTreeCtrl {
public:
    ObjectTree(wxWindow* parent, wxWindowID id, const wxSize& size, long style, const wxString& name);
    ~ObjectTree() override;

    // The pictures items refer to by index.
    void SetPictures(const std::vector<wxBitmapBundle>& pictures);

    // A new last child of `parent` (the invisible root when `parent` is not ok); only an item made
    // `withChildren` can have children. The tree owns `data`.
    wxDataViewItem Add(const wxDataViewItem& parent, const wxString& text, int picture, wxClientData* data,
                       bool withChildren);
    std::vector<wxDataViewItem> Children(const wxDataViewItem& parent) const;
    // Every item, parents before their children.
    std::vector<wxDataViewItem> AllItems() const;
    // Removes every item.
    void Clear();
    void ExpandEverything();
    // Rows as wide as the tree, so that the toolkit measures only the rows it draws, however many
    // items there are; a text longer than the tree is wide ends in an ellipsis.
    void UseUniformRows();

    // Changes the item's text where the screen shows it and where a screen reader reads it.
    void SetText(const wxDataViewItem& item, const wxString& text);
    int ItemPicture(const wxDataViewItem& item) const;
    void SetItemPicture(const wxDataViewItem& item, int picture);
    // The colour the item's text has; not ok for the theme's own.
    wxColour ItemColour(const wxDataViewItem& item) const;
    void SetItemColour(const wxDataViewItem& item, const wxColour& colour);
    bool ItemBold(const wxDataViewItem& item) const;
    void SetItemBold(const wxDataViewItem& item);

    // Selects `item` and makes it the current row, telling the selection's listeners as a click does.
    void SelectItem(const wxDataViewItem& item);
    // Opens the editor on `item`'s text; false when none opened.
    bool StartRenaming(const wxDataViewItem& item);
    bool Renaming() const { return renaming; }

private:
    void OnEditingDone(wxDataViewEvent& event);
    // Appends the items below `parent` to `items`, parents before their children.
    void CollectBelow(const wxDataViewItem& parent, std::vector<wxDataViewItem>& items) const;

    ObjectTreeStore* store = nullptr;
    std::vector<wxBitmapBundle> pictures;
    bool renaming = false;
};
