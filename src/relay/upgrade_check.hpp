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

namespace trelmora::relay {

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

// The Origin of the program's own page.
inline constexpr std::string_view PAGE_ORIGIN = "app://localhost";

// Whether a connection whose upgrade request carried `origin` may join under the page's own host
// name: with the page's Origin, with none at all (a local process: a browser sends one with every
// WebSocket upgrade, and a local process could send any), or with the Origin of a page served on
// the loopback over http or https (a form of `ALLOWED_ORIGINS`, as while the page is developed).
// Not "null" (a sandboxed frame of any web site, or a file), file:// or any other scheme.
bool may_join_as_page(std::optional<std::string_view> origin);

// Nothing when the request may be upgraded; otherwise the reason for the refusal line, naming the
// header and its value in quotes with every byte outside printable ASCII escaped as \x{hex}.
// `host`/`origin` are absent when the request lacks the header.
std::optional<std::string> upgrade_refusal(std::optional<std::string_view> host,
                                           std::optional<std::string_view> origin,
                                           unsigned short relay_port);

// Whether a Sec-WebSocket-Key value is what RFC 6455 asks for: 16 bytes in base64, 24 characters.
bool sec_key_is_valid(std::string_view key);

}  // namespace trelmora::relay
