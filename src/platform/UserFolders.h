// Per-user folders of the XDG conventions: where the program keeps files while it runs, and where
// the user keeps documents.
#pragma once

#include <filesystem>
#include <string>

// The variables the choice depends on; an empty value stands for an unset variable.
struct XdgEnvironment {
    std::string runtimeDir; // XDG_RUNTIME_DIR
    std::string stateHome;  // XDG_STATE_HOME
    std::string home;       // HOME
};

// The folder of the single-instance lock: the session's runtime folder, or, without one, the
// program's own folder in the state folder ($XDG_STATE_HOME, else ~/.local/state). A relative value
// is ignored, as the conventions ask. Empty when none can be named.
std::filesystem::path InstanceLockFolder(const XdgEnvironment& environment, const std::string& appName);

// The same for this process's environment; the folder is made (mode 0700) when missing. Empty when
// it cannot be named or made.
std::filesystem::path PrepareInstanceLockFolder(const std::string& appName);

// The user's documents folder as `xdg-user-dir DOCUMENTS` names it: XDG_DOCUMENTS_DIR of
// user-dirs.dirs in `configHome` (XDG_CONFIG_HOME; unset or relative: ~/.config), else ~/Documents,
// else the home folder; only a folder that exists is taken. Empty when `home` is not absolute and
// the file names no folder.
std::filesystem::path DocumentsFolder(const std::string& configHome, const std::string& home);

// The same for this process's environment (the account's home folder where HOME is unset); the
// root folder when not even a home folder exists.
std::filesystem::path UserDocumentsFolder();
