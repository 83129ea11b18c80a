// The data of large messages, in the shapes that cost a relay differently to read, hold and write
// again: each function makes a JSON text of one shape of about `bytes` bytes, at most
// 100 bytes more.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace trelmora::bench {

// Many small objects of three members: {"items":[{"id":0,"name":"layer 0","visible":true},...]}.
std::string small_objects(std::size_t bytes);
// [{},{},...]: the most values per byte.
std::string empty_objects(std::size_t bytes);
// [0,1.5,2,3.5,...].
std::string numbers(std::size_t bytes);
// {"text":"xxx..."}: one value.
std::string long_string(std::size_t bytes);
// [[],[],...].
std::string empty_arrays(std::size_t bytes);
// One object whose keys come in falling order, which a reader that sorts members must sort.
std::string unsorted_keys(std::size_t bytes);
// [1e15,1e15,...]: numbers written more than three times shorter than they stand.
std::string long_numbers(std::size_t bytes);
// ["\u0001\u0001..."]: a string of escapes, six bytes of text for each byte it holds.
std::string escapes(std::size_t bytes);
// Arrays nested 120 deep (as deep as the relay reads them), one after the other.
std::string deep_nesting(std::size_t bytes);

struct JsonShape {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

// Every shape above, by name.
inline constexpr std::array<JsonShape, 9> JSON_SHAPES = {{
    {"small objects", small_objects},
    {"empty objects", empty_objects},
    {"numbers", numbers},
    {"one string", long_string},
    {"empty arrays", empty_arrays},
    {"unsorted keys", unsorted_keys},
    {"1e15 numbers", long_numbers},
    {"escapes", escapes},
    {"deep nesting", deep_nesting},
}};

}  // namespace trelmora::bench
