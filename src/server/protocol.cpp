/*
 * Turns client text into envelopes and join payloads, and builds the relay's own frames and the
 * renderings for its output lines. `incoming_message_from_str` picks the object or array form by
 * the first token, and the form's reader pulls values from the shared `json::Reader` in order,
 * stopping at the first error. Frames are built as JSON values and all pass through `frame_text`.
 * The renderings rest on `append_escaped`, which keeps control characters out of a line.
 */
#include "server/protocol.hpp"

#include <cstdio>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace trelmora::server {
namespace {

using Envelope = std::expected<IncomingMessage, std::string>;

// `data`: any value, null meaning absent.
json::Result<std::optional<nlohmann::json>> read_data(json::Reader& reader) {
  auto value = reader.read_value();
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{std::move(*value)};
}

// `to`: a string, or null for absent.
json::Result<std::optional<std::string>> read_to(json::Reader& reader) {
  if (reader.peek() == json::Next::Null) {
    // Peeking does not consume the null; unless it is skipped, the reader would still stand before
    // it when the next key or element is read.
    auto skipped = reader.skip_value();
    if (!skipped) return std::unexpected(skipped.error());
    return std::optional<std::string>{};
  }
  auto to = reader.read_string("a string");
  if (!to) return std::unexpected(to.error());
  return std::optional<std::string>{std::move(*to)};
}

// Accepts the fields in whatever order they come. A repeated field is an error rather than the
// last one winning, and only `type` is required.
Envelope read_object_form(json::Reader& reader) {
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(begun.error().text);
  IncomingMessage message;
  bool have_type = false;
  // Kept apart from `message.data`, which a null leaves empty: {"data":null,"data":1} is still
  // caught as a duplicate.
  bool have_data = false;
  bool have_to = false;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error().text);
    if (!*key) break;
    const std::string& name = **key;
    if (name == "type") {
      if (have_type) return std::unexpected("duplicate field `type`");
      have_type = true;
      auto type = reader.read_string("a string");
      if (!type) return std::unexpected(type.error().text);
      message.type = std::move(*type);
    } else if (name == "data") {
      if (have_data) return std::unexpected("duplicate field `data`");
      have_data = true;
      auto data = read_data(reader);
      if (!data) return std::unexpected(data.error().text);
      message.data = std::move(*data);
    } else if (name == "to") {
      if (have_to) return std::unexpected("duplicate field `to`");
      have_to = true;
      auto to = read_to(reader);
      if (!to) return std::unexpected(to.error().text);
      message.to = std::move(*to);
    } else {
      // An unknown field is tolerated, but its value has to be consumed to reach the next key, and
      // a malformed one fails the whole envelope.
      if (auto skipped = reader.skip_value(); !skipped) {
        return std::unexpected(skipped.error().text);
      }
    }
  }
  if (!have_type) return std::unexpected("missing field `type`");
  return message;
}

// Reads the fields by position: type, data, to. ["x"] is enough, and ["x",null,"studio"] has a
// `to` but no data, because null holds the place of a field left out.
Envelope read_array_form(json::Reader& reader) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error().text);
  IncomingMessage message;
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error().text);
  if (!*more) return std::unexpected("invalid length 0, expected struct IncomingMessage");
  auto type = reader.read_string("a string");
  if (!type) return std::unexpected(type.error().text);
  message.type = std::move(*type);

  more = reader.next_element();
  if (!more) return std::unexpected(more.error().text);
  if (!*more) return message;
  auto data = read_data(reader);
  if (!data) return std::unexpected(data.error().text);
  message.data = std::move(*data);

  more = reader.next_element();
  if (!more) return std::unexpected(more.error().text);
  if (!*more) return message;
  auto to = read_to(reader);
  if (!to) return std::unexpected(to.error().text);
  message.to = std::move(*to);

  // Asks for a fourth element only to make sure that the array ends here.
  more = reader.next_element();
  if (!more) return std::unexpected(more.error().text);
  if (*more) return std::unexpected("trailing characters");
  return message;
}

// Appends to `out` and calls itself for nested values, so its depth follows that of the value.
// {"a":[1,true]} becomes Object {"a": Array [Number(1), Bool(true)]}.
void render_into(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "Null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += "Number(";
      json::append_compact(out, value);
      out += ')';
      return;
    case nlohmann::json::value_t::string:
      out += "String(";
      out += quoted_text(value.get_ref<const std::string&>());
      out += ')';
      return;
    case nlohmann::json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        render_into(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(key);
        out += ": ";
        render_into(out, item);
      }
      out += '}';
      return;
    }
    // Left for the library's binary and discarded kinds, which JSON text does not produce.
    default:
      out += "Null";
      return;
  }
}

}  // namespace

