#include "app/context/icon_load_failed.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace trelmora::context {

void icon_load_failed(std::string_view error) {
  std::string line = "Failed to load icon from bytes: " + std::string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace trelmora::context
