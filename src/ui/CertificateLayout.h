// The printed certificate's lines as the items of the certificate dialog's tree, placed by their
// indentation; no window needed.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

// The parent of the items of the first level: the tree's root.
inline constexpr size_t kLayoutRoot = static_cast<size_t>(-1);

struct CertificateLayoutItem {
    wxString label;
    // The position of the parent among the items before this one, or kLayoutRoot.
    size_t parent = kLayoutRoot;
    // The first level is shown in bold.
    bool bold = false;
};

// The two header lines are dropped ("Certificate:" and "Data:" are the root's own text); the first
// further line and every non-empty line after it become an item, without their leading white space.
// A line indented deeper than the one before goes under that line's item; a shallower one climbs a
// single level, however deep the step back.
std::vector<CertificateLayoutItem> CertificateTextLayout(const wxString& text);