std::expected<IncomingMessage, std::string> incoming_message_from_str(std::string_view text) {
  // The reader refuses to open a container at nesting level `max_depth`, so it allows
  // `max_depth - 1` levels.
  json::Reader reader(text, ENVELOPE_MAX_DEPTH + 1);
  Envelope message;
  switch (reader.peek()) {
    case json::Next::Object:
      message = read_object_form(reader);
      break;
    case json::Next::Array:
      message = read_array_form(reader);
      break;
    default:
      return std::unexpected("expected an object or an array");
  }
  // An error from the form's reader goes back unchanged; `finish` is asked only after a complete
  // envelope, and its error discards that envelope.
  if (!message) return message;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error().text);
  return message;
}

// Takes {"hostName":"studio"} or ["studio"]. Other fields of the object are ignored, while the
// array must have exactly one element. Only the type of the name is checked, so an empty string
// passes.
std::expected<JoinData, std::string> join_data_from_value(const nlohmann::json& data) {
  if (data.is_object()) {
    auto found = data.find("hostName");
    if (found == data.end()) return std::unexpected("missing field `hostName`");
    if (!found->is_string()) return std::unexpected("hostName is not a string");
    return JoinData{found->get<std::string>()};
  }
  if (data.is_array()) {
    if (data.size() != 1) return std::unexpected("expected exactly one element");
    if (!data[0].is_string()) return std::unexpected("hostName is not a string");
    return JoinData{data[0].get<std::string>()};
  }
  return std::unexpected("expected struct JoinData");
}

// The sorted keys come from `nlohmann::json`, whose default object is an ordered map; the order in
// which fields are assigned has no effect.
std::string frame_text(const nlohmann::json& frame) {
  return json::to_compact(frame);
}

// For "must register first" this gives {"message":"must register first","type":"error"}.
std::string error_frame(std::string_view message) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "error";
  frame["message"] = message;
  return frame_text(frame);
}

// Name, id and text sit under `data`; `rejoined` changes only the text.
std::string connected_frame(std::string_view host_name, std::string_view id, bool rejoined) {
  nlohmann::json data = nlohmann::json::object();
  data["hostId"] = host_name;
  data["id"] = id;
  data["message"] = rejoined ? "successfully re-joined trelmora" : "successfully joined trelmora";
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "connected";
  frame["data"] = std::move(data);
  return frame_text(frame);
}

// The text stands at the top level, as in `error_frame`, not under `data`.
std::string prefs_saved_frame() {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "prefs-saved";
  frame["message"] = "Preferences saved successfully.";
  return frame_text(frame);
}

namespace {

// Appends `text` with its control characters escaped: \n, \r, \t and \0 by name, every other C0
// control, DEL and every C1 control (U+0080 to U+009F) as \u{hex}. With `quote_marks`, the
// quotation mark and the backslash are escaped too.
void append_escaped(std::string& out, std::string_view text, bool quote_marks) {
  // Works byte by byte; other multi-byte UTF-8 characters pass through unchanged, one byte per
  // turn.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
      case '\\':
        if (quote_marks) out.push_back('\\');
        out.push_back(c);
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        // One past the largest byte value, so it cannot be mistaken for a code to escape.
        unsigned code = 0x100;  // none
        if (byte < 0x20 || byte == 0x7f) {
          code = byte;
        } else if (byte == 0xc2 && i + 1 < text.size()) {
          const auto next = static_cast<unsigned char>(text[i + 1]);
          if (next >= 0x80 && next <= 0x9f) {
            code = next;  // U+0080 to U+009F, two bytes in UTF-8
            ++i;
          }
        }
        if (code <= 0xff) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
          out += escaped;
        } else {
          out.push_back(c);
        }
      }
    }
  }
}

}  // namespace

// The text a"b comes out as "a\"b". The reserved size covers text without escapes; the string
// grows when there are some.
std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
  return out;
}

// Cannot be reversed: a backslash is left alone, so a real line feed and a typed backslash
// followed by n look the same.
std::string escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

std::string render_value(const nlohmann::json& value) {
  std::string out;
  render_into(out, value);
  return out;
}

}  // namespace trelmora::server
