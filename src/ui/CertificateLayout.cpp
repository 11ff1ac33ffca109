#include "ui/CertificateLayout.h"

#include <wx/wxcrt.h>

namespace {

// One printed line: its text without the leading white space, and how much of it there was.
struct Line {
    wxString label;
    size_t indentation = 0;
};

Line SplitLine(const wxString& line)
{
    size_t indentation = 0;
    while (indentation < line.length() && wxIsspace(line[indentation]))
        ++indentation;
    return {line.Mid(indentation), indentation};
}

// The position just after the line feed that ends the line starting at `start`; npos when the line
// is the text's last.
size_t NextLine(const wxString& text, size_t start)
{
    const size_t feed = text.find('\n', start);
    return feed == wxString::npos ? wxString::npos : feed + 1;
}

// The line starting at `start`, without its line feed.
wxString LineAt(const wxString& text, size_t start)
{
    const size_t feed = text.find('\n', start);
    return text.substr(start, feed == wxString::npos ? wxString::npos : feed - start);
}

} // namespace

std::vector<CertificateLayoutItem> CertificateTextLayout(const wxString& text)
{
    // Each header line is dropped only when a line feed ends it.
    size_t start = 0;
    for (int header = 0; header < 2; ++header) {
        if (const size_t next = NextLine(text, start); next != wxString::npos)
            start = next;
    }

    std::vector<CertificateLayoutItem> items;
    Line line = SplitLine(LineAt(text, start));
    items.push_back({line.label, kLayoutRoot, true});
    size_t parent = kLayoutRoot;
    size_t previous = line.indentation;
    for (start = NextLine(text, start); start != wxString::npos; start = NextLine(text, start)) {
        const wxString next = LineAt(text, start);
        if (next.empty())
            continue;
        line = SplitLine(next);
        if (line.indentation > previous)
            parent = items.size() - 1;
        else if (line.indentation < previous && parent != kLayoutRoot)
            parent = items[parent].parent;
        items.push_back({line.label, parent, parent == kLayoutRoot});
        previous = line.indentation;
    }
    return items;
}
