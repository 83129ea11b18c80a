// Strict pull reader over UTF-8 JSON text.
//
// The one JSON reader of the program: typed records (the preferences, the relay envelope) are read
// straight from text with it, so that every error carries the exact text the callers promise and,
// for text input, the position " at line {} column {}" where it was detected. Generic values
// (anything a record does not type itself) are read into nlohmann::json, whose objects keep their
// keys in byte order and whose integers stay exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trelmora::json {

// An error of a reader: the complete text callers pass on, position included where there is one.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// What the next value of the input starts with.
enum class Next { Object, Array, String, Number, Bool, Null, End, Other };

class Reader {
 public:
  // `max_depth` bounds the nesting of arrays and objects that this reader opens, counting the
  // outermost as the first; going deeper fails with "recursion limit exceeded".
  explicit Reader(std::string_view text, std::size_t max_depth = 128);

  // Skips whitespace (space, tab, line feed, carriage return) and tells what comes next, without
  // consuming it.
  Next peek();

  // Objects. `begin_object` consumes "{". `next_key` then gives each key in turn (escapes
  // resolved; the colon is consumed) and std::nullopt after the closing brace; it reports the
  // separators' errors ("expected `,` or `}`", "trailing comma", "key must be a string", ...).
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();

  // Arrays. `begin_array` consumes "["; `next_element` answers true when a value follows (the
  // comma is consumed) and false after the closing bracket.
  Result<void> begin_array();
  Result<bool> next_element();

  // Typed values. A value of another kind fails with
  // "invalid type: <found>, expected <expected>" (see `unexpected_text`).
  Result<bool> read_bool(std::string_view expected);
  Result<std::string> read_string(std::string_view expected);
  Result<double> read_f64(std::string_view expected);

  // Reads any value into the generic model (integers that fit 64 bits stay integers; other
  // numbers, and "-0", become doubles), or parses and drops it.
  Result<nlohmann::json> read_value();
  Result<void> skip_value();

  // Fails with "invalid type: <found>, expected <expected>" for the value that comes next,
  // consuming a scalar as a typed reader would; used where a whole value has the wrong shape.
  Error invalid_type_here(std::string_view expected);

  // After the last value: only whitespace may follow, else "trailing characters".
  Result<void> finish();

  // An error with the text and the position at which the reader stands now.
  Error error_here(std::string_view text) const;
  // An error positioned at the next byte (not yet consumed).
  Error error_at_next(std::string_view text) const;

  std::size_t depth() const { return depth_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // Implementation state (line starts, pending separators) lives in the .cpp's helpers.
  bool first_in_container_ = true;
  friend struct ReaderAccess;
};

// "invalid type: {}, expected {}" for a generic value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text", sequence, map.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

}  // namespace trelmora::json
