// The data every object item of the content tree carries.
#pragma once

#include <wx/treebase.h>

// Object kinds of the tree's items.
enum TreeObjectKind : int {
    KIND_CERTIFICATE = 0,
    KIND_PRIVATE_KEY = 1,
    KIND_PUBLIC_KEY = 2,
    KIND_KEY_PAIR_FOLDER = 3,
    KIND_THIRD_PARTY_FOLDER = 4,
    KIND_ROOT = 5,
    KIND_NONE = 256,
};

class TreeClientData : public wxTreeItemData {
public:
    TreeClientData(int kind, bool modifiable) : kind(kind), modifiable(modifiable) {}

    int kind;
    // False for an object the token does not let the user change (folder items are modifiable).
    bool modifiable;
};
