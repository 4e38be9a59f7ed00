// Translation of the library's Windows-form path texts to local paths. This is
// the only place where a text becomes a path on disk.
#pragma once

#include <string>

namespace yr {

// <root>: $YRSOCKET_ROOT, else $XDG_DATA_HOME/yrsocket, else
// $HOME/.local/share/yrsocket, else /tmp/yrsocket. Read afresh on every call.
std::string RootFolder();

// Every '\' becomes '/'; a leading drive "X:" becomes <root>/x.
// Returns the drive letter (lower case) in *drive, or 0 when there is none.
std::string NativePath(const char *path, char *drive = nullptr);

// Folders that always exist on a Windows PC: <root>, the drive folder, and
// "C:\Windows" with "C:\Windows\Temp". Safe to call repeatedly.
void EnsureDriveFolder(char drive);
void EnsureSystemFolders();

// Windows-form texts of the system folders.
inline constexpr const char *kWindowsFolder = "C:\\Windows";
inline constexpr const char *kTempFolder = "C:\\Windows\\Temp";

}  // namespace yr
