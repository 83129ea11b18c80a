/*
 * Judges a WebSocket upgrade request by its header values alone, keeping no state between calls.
 * `upgrade_refusal` tests Host, then Origin, and gives the first reason it finds.
 * `may_join_as_page` is a narrower test over the same table of origins, and `sec_key_is_valid`
 * stands apart from both.
 */
#include "relay/upgrade_check.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace trelmora::relay {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: `std::tolower` is undefined for a negative `char`, which a byte from 0x80 up
  // may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool all_digits(std::string_view text) {
  // `all_of` holds for empty text, so emptiness is ruled out first; "localhost:" thus has no valid
  // port.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_name(std::string_view name) {
  return std::find(std::begin(LOOPBACK_NAMES), std::end(LOOPBACK_NAMES), lower(name)) !=
         std::end(LOOPBACK_NAMES);
}

bool host_allowed(std::string_view host, unsigned short relay_port) {
  // The port follows the last colon after the closing bracket of an IPv6 address, if any.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  // In "[::1]" the last colon lies inside the brackets, so the whole text is the name; in
  // "[::1]:80" it follows them and splits off "80".
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return is_loopback_name(host);
  }
  const std::string_view port_text = host.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // `port` is wider than `relay_port`, so 65616 is not mistaken for 80, and a number too large
  // even for it fails through `ec`.
  if (!all_digits(port_text) || ec != std::errc{} || end != port_text.data() + port_text.size() ||
      port != relay_port) {
    return false;
  }
  return is_loopback_name(host.substr(0, colon));
}

bool form_matches(const OriginForm& form, std::string_view origin) {
  switch (form.match) {
    case OriginForm::Match::Exact:
      return origin == form.text;
    case OriginForm::Match::Prefix:
      return origin.starts_with(form.text);
    case OriginForm::Match::AnyPort:
      if (!origin.starts_with(form.text)) return false;
      origin.remove_prefix(form.text.size());
      return origin.empty() || (origin.front() == ':' && all_digits(origin.substr(1)));
  }
  return false;
}

bool origin_allowed(std::string_view origin) {
  const std::string folded = lower(origin);
  for (const OriginForm& form : ALLOWED_ORIGINS) {
    if (form_matches(form, folded)) return true;
  }
  // The table therefore decides only for http and https; other schemes pass even when unlisted.
  return !folded.starts_with("http://") && !folded.starts_with("https://");
}

std::string header_text(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the quote and the backslash keeps a value from appearing to end early in the
    // refusal line.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\x{%02x}", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool may_join_as_page(std::optional<std::string_view> origin) {
  // The page's own origin is compared as sent, without folding case.
  if (!origin || *origin == PAGE_ORIGIN) return true;
  const std::string folded = lower(*origin);
  return std::any_of(
      std::begin(ALLOWED_ORIGINS), std::end(ALLOWED_ORIGINS), [&](const OriginForm& form) {
        // Every `AnyPort` entry added to the table also admits its pages under the page's host
        // name.
        return form.match == OriginForm::Match::AnyPort && form_matches(form, folded);
      });
}

std::optional<std::string> upgrade_refusal(std::optional<std::string_view> host,
                                           std::optional<std::string_view> origin,
                                           unsigned short relay_port) {
  if (!host) return std::string("no Host header");
  if (!host_allowed(*host, relay_port)) return "Host " + header_text(*host);
  if (origin && !origin_allowed(*origin)) return "Origin " + header_text(*origin);
  return std::nullopt;
}

bool sec_key_is_valid(std::string_view key) {
  // 21 digits carry 126 bits; the last must be 0, 16, 32 or 48, which are A, Q, g and w. The size
  // test comes first because `key[21]` needs it.
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 16 bytes are 21 whole digits and one that holds the last two bits: its low four are zero.
  return key.size() == 24 &&
         key.substr(0, 21).find_first_not_of(digits) == std::string_view::npos &&
         std::string_view("AQgw").find(key[21]) != std::string_view::npos && key.substr(22) == "==";
}

}  // namespace trelmora::relay
