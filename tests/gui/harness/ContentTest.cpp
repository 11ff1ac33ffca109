#include "ContentTest.h"

#include "token/KeyrionManagerMain.h"
#include "ui/TreeClientData.h"

#include <wx/treectrl.h>

#include <algorithm>
#include <cstdio>

using tavro::test::TokenContent;

void ContentTest::ConnectWith(const Fill& fill, const char* modulePath)
{
    Open(modulePath);
    fill(Content());
    InsertCard();
}

CK_SLOT_ID ContentTest::Slot()
{
    const auto slot = TokenContent::FindSlot(Module().Functions(), serial);
    if (!slot)
        throw std::runtime_error("the test token is not in any slot");
    return *slot;
}

TokenContent ContentTest::Content()
{
    return TokenContent(Module().Functions(), Slot(), kUserPin);
}

wxTreeCtrl* ContentTest::Tree()
{
    return Control<wxTreeCtrl>("ID_TREECTRL1");
}

namespace {

void AddLines(wxTreeCtrl* tree, const wxTreeItemId& parent, int depth, std::vector<std::string>& lines)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk(); item = tree->GetNextChild(parent, cookie)) {
        const auto* data = dynamic_cast<TreeClientData*>(tree->GetItemData(item));
        lines.push_back(std::string(size_t(depth) * 2, ' ') + tree->GetItemText(item).utf8_string() + " #" +
                        std::to_string(tree->GetItemImage(item)) + " k" + std::to_string(data ? data->kind : -1));
        AddLines(tree, item, depth + 1, lines);
    }
}

wxTreeItemId Find(wxTreeCtrl* tree, const wxTreeItemId& parent, const wxString& text)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk(); item = tree->GetNextChild(parent, cookie)) {
        if (tree->GetItemText(item).StartsWith(text))
            return item;
        if (const wxTreeItemId found = Find(tree, item, text); found.IsOk())
            return found;
    }
    return {};
}

} // namespace

std::vector<std::string> ContentTest::TreeLines()
{
    std::vector<std::string> lines;
    const wxTreeItemId root = Tree()->GetRootItem();
    if (root.IsOk())
        AddLines(Tree(), root, 0, lines);
    return lines;
}

wxTreeItemId ContentTest::FindItem(const wxString& text)
{
    const wxTreeItemId root = Tree()->GetRootItem();
    return root.IsOk() ? Find(Tree(), root, text) : wxTreeItemId();
}

void ContentTest::Select(const wxTreeItemId& item)
{
    Tree()->SelectItem(item);
    PumpPending();
}

void ContentTest::ShowPrivateObjects()
{
    Dialogs().ExpectTextEntry("Tavro Manager", "Please enter your user PIN:", wxString(kUserPin));
    Click("ID_BUTTON5");
}

std::vector<std::string> ContentTest::TokenObjects()
{
    std::vector<std::string> objects;
    for (const tavro::test::ObjectInfo& object : Content().ListObjects()) {
        const char* kind = object.objectClass == CKO_CERTIFICATE   ? "certificate"
                           : object.objectClass == CKO_PUBLIC_KEY  ? "public"
                           : object.objectClass == CKO_PRIVATE_KEY ? "private"
                                                                   : "other";
        objects.push_back(std::string(kind) + ":" + object.label);
    }
    std::sort(objects.begin(), objects.end());
    return objects;
}

std::string ContentTest::Preview(const tavro::test::Bytes& modulus, size_t count)
{
    std::string hex;
    for (size_t i = 0; i < std::min(count, modulus.size()); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", modulus[i]);
        hex += pair;
    }
    return hex;
}
