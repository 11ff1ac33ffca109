#include "ui/ObjectTree.h"

#include "platform/TreeCellEditing.h"
#include "platform/UniformRows.h"

#include <unordered_map>

// The tree's items, with the look each one has beyond its text and picture.
class ObjectTreeStore : public wxDataViewTreeStore {
public:
    // The defaults mean no look at all: -1 is no picture, and an invalid colour leaves the
    // control's own text colour.
    struct Look {
        int picture = -1;
        wxColour colour;
        bool bold = false;
    };

    // An item with just a picture has an entry here too, but answers false, since colour and bold
    // are all this can change.
    bool GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const override
    {
        const auto found = looks.find(item.GetID());
        if (found == looks.end())
            return false;
        if (found->second.colour.IsOk())
            attr.SetColour(found->second.colour);
        attr.SetBold(found->second.bold);
        return found->second.colour.IsOk() || found->second.bold;
    }

    // Items show in the order they were added: the toolkit's store would otherwise sort every
    // item with children before the items without.
    bool HasDefaultCompare() const override { return false; }

    // Creates a default entry when the item has none, so it is for writing; reading goes through
    // FindLook, which adds nothing.
    Look& LookOf(const wxDataViewItem& item) { return looks[item.GetID()]; }
    const Look* FindLook(const wxDataViewItem& item) const
    {
        const auto found = looks.find(item.GetID());
        return found == looks.end() ? nullptr : &found->second;
    }
    // The items are gone: their addresses may come back for new ones.
    void ForgetLooks() { looks.clear(); }

private:
    std::unordered_map<void*, Look> looks;
};

ObjectTree::ObjectTree(wxWindow* parent, wxWindowID id, const wxSize& size, long style, const wxString& name)
    : wxDataViewTreeCtrl(parent, id, wxDefaultPosition, size, style | wxDV_NO_HEADER | wxDV_SINGLE)
{
    SetName(name);
    // A new model starts with one reference and AssociateModel takes another. Dropping the first
    // leaves the control as owner, so `store` is valid as long as the control keeps this model.
    store = new ObjectTreeStore;
    AssociateModel(store);
    store->DecRef();
    // Editable only while a rename is under way: Enter and clicks otherwise activate and select.
    GetColumn(0)->GetRenderer()->SetMode(wxDATAVIEW_CELL_INERT);
    Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &ObjectTree::OnEditingDone, this);
}

ObjectTree::~ObjectTree()
{
    // The toolkit's control ends any edit as it goes, with an event this tree is no longer there for.
    Unbind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &ObjectTree::OnEditingDone, this);
}

void ObjectTree::SetPictures(const std::vector<wxBitmapBundle>& bundles)
{
    pictures = bundles;
    SetImages(wxVector<wxBitmapBundle>(bundles.begin(), bundles.end()));
}

wxDataViewItem ObjectTree::Add(const wxDataViewItem& parent, const wxString& text, int picture, wxClientData* data,
                               bool withChildren)
{
    // The -1 means a container has no separate picture for its expanded state.
    const wxDataViewItem item = withChildren ? AppendContainer(parent, text, picture, -1, data)
                                             : AppendItem(parent, text, picture, data);
    if (item.IsOk())
        store->LookOf(item).picture = picture;
    return item;
}

std::vector<wxDataViewItem> ObjectTree::Children(const wxDataViewItem& parent) const
{
    std::vector<wxDataViewItem> children;
    // An invalid `parent` stands for the invisible root and goes on to list the top-level items; a
    // leaf has no children to count.
    if (parent.IsOk() && !IsContainer(parent))
        return children;
    const int count = GetChildCount(parent);
    for (int i = 0; i < count; ++i)
        children.push_back(GetNthChild(parent, unsigned(i)));
    return children;
}

void ObjectTree::CollectBelow(const wxDataViewItem& parent, std::vector<wxDataViewItem>& items) const
{
    // Each item comes before its own children: A holding A1, followed by B, gives A, A1, B.
    for (const wxDataViewItem& child : Children(parent)) {
        items.push_back(child);
        CollectBelow(child, items);
    }
}

std::vector<wxDataViewItem> ObjectTree::AllItems() const
{
    std::vector<wxDataViewItem> items;
    CollectBelow(wxDataViewItem(), items);
    return items;
}

void ObjectTree::Clear()
{
    DeleteAllItems();
    store->ForgetLooks();
}

void ObjectTree::ExpandEverything()
{
    for (const wxDataViewItem& item : AllItems()) {
        if (IsContainer(item))
            Expand(item);
    }
}

void ObjectTree::UseUniformRows()
{
    KeepRowsUniform(*this);
    GetColumn(0)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
}

void ObjectTree::SetText(const wxDataViewItem& item, const wxString& text)
{
    SetItemText(item, text);
    // A changed value alone is only redrawn; a changed item also renews the row's accessible text.
    store->ItemChanged(item);
}

int ObjectTree::ItemPicture(const wxDataViewItem& item) const
{
    const ObjectTreeStore::Look* look = store->FindLook(item);
    return look ? look->picture : -1;
}

void ObjectTree::SetItemPicture(const wxDataViewItem& item, int picture)
{
    // With three pictures, 0 to 2 are accepted; -1 or 3 leaves the item as it was.
    if (picture < 0 || size_t(picture) >= pictures.size())
        return;
    store->LookOf(item).picture = picture;
    SetItemIcon(item, pictures[size_t(picture)]);
}

wxColour ObjectTree::ItemColour(const wxDataViewItem& item) const
{
    const ObjectTreeStore::Look* look = store->FindLook(item);
    return look ? look->colour : wxColour();
}

void ObjectTree::SetItemColour(const wxDataViewItem& item, const wxColour& colour)
{
    // An invalid colour puts the item back to the default, because GetAttr passes on valid ones
    // only.
    store->LookOf(item).colour = colour;
    store->ItemChanged(item);
}

bool ObjectTree::ItemBold(const wxDataViewItem& item) const
{
    const ObjectTreeStore::Look* look = store->FindLook(item);
    return look && look->bold;
}

void ObjectTree::SetItemBold(const wxDataViewItem& item)
{
    store->LookOf(item).bold = true;
    store->ItemChanged(item);
}

void ObjectTree::SelectItem(const wxDataViewItem& item)
{
    SetCurrentItem(item);
    Select(item);
    // Selecting from code sends no selection event, so one is made here; its handlers have run by
    // the time this returns.
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, this, item);
    ProcessWindowEvent(changed);
}

bool ObjectTree::StartRenaming(const wxDataViewItem& item)
{
    if (!item.IsOk())
        return false;
    SetCurrentItem(item);
    EnsureVisible(item);
    wxDataViewColumn* column = GetColumn(0);
    column->GetRenderer()->SetMode(wxDATAVIEW_CELL_EDITABLE);
    // The edit works on the current row and needs an editable cell, hence the steps before it. If
    // no editor opens, no end-of-edit event will come to restore the inert mode, so it is restored
    // here.
    renaming = EditCurrentRowText(*this, *column);
    if (!renaming)
        column->GetRenderer()->SetMode(wxDATAVIEW_CELL_INERT);
    return renaming;
}

// Runs for accepted and cancelled edits alike; Skip lets other handlers of the event see it too.
void ObjectTree::OnEditingDone(wxDataViewEvent& event)
{
    renaming = false;
    GetColumn(0)->GetRenderer()->SetMode(wxDATAVIEW_CELL_INERT);
    event.Skip();
}
