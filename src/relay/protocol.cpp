#include "relay/protocol.hpp"

#include <cstdio>
#include <stdexcept>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace trelmora::relay {
namespace {

// `data`: any value, null meaning absent.
Result<std::optional<nlohmann::json>> read_data(json::Reader& reader) {
  auto value = reader.read_value();
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{std::move(*value)};
}

// The same, as compact text. Room for the whole message is taken at once: the data's compact text
// is rarely longer, and growing it step by step would hold two copies at every step. The room
// left over is not given back, which would copy the text once more: it was never written, so a
// large one holds no memory.
Result<std::optional<CompactData>> read_compact_data(json::Reader& reader,
                                                     std::size_t message_size) {
  CompactData data;
  data.text.reserve(message_size);
  if (auto read = reader.read_compact(data.text, &data.members); !read) {
    return std::unexpected(read.error());
  }
  if (data.text == "null") return std::optional<CompactData>{};
  return std::optional<CompactData>{std::move(data)};
}

// `to`: a string, or null for absent.
Result<std::optional<std::string>> read_to(json::Reader& reader) {
  if (reader.peek() == json::Next::Null) {
    auto skipped = reader.skip_value();
    if (!skipped) return std::unexpected(skipped.error());
    return std::optional<std::string>{};
  }
  auto to = reader.read_string("a string");
  if (!to) return std::unexpected(to.error());
  return std::optional<std::string>{std::move(*to)};
}

template <class Data, class ReadData>
Result<Envelope<Data>> read_object_form(json::Reader& reader, ReadData& read_data) {
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(begun.error());
  Envelope<Data> message;
  bool have_type = false;
  bool have_data = false;
  bool have_to = false;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    if (name == "type") {
      if (have_type) return std::unexpected("duplicate field `type`");
      have_type = true;
      auto type = reader.read_string("a string");
      if (!type) return std::unexpected(type.error());
      message.type = std::move(*type);
    } else if (name == "data") {
      if (have_data) return std::unexpected("duplicate field `data`");
      have_data = true;
      auto data = read_data(reader);
      if (!data) return std::unexpected(data.error());
      message.data = std::move(*data);
    } else if (name == "to") {
      if (have_to) return std::unexpected("duplicate field `to`");
      have_to = true;
      auto to = read_to(reader);
      if (!to) return std::unexpected(to.error());
      message.to = std::move(*to);
    } else {
      if (auto skipped = reader.skip_value(); !skipped) {
        return std::unexpected(skipped.error());
      }
    }
  }
  if (!have_type) return std::unexpected("missing field `type`");
  return message;
}

template <class Data, class ReadData>
Result<Envelope<Data>> read_array_form(json::Reader& reader, ReadData& read_data) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  Envelope<Data> message;
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected("invalid length 0, expected struct IncomingMessage");
  auto type = reader.read_string("a string");
  if (!type) return std::unexpected(type.error());
  message.type = std::move(*type);

  more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) return message;
  auto data = read_data(reader);
  if (!data) return std::unexpected(data.error());
  message.data = std::move(*data);

  more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) return message;
  auto to = read_to(reader);
  if (!to) return std::unexpected(to.error());
  message.to = std::move(*to);

  more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected("trailing characters");
  return message;
}

template <class Data, class ReadData>
Result<Envelope<Data>> read_envelope(std::string_view text, ReadData read_data) {
  // The reader refuses to open a container at nesting level `max_depth`, so it allows
  // `max_depth - 1` levels.
  json::Reader reader(text, ENVELOPE_MAX_DEPTH + 1);
  Result<Envelope<Data>> message;
  switch (reader.peek()) {
    case json::Next::Object:
      message = read_object_form<Data>(reader, read_data);
      break;
    case json::Next::Array:
      message = read_array_form<Data>(reader, read_data);
      break;
    default:
      return std::unexpected("expected an object or an array");
  }
  if (!message) return message;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return message;
}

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
    default:
      out += "Null";
      return;
  }
}

}  // namespace

Result<IncomingMessage> incoming_message_from_str(std::string_view text) {
  return read_envelope<nlohmann::json>(text, read_data);
}

Result<LoopMessage> loop_message_from_str(std::string_view text) {
  return read_envelope<CompactData>(
      text, [&text](json::Reader& reader) { return read_compact_data(reader, text.size()); });
}

nlohmann::json data_value(const CompactData& data) {
  json::Reader reader(data.text, ENVELOPE_MAX_DEPTH + 1);
  auto value = reader.read_value();
  // The text was written from a value that was read with the same limits.
  if (!value) throw std::runtime_error("unreadable compact data: " + value.error());
  return std::move(*value);
}

Result<JoinData> join_data_from_value(const nlohmann::json& data) {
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

std::string frame_text(const nlohmann::json& frame) {
  return json::to_compact(frame);
}

std::string error_frame(std::string_view message) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "error";
  frame["message"] = message;
  return frame_text(frame);
}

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

std::string action_frame(const std::optional<CompactData>& data, std::string_view from,
                         const std::optional<std::string>& prefs) {
  constexpr std::string_view prefs_key = "prefs";
  constexpr std::string_view version_key = "version";
  std::string out;
  out.reserve((data ? data->text.size() : 0) + (prefs ? prefs->size() : 0) + from.size() * 6 + 64);
  out += R"({"data":)";
  if (data && !data->is_object()) {
    out += data->text;
  } else {
    // The object's members in order, "prefs" and "version" set in their places.
    out.push_back('{');
    bool first = true;
    auto next_member = [&] {
      if (!first) out.push_back(',');
      first = false;
    };
    bool prefs_placed = !prefs;
    bool version_placed = false;
    // Places the two members that belong before `key` (the written key of a member), or all
    // that are left when there is none.
    auto place_up_to = [&](std::optional<std::string_view> key) {
      if (!prefs_placed && (!key || json::compare_written_key(*key, prefs_key) >= 0)) {
        next_member();
        out += R"("prefs":)";
        out += *prefs;
        prefs_placed = true;
      }
      if (!version_placed && (!key || json::compare_written_key(*key, version_key) >= 0)) {
        next_member();
        out += R"("version":)";
        json::append_string(out, PROTOCOL_VERSION);
        version_placed = true;
      }
    };
    if (data) {
      const std::string_view text = data->text;
      for (const json::MemberSpan& member : data->members) {
        const std::string_view key =
            text.substr(member.begin + 1, member.key_end - member.begin - 2);
        place_up_to(key);
        if (json::compare_written_key(key, prefs_key) == 0 ||
            json::compare_written_key(key, version_key) == 0) {
          continue;
        }
        next_member();
        out += text.substr(member.begin, member.end - member.begin);
      }
    }
    place_up_to(std::nullopt);
    out.push_back('}');
  }
  out += R"(,"from":)";
  json::append_string(out, from);
  out += R"(,"type":"action"})";
  return out;
}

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

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
  return out;
}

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

}  // namespace trelmora::relay
