// Base fixture of the content page tests: a token filled through the module before the card
// arrives, the content tree read back as text, and the token's objects read back through the module.
#pragma once

#include "TokenWindowTest.h"

#include "token_content.h"

#include <functional>
#include <string>
#include <vector>

class ObjectTree;
class wxDataViewItem;

class ContentTest : public TokenWindowTest {
public:
    // The first `count` bytes of a modulus as the tree shows them.
    static std::string Preview(const tavro::test::Bytes& modulus, size_t count = 10);

protected:
    using Fill = std::function<void(const tavro::test::TokenContent&)>;

    // Opens the window, fills the token, then the card arrives (and the tree is built).
    void ConnectWith(const Fill& fill, const char* modulePath = TLXTEST_MODULE);
    tavro::test::TokenContent Content();
    CK_SLOT_ID Slot();

    ObjectTree* Tree();
    // The tree as its view shows it, one line per item: two blanks per level, the text, then
    // " #<image> k<kind>".
    std::vector<std::string> TreeLines();
    // The first item whose text starts with `text` (invalid when none).
    wxDataViewItem FindItem(const wxString& text);
    void Select(const wxDataViewItem& item);
    // Double click or Enter on `item` (which selects it first), as the tree reports it.
    void Activate(const wxDataViewItem& item);
    // The Content page in front, its tree drawn (a tree draws and edits its rows only when shown).
    void ShowContentPage();
    // "Show Private Objects", with the program's PIN prompt answered.
    void ShowPrivateObjects();
    // What the token holds now, as "class:label" sorted.
    std::vector<std::string> TokenObjects();
};
