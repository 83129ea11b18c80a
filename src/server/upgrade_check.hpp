// Which WebSocket upgrade requests the relay refuses: those that a web page could have made through
// the user's browser. A request is refused when its Host header does not name the relay on the
// loopback (a page whose own name now resolves to 127.0.0.1), or when its Origin header names an
// http or https page that is not on the loopback (a page of the internet).
//
// Accepted Host values: a name of `LOOPBACK_NAMES` (letter case aside), with the relay's port or
// without a port. Accepted Origin values: none at all, a form of `ALLOWED_ORIGINS`, or any origin
// whose scheme is neither http nor https. A release that must admit another page widens the lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelmora::server {

inline constexpr std::string_view LOOPBACK_NAMES[] = {"localhost", "127.0.0.1", "[::1]"};

struct OriginForm {
  enum class Match { Exact, Prefix, AnyPort };  // AnyPort: exactly, or followed by ":digits"
  std::string_view text;
  Match match;
};

inline constexpr OriginForm ALLOWED_ORIGINS[] = {
    {"null", OriginForm::Match::Exact},
    {"file://", OriginForm::Match::Prefix},
    {"app://localhost", OriginForm::Match::Exact},
    {"http://localhost", OriginForm::Match::AnyPort},
    {"http://127.0.0.1", OriginForm::Match::AnyPort},
    {"http://[::1]", OriginForm::Match::AnyPort},
    {"https://localhost", OriginForm::Match::AnyPort},
    {"https://127.0.0.1", OriginForm::Match::AnyPort},
    {"https://[::1]", OriginForm::Match::AnyPort},
};

// Nothing when the request may be upgraded; otherwise the reason for the refusal line, naming the
// header and its value in quotes with every byte outside printable ASCII escaped as \x{hex}.
// `host`/`origin` are absent when the request lacks the header.
std::optional<std::string> upgrade_refusal(std::optional<std::string_view> host,
                                           std::optional<std::string_view> origin,
                                           unsigned short relay_port);

}  // namespace trelmora::server
