// The per-user folders the program works in, read afresh on every call.
//
// Linux: roaming app data = $XDG_CONFIG_HOME or ~/.config; local app data = $XDG_DATA_HOME or
// ~/.local/share; documents = XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents; home =
// $HOME. Values that are empty or relative count as unset; a folder that needs $HOME when $HOME
// is unusable cannot be obtained ("No such file or directory (os error 2)"). Windows maps them to
// the known folders RoamingAppData, LocalAppData, Documents, Profile.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace trelmora::platform {

enum class KnownFolder { RoamingAppData, LocalAppData, Documents, Home };

// The folder, or the operating system's message "{} (os error {})" when it cannot be obtained.
Result<std::filesystem::path> known_folder(KnownFolder which);

// The folder that holds the running executable (the resource folder).
Result<std::filesystem::path> executable_dir();

}  // namespace trelmora::platform
