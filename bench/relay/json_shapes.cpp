/*
 * Builds each JSON text by appending whole items to a string, which keeps it valid at the
 * requested size. Some shapes stop before an item would pass the size and then close the text. The
 * others run until the size is reached and turn the last comma into the closing bracket, so they
 * need room for at least one item.
 */
#include "json_shapes.hpp"

#include <string>
#include <string_view>

namespace trelmora::bench {
namespace {

// `[item,item,...,item]`, as long as whole items keep it shorter than `bytes`.
std::string repeated_items(std::string_view item, std::size_t bytes) {
  // The last item is added outside the loop, so even 0 bytes gives one. "{}" with 10 bytes gives
  // [{},{},{}].
  std::string data = "[";
  while (data.size() + item.size() + 1 < bytes) (data += item) += ',';
  return (data += item) += ']';
}

}  // namespace

std::string small_objects(std::size_t bytes) {
  std::string data = R"({"items":[)";
  for (int i = 0; data.size() < bytes; ++i) {
    data += R"({"id":)" + std::to_string(i) + R"(,"name":"layer )" + std::to_string(i) +
            R"(","visible":true},)";
  }
  data.back() = ']';
  return data + "}";
}

std::string empty_objects(std::size_t bytes) {
  return repeated_items("{}", bytes);
}

std::string numbers(std::size_t bytes) {
  std::string data = "[";
  for (int i = 0; data.size() < bytes; ++i) {
    data += std::to_string(i);
    if (i % 2) data += ".5";
    data += ',';
  }
  data.back() = ']';
  return data;
}

std::string long_string(std::size_t bytes) {
  return R"({"text":")" + std::string(bytes, 'x') + R"("})";
}

std::string empty_arrays(std::size_t bytes) {
  return repeated_items("[]", bytes);
}

std::string unsorted_keys(std::size_t bytes) {
  std::string data = "{";
  // A member takes at least 12 bytes and the start allows one per 10, so keys stay at or above
  // 1000000: 120 bytes gives 1000012 down to 1000003.
  for (long i = static_cast<long>(bytes / 10) + 1000000; data.size() < bytes; --i) {
    data += '"' + std::to_string(i) + "\":0,";
  }
  data.back() = '}';
  return data;
}

std::string long_numbers(std::size_t bytes) {
  return repeated_items("1e15", bytes);
}

std::string escapes(std::size_t bytes) {
  std::string data = "[\"";
  while (data.size() + 6 < bytes) data += "\\u0001";
  return data + "\"]";
}

std::string deep_nesting(std::size_t bytes) {
  const std::string one = std::string(120, '[') + std::string(120, ']');
  std::string data = "[";
  while (data.size() + one.size() + 1 < bytes) data += one + ",";
  // The empty array follows the last comma, which JSON would not allow before the bracket.
  return data + "[]]";
}

}  // namespace trelmora::bench
