// Windows side of platform/program_update.hpp. Not built yet: the Windows build of the platform
// layer is still to come (see platform/CMakeLists.txt); kept here so the update path is written.
#include "platform/program_update.hpp"

#include <windows.h>

#include <string>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path =
        parent / (prefix + std::to_string(GetTickCount64()) + "-" +
                  std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}

Result<void> sync_folder_tree(const std::filesystem::path&) {
  return std::unexpected(os_error_text(ERROR_NOT_SUPPORTED));
}

Result<std::filesystem::path> exchange_folders(const std::filesystem::path&,
                                               const std::filesystem::path&) {
  // Windows installs through the installer, never by replacing the running program's folder.
  return std::unexpected(os_error_text(ERROR_NOT_SUPPORTED));
}

Result<void> start_passive_installer(const std::filesystem::path& installer) {
  // An .msi runs through Windows Installer: /passive shows progress and asks nothing.
  std::wstring command = L"msiexec.exe /i \"" + installer.wstring() + L"\" /passive /norestart";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process)) {
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace trelmora::platform
