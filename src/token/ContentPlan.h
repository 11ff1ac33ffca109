// The content tree as the token side plans it: which entries of the object tables it shows, as
// which kind of item, under which item. The window builds its tree from the plan.
#pragma once

#include <cstddef>

// Object searches read the module's handles this many at a time, and stop after this many of one
// class in all: far beyond any card, so that a module that never ends a search cannot hold the
// program.
constexpr size_t kSearchBatch = 256;
constexpr size_t kSearchLimit = 100000;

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

// One item of the content tree: what it shows (a TreeObjectKind and its table entry) and under which
// item: the position of an earlier item of the plan, or kContentRoot for the tree's root.
struct ContentItem {
    int kind = 0;
    size_t index = 0;
    size_t parent = 0;
};
inline constexpr size_t kContentRoot = static_cast<size_t>(-1);
