// What travels over the relay's sockets: the envelope read from every client frame, the join
// payload, the frames the relay writes and the diagnostic renderings of its output lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace trelmora::relay {

inline constexpr std::string_view PROTOCOL_VERSION = "1.0.0";
inline constexpr std::string_view JOIN_TYPE = "join-trelmora";
inline constexpr std::string_view SAVE_PREFS_TYPE = "save-prefs";
inline constexpr std::string_view ADDRESS_ALL = "ALL";
// Nesting limit of an envelope and its data, the envelope itself counted as the first level.
inline constexpr std::size_t ENVELOPE_MAX_DEPTH = 127;

// The envelope of every client frame. A JSON null in `data` or `to` reads as absent.
template <class Data>
struct Envelope {
  std::string type;
  std::optional<Data> data;
  std::optional<std::string> to;
};

// A value in the form in which the relay passes it on: its compact text, as `frame_text` writes
// the generic value (`json::compact_member_at` finds an object's members in it).
struct CompactData {
  std::string text;
  bool is_object() const { return text.starts_with('{'); }
};

// Every envelope's data is read as compact text, without building the value, whatever its size or
// shape: the relay mostly passes it on, and reads only a few members of it.
using IncomingMessage = Envelope<CompactData>;

struct JoinData {
  std::string hostName;
};

// Reading errors carry a text for the caller's own use; it never reaches a client or a line. The
// message holds, beside the text, its data once more at most, and at most 64 KiB (or the text's
// size, when it is smaller) longer: data that numbers would make longer (1e2 becomes 100.0) is
// refused.
Result<IncomingMessage> incoming_message_from_str(std::string_view text);
Result<JoinData> join_data_from_value(const CompactData& data);
// The compact text of the value of an object's member `key`; nothing for other values.
std::optional<std::string_view> member_text(const CompactData& data, std::string_view key);

// Frames, as compact JSON text with sorted keys.
std::string frame_text(const nlohmann::json& frame);
std::string error_frame(std::string_view message);
std::string connected_frame(std::string_view host_name, std::string_view id, bool rejoined);
std::string prefs_saved_frame();
// The "action" frame from `from`: `data`, an empty object when absent; an object gets "version"
// and, when `prefs` (the compact text of the preferences object) is given, "prefs", both replacing
// members of the same key; without `prefs` an object's own "prefs" is left out.
std::string action_frame(const std::optional<CompactData>& data, std::string_view from,
                         const std::optional<std::string>& prefs);

inline constexpr std::string_view MUST_REGISTER_FIRST = "must register first";
inline constexpr std::string_view HOST_NAME_REQUIRED = "hostName is required";

// A text between double quotes with backslash escapes for the quotation mark, the backslash and
// control characters (\n, \r, \t, \0; other C0 controls, DEL and the C1 controls U+0080 to
// U+009F as \u{hex}).
std::string quoted_text(std::string_view text);
// A client's text for an unquoted place in a line: the control characters escaped as in
// `quoted_text`, everything else (quotation marks and backslashes included) as it stands.
std::string escaped_text(std::string_view text);

// The diagnostic (non-JSON) rendering of a value: Null, Bool(true), Number(2.5), String("x"),
// Array [a, b], Object {"k": v}; `size` bytes in all, of which `start` holds the first `most` and
// a few more (all of them when they are fewer). What it holds beside the data is the rendering's
// start and the decoded text of one string or key at a time.
struct Rendering {
  std::string start;
  std::size_t size = 0;
};
Rendering render_data(const CompactData& data, std::size_t most);

}  // namespace trelmora::relay
