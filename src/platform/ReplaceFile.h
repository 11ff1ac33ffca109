// Saving a file without losing the one it replaces: the new content goes to a temporary file
// beside it, which takes the file's name only once it is completely on disk.
#pragma once

#include <wx/string.h>

#include <cstddef>

enum class WriteResult {
    Ok,
    // The file could not be created: its folder is missing or unwritable, or `path` is a folder.
    CreateFailed,
    // The content could not be written, flushed or put in place.
    WriteFailed,
};

// Writes `length` bytes at `data` to `path` (UTF-8), replacing the file there if any. A new file
// gets mode 0666 less the umask. On failure nothing is left behind and an existing file keeps its
// content.
//
// Where no new file may take the old one's place (a folder the user cannot write, another user's
// file in a sticky folder) but the old file itself may be written, it is written over in place and
// keeps its owner and mode. Room for the new content is reserved first, so a full disk still leaves
// it whole; only an error in the middle of that write (an I/O error) leaves it damaged.
WriteResult WriteFileReplacing(const wxString& path, const void* data, size_t length);
