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
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace trelmora::json {

// Where one member of an object lies in compact text: its key from the opening quote at `begin` to
// the closing quote before `key_end` (the colon follows), its value up to `end`.
struct MemberSpan {
  std::size_t begin;
  std::size_t key_end;
  std::size_t end;
};

// What the next value of the input starts with.
enum class Next { Object, Array, String, Number, Bool, Null, End, Other };

class Reader {
 public:
  // `max_depth` bounds the nesting of arrays and objects that this reader opens, counting the
  // outermost as the first: opening a level while max_depth - 1 levels are open fails with
  // "recursion limit exceeded" (at the bracket). The default lets 127 levels nest. Values that
  // are skipped (skip_value) are not counted.
  explicit Reader(std::string_view text, std::size_t max_depth = 128);

  // Skips whitespace (space, tab, line feed, carriage return) and tells what comes next, without
  // consuming it.
  Next peek();

  // Objects. `begin_object` consumes "{". `next_key` then gives each key in turn (escapes
  // resolved; the colon is consumed) and std::nullopt after the closing brace; it reports the
  // separators' errors ("expected `,` or `}`", "trailing comma", "key must be a string", ...).
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();
  // The same without copying and without consuming the colon: the view stays valid until the
  // next call on this reader. Call `colon` before reading the value. Errors that concern the key
  // itself (a repeated field) are then positioned right after its closing quote.
  Result<std::optional<std::string_view>> next_key_view();
  Result<void> colon();

  // Arrays. `begin_array` consumes "["; `next_element` answers true when a value follows (the
  // comma is consumed) and false after the closing bracket.
  Result<void> begin_array();
  Result<bool> next_element();
  // Closes an array of which the caller has read all the elements it takes (and next_element has
  // not yet answered false): "]" must follow; a comma before "]" is "trailing comma", a further
  // element or anything else "trailing characters".
  Result<void> end_array();

  // Typed values. A value of another kind fails with
  // "invalid type: <found>, expected <expected>" (see `unexpected_text`).
  Result<bool> read_bool(std::string_view expected);
  Result<std::string> read_string(std::string_view expected);
  Result<double> read_f64(std::string_view expected);

  // Reads any value into the generic model (integers that fit 64 bits stay integers; other
  // numbers, and "-0", become doubles), or parses and drops it.
  Result<nlohmann::json> read_value();
  Result<void> skip_value();

  // Reads the next value as `read_value` does, with the same errors, and appends to `out` the text
  // that `append_compact` writes for that value, without building the value: the members of every
  // object in byte order of their keys, of a repeated key only the last occurrence. `out` never
  // grows past `most` bytes: as only a number can be written longer than it stands, a number after
  // which the rest of the input, as long as it stands, would no longer fit fails the read with
  // "value longer written than its room". Beside the input and `out` it holds, while it puts the
  // members of an object whose keys came unsorted in order, a copy of that object's text and four
  // bytes per member. On failure `out` holds an unfinished text.
  Result<void> read_compact(std::string& out,
                            std::size_t most = std::numeric_limits<std::size_t>::max());

  // Fails with "invalid type: <found>, expected <expected>" for the value that comes next,
  // consuming a scalar as a typed reader would; used where a whole value has the wrong shape.
  Error invalid_type_here(std::string_view expected);

  // After the last value: only whitespace may follow, else "trailing characters".
  Result<void> finish();

  // Positions read " at line {} column {}": lines count from 1, columns count bytes from the start
  // of the line, and a line feed starts a new line at column 0.
  // An error positioned at the last byte consumed (column 0 at the start of a line).
  Error error_here(std::string_view text) const;
  // An error positioned at the next byte, not yet consumed (at the end of the input: as
  // error_here).
  Error error_at_next(std::string_view text) const;

  std::size_t depth() const { return depth_; }

 private:
  Error error_at(std::string_view text, std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;  // bytes consumed
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // True right after "[" or "{": the next element needs no comma before it.
  bool first_in_container_ = true;
  std::string scratch_;  // strings with escapes, decoded
  friend struct ReaderAccess;
};

// The member of an object's compact text (as `read_compact` writes it) whose key's opening quote
// is at `begin`; its `end` is the index of the comma or brace that follows it.
MemberSpan compact_member_at(std::string_view text, std::size_t begin);

// Compares a key as compact text writes it (the text between its quotes, escapes included) with a
// plain text, by the bytes the key stands for: negative, zero or positive.
int compare_written_key(std::string_view written, std::string_view plain);

// "invalid type: {}, expected {}" for a generic value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text", sequence, map.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

}  // namespace trelmora::json
