/*
 * Turns values into compact JSON text by appending to a string the caller owns, so nested values
 * share one buffer. append_compact switches on the kind of a generic value, recurses into arrays
 * and objects, and hands strings and keys to append_string, doubles to append_f64 and integers to
 * append_integer. to_compact does the same into a fresh string. Text already in the buffer stays
 * in front of what is added.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace trelmora::json {

namespace {

// For each byte: 0 when written as it is, 'u' for \u00xx, else the letter after the backslash.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> table{};
  // This loop must run before the assignments below, which replace 'u' for the control bytes that
  // have a short escape.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

template <class Int>
void append_integer(std::string& out, Int v) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the run of plain bytes not yet copied; runs are appended whole when an escape or the
  // end is reached.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char escape = kEscapes[c];
    if (escape == 0) continue;
    out.append(s.data() + start, i - start);
    if (escape == 'u') {
      const char chars[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(chars, sizeof chars);
    } else {
      const char chars[] = {'\\', escape};
      out.append(chars, sizeof chars);
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    // Both zeros compare equal to 0, so only the sign bit tells them apart.
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, as d.ddde±xx.
  char buf[40];
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int length = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over first.
  std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, result.ptr, exponent);

  // The value is digits × 10^k, and 10^(kk-1) <= |v| < 10^kk.
  const int k = exponent - (length - 1);
  // For 123.45 the digits are 12345 and the exponent 2, so k is -2 and kk is 3: three digits stand
  // before the point.
  const int kk = exponent + 1;
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here k is negative, so at least one digit is left for after the point.
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk = -4 and gets four zeros before its digit; 0.000001 has kk = -5 and falls to
    // the exponent form.
    out += "0.";
    out.append(-kk, '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    append_integer(out, kk - 1);
  }
}

void append_compact(std::string& out, const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
    case V::discarded:
      out += "null";
      return;
    case V::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case V::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum stay exact.
    case V::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case V::number_float:
      append_f64(out, value.get<double>());
      return;
    case V::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case V::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case V::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    case V::binary: {
      // Not produced by any reader; written as the list of its bytes.
      out.push_back('[');
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        append_integer(out, static_cast<unsigned>(byte));
      }
      out.push_back(']');
      return;
    }
  }
}

std::string to_compact(const nlohmann::json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace trelmora::json
