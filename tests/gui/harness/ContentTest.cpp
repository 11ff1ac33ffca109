/*
 * Lets tests fill a token, drive the content tree and read both sides back as plain strings.
 * ConnectWith opens the module first, since filling the token goes through it, and inserts the
 * card last, so the tree is built from finished content. Helpers that act on the tree handle
 * pending events before they return. Token objects are read through the module, independently of
 * what the window shows.
 */
#include "ContentTest.h"
#include "TreeRows.h"

#include "token/KeyrionManagerMain.h"
#include "ui/TreeClientData.h"

#include "ui/ObjectTree.h"

#include <wx/notebook.h>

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
    // Looked up by serial on each call, so no slot number is kept between calls.
    const auto slot = TokenContent::FindSlot(Module().Functions(), serial);
    if (!slot)
        throw std::runtime_error("the test token is not in any slot");
    return *slot;
}

TokenContent ContentTest::Content()
{
    return TokenContent(Module().Functions(), Slot(), kUserPin);
}

ObjectTree* ContentTest::Tree()
{
    return Control<ObjectTree>("ID_TREECTRL1");
}

std::vector<std::string> ContentTest::TreeLines()
{
    std::vector<std::string> lines;
    ObjectTree* tree = Tree();
    for (const auto& [item, depth] : RowsShown(*tree)) {
        const auto* data = dynamic_cast<TreeClientData*>(tree->GetItemData(item));
        // A row at depth 1 with text "Someone", picture 2 and kind 3 gives "  Someone #2 k3"; k-1
        // marks a row without TreeClientData.
        lines.push_back(std::string(size_t(depth) * 2, ' ') + tree->GetItemText(item).utf8_string() + " #" +
                        std::to_string(tree->ItemPicture(item)) + " k" + std::to_string(data ? data->kind : -1));
    }
    return lines;
}

wxDataViewItem ContentTest::FindItem(const wxString& text)
{
    for (const wxDataViewItem& item : Tree()->AllItems()) {
        if (Tree()->GetItemText(item).StartsWith(text))
            return item;
    }
    return {};
}

void ContentTest::Select(const wxDataViewItem& item)
{
    Tree()->SelectItem(item);
    PumpPending();
}

void ContentTest::Activate(const wxDataViewItem& item)
{
    Tree()->SelectItem(item);
    // The activation is sent by hand, so no real double click is needed.
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, Tree(), item);
    Tree()->ProcessWindowEvent(activated);
    PumpPending();
}

void ContentTest::ShowContentPage()
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    const int page = notebook->FindPage(Control<wxWindow>("ID_PANEL5"));
    ASSERT_NE(page, wxNOT_FOUND);
    notebook->SetSelection(size_t(page));
    PumpUntil([&] { return Tree()->IsShownOnScreen(); });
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
    // Sorted so that tests do not depend on the order in which the token lists its objects.
    std::sort(objects.begin(), objects.end());
    return objects;
}

std::string ContentTest::Preview(const tavro::test::Bytes& modulus, size_t count)
{
    std::string hex;
    // A modulus shorter than count is shown whole. Bytes 0x0A and 0xFF give "0AFF", so ten bytes
    // make 20 digits.
    for (size_t i = 0; i < std::min(count, modulus.size()); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", modulus[i]);
        hex += pair;
    }
    return hex;
}
