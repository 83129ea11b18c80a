// What travels over the relay's sockets: the envelope read from every client frame, the join
// payload, the frames the relay writes and the diagnostic renderings of its output lines.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trelmora::server {

inline constexpr std::string_view PROTOCOL_VERSION = "1.0.0";
inline constexpr std::string_view JOIN_TYPE = "join-trelmora";
inline constexpr std::string_view SAVE_PREFS_TYPE = "save-prefs";
inline constexpr std::string_view ADDRESS_ALL = "ALL";
// Nesting limit of an envelope and its data, the envelope itself counted as the first level.
inline constexpr std::size_t ENVELOPE_MAX_DEPTH = 127;

// The envelope of every client frame. A JSON null in `data` or `to` reads as absent.
struct IncomingMessage {
  std::string type;
  std::optional<nlohmann::json> data;
  std::optional<std::string> to;
};

struct JoinData {
  std::string hostName;
};

// Reading errors carry a text for the caller's own use; it never reaches a client or a line.
std::expected<IncomingMessage, std::string> incoming_message_from_str(std::string_view text);
std::expected<JoinData, std::string> join_data_from_value(const nlohmann::json& data);

// Frames, as compact JSON text with sorted keys.
std::string frame_text(const nlohmann::json& frame);
std::string error_frame(std::string_view message);
std::string connected_frame(std::string_view host_name, std::string_view id, bool rejoined);
std::string prefs_saved_frame();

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
// Array [a, b], Object {"k": v}.
std::string render_value(const nlohmann::json& value);

}  // namespace trelmora::server
