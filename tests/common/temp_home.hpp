// A fresh folder for one test, removed at the end, with HOME and the XDG folders pointed into it,
// so that the program's folders (preferences, logs) never touch the real home.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trelmora::test_support {

class TempHome {
 public:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelmora-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (auto [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                             std::pair{"XDG_DATA_HOME", "data"}}) {
      std::filesystem::create_directories(root_ / sub);
      ::setenv(name, (root_ / sub).c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ignored;
    // A test may have taken the rights away from the preferences folder.
    std::filesystem::permissions(config_dir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_dir() const {
    return root_ / "config" / "Quillmere" / "Trelmora" / "Config";
  }
  std::filesystem::path prefs_file() const { return config_dir() / "prefs.json"; }
  std::filesystem::path backup_file() const { return config_dir() / "prefs.json.bak"; }

 private:
  std::filesystem::path root_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes, or the empty text when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  return read_file(path).value_or(std::string());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace trelmora::test_support
