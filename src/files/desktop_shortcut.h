// desktop_shortcut.h: desktop launchers for the installed programs, as freedesktop
// ".desktop" files in the user's desktop folder.
#pragma once

#include <filesystem>
#include <string>

namespace lumetra {

// The desktop folder: $LUMETRA_DESKTOP_DIR, else the user's XDG_DESKTOP_DIR (environment,
// then user-dirs.dirs), else ~/Desktop. Empty when none can be told.
std::filesystem::path desktop_folder();

// Puts the launcher "<name>.desktop" (Name and Comment the name, Exec the target, Path the
// target's folder) in the desktop folder unless a file of that name is already there, which
// is never replaced. True when the launcher is there afterwards; false when the desktop
// folder does not exist or the file cannot be written.
bool CreateShortcut(const std::string& name, const std::filesystem::path& target);

}  // namespace lumetra
