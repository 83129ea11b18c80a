#include "relay/protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace trelmora::relay {
namespace {

// Numbers are the one thing that compact text may write longer than the message has it (1e2 is
// written 100.0): data may take this much more than its message, and its message's size at most.
constexpr std::size_t DATA_GROWTH_BYTES = 64 * 1024;

// `data` as compact text, null meaning absent. Room for the longest the text may grow is taken at
// once: growing it step by step would hold two copies at every step. The room left over is not
// given back, which would copy the text once more: it was never written, so a large one holds no
// memory.
Result<std::optional<CompactData>> read_compact_data(json::Reader& reader,
                                                     std::size_t message_size) {
  CompactData data;
  const std::size_t most = message_size + std::min(message_size, DATA_GROWTH_BYTES);
  data.text.reserve(most);
  if (auto read = reader.read_compact(data.text, most); !read) {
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

// The members of a compact object, in order.
template <class Visit>
void for_each_member(std::string_view object, Visit visit) {
  for (std::size_t at = 1; object[at] != '}';) {
    const json::MemberSpan member = json::compact_member_at(object, at);
    visit(member);
    at = object[member.end] == ',' ? member.end + 1 : member.end;
  }
}

}  // namespace

Result<IncomingMessage> incoming_message_from_str(std::string_view text) {
  return read_envelope<CompactData>(
      text, [&text](json::Reader& reader) { return read_compact_data(reader, text.size()); });
}

std::optional<std::string_view> member_text(const CompactData& data, std::string_view key) {
  std::optional<std::string_view> found;
  if (!data.is_object()) return found;
  const std::string_view text = data.text;
  // Compact text holds one member per key, the last of a repeated one.
  for_each_member(text, [&](const json::MemberSpan& member) {
    if (json::compare_written_key(text.substr(member.begin + 1, member.key_end - member.begin - 2),
                                  key) == 0) {
      found = text.substr(member.key_end + 1, member.end - member.key_end - 1);
    }
  });
  return found;
}

Result<JoinData> join_data_from_value(const CompactData& data) {
  json::Reader reader(data.text);
  if (data.is_object()) {
    auto found = member_text(data, "hostName");
    if (!found) return std::unexpected("missing field `hostName`");
    reader = json::Reader(*found);
  } else if (data.text.starts_with('[')) {
    if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected("expected exactly one element");
  } else {
    return std::unexpected("expected struct JoinData");
  }
  auto name = reader.read_string("a string");
  if (!name) return std::unexpected("hostName is not a string");
  if (data.text.starts_with('[') && !reader.end_array()) {
    return std::unexpected("expected exactly one element");
  }
  return JoinData{std::move(*name)};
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
      for_each_member(text, [&](const json::MemberSpan& member) {
        const std::string_view key =
            text.substr(member.begin + 1, member.key_end - member.begin - 2);
        place_up_to(key);
        if (json::compare_written_key(key, prefs_key) == 0 ||
            json::compare_written_key(key, version_key) == 0) {
          return;
        }
        next_member();
        out += text.substr(member.begin, member.end - member.begin);
      });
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
template <class Out>
void append_escaped(Out& out, std::string_view text, bool quote_marks) {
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
        out += std::string_view("\\n");
        break;
      case '\r':
        out += std::string_view("\\r");
        break;
      case '\t':
        out += std::string_view("\\t");
        break;
      case '\0':
        out += std::string_view("\\0");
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
          out += std::string_view(escaped);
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

namespace {

// A rendering being made: its first `most` bytes and a few more are kept, the rest only counted.
class RenderingOut {
 public:
  explicit RenderingOut(std::size_t most) : keep_(most + 8) {}

  bool full() const { return rendering_.start.size() >= keep_; }
  // The bytes of the output that are still kept.
  std::size_t room() const { return keep_ - std::min(keep_, rendering_.start.size()); }
  void push_back(char c) { *this += std::string_view(&c, 1); }
  RenderingOut& operator+=(std::string_view text) {
    rendering_.size += text.size();
    if (!full()) rendering_.start.append(text.substr(0, room()));
    return *this;
  }
  // Bytes that were counted without being kept.
  void count(std::size_t bytes) { rendering_.size += bytes; }
  Rendering take() { return std::move(rendering_); }

 private:
  const std::size_t keep_;
  Rendering rendering_;
};

// Counts what it is given.
struct CountingOut {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  CountingOut& operator+=(std::string_view text) {
    size += text.size();
    return *this;
  }
};

void render_string(RenderingOut& out, std::string_view text) {
  out += "\"";
  if (out.full()) {
    CountingOut counted;
    append_escaped(counted, text, true);
    out.count(counted.size);
  } else {
    // A character's escape stands for it alone: the start of the text gives the start of its
    // escaped form, and the rest is counted.
    const std::string_view kept = text::utf8_prefix(text, out.room());
    append_escaped(out, kept, true);
    CountingOut counted;
    append_escaped(counted, text.substr(kept.size()), true);
    out.count(counted.size);
  }
  out += "\"";
}

// The value that comes next in compact text, which was read with the same limits before.
void render_next(RenderingOut& out, json::Reader& reader) {
  switch (reader.peek()) {
    case json::Next::Null:
      (void)reader.skip_value();
      out += "Null";
      return;
    case json::Next::Bool:
      out += *reader.read_bool("a boolean") ? "Bool(true)" : "Bool(false)";
      return;
    case json::Next::Number: {
      auto number = reader.read_value();
      std::string text;
      json::append_compact(text, *number);
      out += "Number(";
      out += text;
      out += ")";
      return;
    }
    case json::Next::String:
      out += "String(";
      render_string(out, *reader.read_string("a string"));
      out += ")";
      return;
    case json::Next::Array: {
      (void)reader.begin_array();
      out += "Array [";
      for (bool first = true; *reader.next_element(); first = false) {
        if (!first) out += ", ";
        render_next(out, reader);
      }
      out += "]";
      return;
    }
    default: {
      (void)reader.begin_object();
      out += "Object {";
      bool first = true;
      for (auto key = reader.next_key(); *key; key = reader.next_key(), first = false) {
        if (!first) out += ", ";
        render_string(out, **key);
        out += ": ";
        render_next(out, reader);
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

Rendering render_data(const CompactData& data, std::size_t most) {
  RenderingOut out(most);
  json::Reader reader(data.text, ENVELOPE_MAX_DEPTH + 1);
  render_next(out, reader);
  return out.take();
}

}  // namespace trelmora::relay
