// Names and places of the installation: the program runs with the installation folder as its
// working directory and reaches its files through these relative paths.
#pragma once

// The token module: first by bare name through the system's library search, then the copy in the
// installation's DLLs folder.
inline constexpr const char* kModuleFileName = "libtlxcryptoki.so";
inline constexpr const char* kModuleInstallPath = "./DLLs/libtlxcryptoki.so";

inline constexpr const char* kLogoFileName = "tavro_logo.jpg";
inline constexpr const char* kPictureFolder = "./res/";
inline constexpr const char* kIconPath = "./res/tavro_favico.ico";

// Where a system-wide installation of the product lives, searched before the program's own folder
// (first the add-on tree under /opt, then the distribution's library tree).
inline constexpr const char* kProductBases[] = {"/opt/quorvel/tavro", "/usr/lib/quorvel/tavro"};

// The installation's subfolders, in the order they are searched.
inline constexpr const char* kInstallSubfolders[] = {"DLLs", "bin", "res", "prefs", "locales"};
