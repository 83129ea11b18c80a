/*
 * Reads JSON text in one forward pass, with errors that carry line and column. ReaderAccess holds
 * the grammar; the Reader methods let a caller pull values step by step, such as begin_object,
 * then next_key and a value in turn until no key is left. scan_value parses one value and passes
 * it to a sink, which builds either an nlohmann::json tree or compact text with sorted keys. They
 * share the position, the depth, the scratch buffer and the first-in-container flag, so calls must
 * follow the order of the text. After an error nothing rewinds the position.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace trelmora::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kLongerWritten = "value longer written than its room";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four UTF-8 bytes. Surrogates must be joined or refused before
// this, as parse_escape does, for they would come out as invalid UTF-8. For 0x20AC the third
// branch gives E2 (0xE0 | 2), 82 (0x80 | 2) and AC (0x80 | 0x2C).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A number as the generic model keeps it.
struct Number {
  // `kind` tells which one of the three fields counts. parse_number uses I64 for negative integers
  // alone and U64 for those from 0 up.
  enum Kind { U64, I64, F64 } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string render_number(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::U64:
      out = "integer `" + std::to_string(n.u) + "`";
      break;
    case Number::I64:
      out = "integer `" + std::to_string(n.i) + "`";
      break;
    case Number::F64:
      out = "floating point `";
      append_f64(out, n.f);
      out += "`";
      break;
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// Appends the decimal digits of an integer.
template <class Int>
void append_integer(std::string& out, Int v) {
  // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
  // characters, so to_chars cannot run out of room and its error code needs no test.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

// The bytes a key stands for, one at a time, from the text between its quotes: as compact text
// writes it (`written`: the escapes of `append_string`) or plain.
class KeyBytes {
 public:
  KeyBytes(std::string_view text, bool written) : text_(text), written_(written) {}

  // The next byte, or -1 at the end.
  int next() {
    if (pos_ == text_.size()) return -1;
    // Unsigned, so bytes from 0x80 up count as 128 to 255: they sort after ASCII and cannot be
    // mistaken for the -1 of the end.
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (!written_ || c != '\\') return c;
    const char escape = text_[pos_++];
    switch (escape) {
      case 'b':
        return '\b';
      case 't':
        return '\t';
      case 'n':
        return '\n';
      case 'f':
        return '\f';
      case 'r':
        return '\r';
      case 'u': {  // \u00xx
        const int value = hex_value(text_[pos_ + 2]) * 16 + hex_value(text_[pos_ + 3]);
        pos_ += 4;
        return value;
      }
      default:  // the quotation mark or the backslash
        return static_cast<unsigned char>(escape);
    }
  }

 private:
  std::string_view text_;
  bool written_;
  std::size_t pos_ = 0;
};

// Orders two keys by the bytes they stand for and gives -1, 0 or 1. `a` is a written key, `b` is
// one only when `b_written` says so. Comparing the written text would go wrong with escapes: a
// written \n starts with a backslash (92) and would sort after A (65), though the newline it
// stands for (10) sorts before.
int compare_key_bytes(std::string_view a, std::string_view b, bool b_written) {
  // Without escapes the written text is the key itself and can be compared in one go. A backslash
  // in a plain `b` is an ordinary byte and does not matter here.
  if (a.find('\\') == std::string_view::npos &&
      (!b_written || b.find('\\') == std::string_view::npos)) {
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
  }
  KeyBytes x(a, true);
  KeyBytes y(b, b_written);
  for (;;) {
    const int p = x.next();
    const int q = y.next();
    // The end counts as -1, below every byte, so a key that is a prefix of the other comes first.
    if (p != q) return p < q ? -1 : 1;
    if (p < 0) return 0;
  }
}

// The end of the member of compact object text whose key's opening quote is at `begin`: the index
// of the comma or closing brace that follows its value
// (or the end of `text`).
std::size_t member_end(std::string_view text, std::size_t begin) {
  // Counts the brackets opened since `begin`; a comma or closing bracket ends the member only at
  // depth 0. In "a":[1,2],"b":3 from index 0, the comma inside the array is met at depth 1 and
  // passed, and the answer is 9.
  std::size_t depth = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Strings are stepped over whole, so that brackets and commas within them do not count.
        // The loop has no end test and relies on every string being closed.
        for (++i; text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) return i;
        --depth;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default:
        break;
    }
  }
  return text.size();
}

// The index of the closing quote of the string whose opening quote is at `begin`.
std::size_t string_end(std::string_view text, std::size_t begin) {
  // A backslash takes the next byte with it, so an escaped quotation mark does not end the string:
  // in "a\"b" the index goes 1, 2, 4, 5, and 5 is the answer.
  std::size_t i = begin + 1;
  while (text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i;
}

// What `read_compact` holds while it reads.
struct CompactState {
  std::size_t most = 0;               // the longest `out` may grow
  std::vector<std::uint32_t> begins;  // of an object being put in order, its members' starts
  std::string moved;                  // the text of an object whose members are being put in order
};

}  // namespace

// The grammar, kept out of the header.
struct ReaderAccess {
  using R = Reader;

  static bool at_end(const R& r) { return r.pos_ >= r.text_.size(); }

  // Skips whitespace; gives the next byte (not consumed) or -1 at the end.
  static int skip_ws(R& r) {
    const char* p = r.text_.data();
    const std::size_t n = r.text_.size();
    std::size_t i = r.pos_;
    while (i < n) {
      const char c = p[i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i;
      } else {
        r.pos_ = i;
        // Converted through unsigned char, or the byte 0xFF would look like the -1 of the end
        // where char is signed.
        return static_cast<unsigned char>(c);
      }
    }
    r.pos_ = n;
    return -1;
  }

  // For errors noticed once the offending byte is consumed: the column is that of the last byte
  // read.
  static std::unexpected<Error> fail_here(const R& r, std::string_view text) {
    return std::unexpected(r.error_here(text));
  }
  // For errors seen while the offending byte is still unread: the column counts one byte further,
  // unless the text ends here.
  static std::unexpected<Error> fail_next(const R& r, std::string_view text) {
    return std::unexpected(r.error_at_next(text));
  }

  // The rest of true, false or null, its first letter consumed.
  static Result<void> parse_ident(R& r, std::string_view rest) {
    for (char expected : rest) {
      if (at_end(r)) return fail_here(r, kEofValue);
      if (r.text_[r.pos_++] != expected) return fail_here(r, kExpectedIdent);
    }
    return {};
  }

  // true, false or null at the current position (its first letter): the word read.
  static Result<std::string_view> parse_word(R& r) {
    const char first = r.text_[r.pos_++];
    const std::string_view word = first == 'n' ? "null" : first == 't' ? "true" : "false";
    if (auto e = parse_ident(r, word.substr(1)); !e) return std::unexpected(e.error());
    return word;
  }

  // A number at the current position ('-' or a digit). Integers that fit stay integers, "-0"
  // and everything else become doubles.
  static Result<Number> parse_number(R& r) {
    const std::string_view t = r.text_;
    const std::size_t n = t.size();
    const std::size_t start = r.pos_;
    bool negative = false;
    if (t[r.pos_] == '-') {
      negative = true;
      ++r.pos_;
    }
    if (at_end(r)) return fail_here(r, kEofValue);
    const char first = t[r.pos_++];
    std::uint64_t significand = 0;
    bool too_long = false;
    std::size_t int_digits = 1;
    if (first == '0') {
      if (r.pos_ < n && is_digit(t[r.pos_])) return fail_next(r, kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (r.pos_ < n && is_digit(t[r.pos_])) {
        const auto digit = static_cast<std::uint64_t>(t[r.pos_] - '0');
        if (!too_long) {
          // Tests for overflow before multiplying. At the last digit of 18446744073709551616 the
          // significand 1844674407370955161 exceeds (max - 6) / 10 = 1844674407370955160, so the
          // number is too long; with a final 5 the limit is 1844674407370955161 and it just fits.
          if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            too_long = true;
          } else {
            significand = significand * 10 + digit;
          }
        }
        // Counted past an overflow too, since the magnitude below needs the full number of digits.
        ++int_digits;
        ++r.pos_;
      }
    } else {
      return fail_here(r, kInvalidNumber);
    }
    bool is_float = too_long;
    std::size_t fraction_zeros = 0;  // leading zeros of the fraction after an integral "0"
    bool fraction_nonzero = false;
    if (r.pos_ < n && t[r.pos_] == '.') {
      ++r.pos_;
      const std::size_t digits = r.pos_;
      while (r.pos_ < n && is_digit(t[r.pos_])) {
        if (!fraction_nonzero && t[r.pos_] == '0') {
          ++fraction_zeros;
        } else {
          fraction_nonzero = true;
        }
        ++r.pos_;
      }
      if (r.pos_ == digits) return fail_next(r, at_end(r) ? kEofValue : kInvalidNumber);
      is_float = true;
    }
    std::int64_t exponent = 0;
    if (r.pos_ < n && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
      ++r.pos_;
      bool exp_negative = false;
      if (r.pos_ < n && (t[r.pos_] == '+' || t[r.pos_] == '-')) {
        exp_negative = t[r.pos_] == '-';
        ++r.pos_;
      }
      if (at_end(r)) return fail_here(r, kEofValue);
      if (!is_digit(t[r.pos_++])) return fail_here(r, kInvalidNumber);
      exponent = t[r.pos_ - 1] - '0';
      while (r.pos_ < n && is_digit(t[r.pos_])) {
        // Once the exponent has reached 1,000,000,000, further digits are consumed but dropped. It
        // thus stays below 10^10 and cannot overflow, while a double's range is left long before
        // that.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[r.pos_] - '0');
        ++r.pos_;
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    if (!is_float) {
      if (!negative) return Number{Number::U64, significand};
      // An integer has no negative zero, so -0 is kept as a double to save its sign.
      if (significand == 0) return Number{Number::F64, 0, 0, -0.0};
      if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Number{Number::I64, 0, -static_cast<std::int64_t>(significand)};
      }
      // -9223372036854775808 has no positive counterpart in std::int64_t, so it cannot be made by
      // negation as above. Lower integers fall through and become doubles.
      if (significand == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Number{Number::I64, 0, std::numeric_limits<std::int64_t>::min()};
      }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + r.pos_, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Beyond the double range on one side or the other: the decimal magnitude tells which.
      const bool integral_zero = first == '0';
      // The power of ten of the leading nonzero digit. 1e400 gives 0 + 400, which is too large and
      // an error; 0.001e-400 has two zeros after the point and gives -3 - 400 = -403, which is too
      // small and becomes zero with its sign kept.
      const std::int64_t magnitude = (integral_zero ? -static_cast<std::int64_t>(fraction_zeros) - 1
                                                    : static_cast<std::int64_t>(int_digits) - 1) +
                                     exponent;
      if (magnitude > 0) return fail_here(r, kNumberOutOfRange);
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return fail_here(r, kInvalidNumber);
    }
    return Number{Number::F64, 0, 0, value};
  }

  // Four hex digits of a \u escape.
  static Result<std::uint32_t> decode_hex(R& r) {
    if (r.pos_ + 4 > r.text_.size()) {
      r.pos_ = r.text_.size();
      return fail_here(r, kEofString);
    }
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(r.text_[r.pos_++]);
      if (h < 0) return fail_here(r, kInvalidEscape);
      value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    return value;
  }

  // An escape, its backslash consumed; appends the decoded text.
  static Result<void> parse_escape(R& r, std::string& out) {
    if (at_end(r)) return fail_here(r, kEofString);
    const char c = r.text_[r.pos_++];
    switch (c) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        break;
      default:
        return fail_here(r, kInvalidEscape);
    }
    auto first = decode_hex(r);
    if (!first) return std::unexpected(first.error());
    const std::uint32_t n1 = *first;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here(r, kLoneLeadingSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_utf8(out, n1);
      return {};
    }
    // A leading surrogate: a trailing one must follow as \uXXXX.
    for (char expected : {'\\', 'u'}) {
      if (at_end(r)) return fail_here(r, kEofString);
      if (r.text_[r.pos_++] != expected) return fail_here(r, kUnexpectedEndOfHexEscape);
    }
    auto second = decode_hex(r);
    if (!second) return std::unexpected(second.error());
    const std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(r, kLoneLeadingSurrogate);
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }

  // A string, its opening quote consumed. The view points into the text when the string holds no
  // escape, else into the reader's scratch buffer.
  static Result<std::string_view> parse_str(R& r) {
    const char* p = r.text_.data();
    const std::size_t n = r.text_.size();
    std::size_t start = r.pos_;
    std::size_t i = start;
    bool copied = false;
    for (;;) {
      while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      if (i == n) {
        r.pos_ = n;
        return fail_here(r, kEofString);
      }
      const char c = p[i];
      if (c == '"') {
        std::string_view out;
        if (copied) {
          // The next string that holds an escape uses the scratch buffer again, so a caller that
          // keeps the text must copy it first.
          r.scratch_.append(p + start, i - start);
          out = r.scratch_;
        } else {
          out = std::string_view(p + start, i - start);
        }
        r.pos_ = i + 1;
        // UTF-8 is checked once over the whole decoded string, so a bad byte is reported at the
        // closing quote and not at its own place.
        if (!text::is_utf8(out)) return fail_here(r, kInvalidCodePoint);
        return out;
      }
      if (c == '\\') {
        if (!copied) {
          // Cleared at the first escape only; later ones add to what is already decoded.
          r.scratch_.clear();
          copied = true;
        }
        r.scratch_.append(p + start, i - start);
        r.pos_ = i + 1;
        if (auto e = parse_escape(r, r.scratch_); !e) return std::unexpected(e.error());
        start = i = r.pos_;
        continue;
      }
      r.pos_ = i + 1;
      return fail_here(r, kControlCharacter);
    }
  }

  // A skipped string, its opening quote consumed: escapes are checked for form only, the bytes
  // are not checked as UTF-8.
  static Result<void> skip_str(R& r) {
    const char* p = r.text_.data();
    const std::size_t n = r.text_.size();
    for (;;) {
      std::size_t i = r.pos_;
      while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      r.pos_ = i;
      if (i == n) return fail_here(r, kEofString);
      if (p[i] == '"') {
        r.pos_ = i + 1;
        return {};
      }
      if (p[i] != '\\') return fail_here(r, kControlCharacter);
      r.pos_ = i + 1;
      if (at_end(r)) return fail_here(r, kEofString);
      switch (p[r.pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          if (auto h = decode_hex(r); !h) return std::unexpected(h.error());
          break;
        default:
          return fail_here(r, kInvalidEscape);
      }
    }
  }

  // A skipped number, a leading '-' consumed.
  static Result<void> skip_number(R& r) {
    const std::string_view t = r.text_;
    const std::size_t n = t.size();
    const char first = at_end(r) ? '\0' : t[r.pos_++];
    if (first == '0') {
      if (r.pos_ < n && is_digit(t[r.pos_])) return fail_next(r, kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (r.pos_ < n && is_digit(t[r.pos_])) ++r.pos_;
    } else {
      return fail_here(r, kInvalidNumber);
    }
    if (r.pos_ < n && t[r.pos_] == '.') {
      ++r.pos_;
      const std::size_t digits = r.pos_;
      while (r.pos_ < n && is_digit(t[r.pos_])) ++r.pos_;
      if (r.pos_ == digits) return fail_next(r, kInvalidNumber);
    }
    if (r.pos_ < n && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
      ++r.pos_;
      if (r.pos_ < n && (t[r.pos_] == '+' || t[r.pos_] == '-')) ++r.pos_;
      const char d = at_end(r) ? '\0' : t[r.pos_++];
      if (!is_digit(d)) return fail_here(r, kInvalidNumber);
      while (r.pos_ < n && is_digit(t[r.pos_])) ++r.pos_;
    }
    // The value is not computed, so a number beyond the double range, such as 1e999, is skipped
    // without an error.
    return {};
  }

  // Enters an object or array whose bracket is the next byte. The limit is tested before anything
  // changes: with max_depth_ 3 and a depth of 0, two levels open (1 and 2 are below 3) and the
  // third fails. This bounds the recursion of read_value and compact_value.
  static Result<void> open(R& r) {
    if (r.depth_ + 1 >= r.max_depth_) return fail_next(r, kRecursionLimit);
    ++r.pos_;
    ++r.depth_;
    r.first_in_container_ = true;
    return {};
  }

  static void close(R& r) {
    ++r.pos_;
    --r.depth_;
    // Back in the enclosing container, whose element this was.
    r.first_in_container_ = false;
  }

  // Reads the value that comes next and hands it to `sink`, whose answer it gives:
  // `sink.word(text)` for true, false or null, `sink.string(text)` for a string (escapes resolved;
  // the view lasts until the next read), `sink.number(number)`, and, at an opening bracket not yet
  // consumed, `sink.array(r)` or `sink.object(r)`, which read the rest of the value. A missing
  // value and the errors of the scalars are the reader's.
  template <class Sink>
  static auto scan_value(R& r, Sink& sink) -> decltype(sink.array(r)) {
    const int c = skip_ws(r);
    switch (c) {
      case -1:
        return fail_next(r, kEofValue);
      case 'n':
      case 't':
      case 'f': {
        auto word = parse_word(r);
        if (!word) return std::unexpected(word.error());
        return sink.word(*word);
      }
      case '"': {
        // parse_str expects its opening quote consumed, whereas brackets are left for open() to
        // consume.
        ++r.pos_;
        auto text = parse_str(r);
        if (!text) return std::unexpected(text.error());
        return sink.string(*text);
      }
      case '[':
        return sink.array(r);
      case '{':
        return sink.object(r);
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          auto num = parse_number(r);
          if (!num) return std::unexpected(num.error());
          return sink.number(*num);
        }
        return fail_next(r, kExpectedValue);
    }
  }

  // Builds the generic model of each value.
  struct ValueSink {
    static Result<nlohmann::json> word(std::string_view word) {
      if (word == "null") return nlohmann::json(nullptr);
      return nlohmann::json(word == "true");
    }
    static Result<nlohmann::json> string(std::string_view text) {
      return nlohmann::json(std::string(text));
    }
    static Result<nlohmann::json> number(const Number& num) {
      switch (num.kind) {
        case Number::U64:
          return nlohmann::json(num.u);
        case Number::I64:
          return nlohmann::json(num.i);
        case Number::F64:
          break;
      }
      return nlohmann::json(num.f);
    }
    static Result<nlohmann::json> array(R& r) {
      if (auto e = open(r); !e) return std::unexpected(e.error());
      nlohmann::json array = nlohmann::json::array();
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return array;
        auto v = read_value(r);
        if (!v) return v;
        array.push_back(std::move(*v));
      }
    }
    static Result<nlohmann::json> object(R& r) {
      if (auto e = open(r); !e) return std::unexpected(e.error());
      nlohmann::json object = nlohmann::json::object();
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      for (;;) {
        auto key = r.next_key_view();
        if (!key) return std::unexpected(key.error());
        if (!*key) return object;
        // The key is copied before its value is read, because the value may overwrite the scratch
        // buffer that the view points into.
        std::string name(**key);
        if (auto e = r.colon(); !e) return std::unexpected(e.error());
        auto v = read_value(r);
        if (!v) return v;
        // A repeated key takes the later value: {"a":1,"a":2} gives 2 for a.
        members.insert_or_assign(std::move(name), std::move(*v));
      }
    }
  };

  static Result<nlohmann::json> read_value(R& r) {
    ValueSink sink;
    return scan_value(r, sink);
  }

  // Puts the members of the object whose text in `out` starts at `start` (after its brace) in byte
  // order of their keys, keeping of a repeated key its last occurrence. Beside the object's text it
  // holds a copy of it and four bytes per member.
  static void put_in_order(std::string& out, std::size_t start, CompactState& s) {
    // The members are copied out first, because `out` is rewritten from `start` while they are
    // read. For "b":1,"a":2 the starts found are 0 and 6, and "a":2,"b":1 is written back.
    s.moved.assign(out, start);
    const std::string_view text = s.moved;
    s.begins.clear();
    // member_end stops at the comma, so one further is the next key. After the last member it
    // gives the size, and adding 1 ends the loop.
    for (std::size_t at = 0; at < text.size(); at = member_end(text, at) + 1) {
      s.begins.push_back(static_cast<std::uint32_t>(at));
    }
    auto key = [&](std::uint32_t begin) {
      return text.substr(begin + 1, string_end(text, begin) - begin - 1);
    };
    // Of equal keys the later member sorts last, and is the one kept.
    std::sort(s.begins.begin(), s.begins.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int order = compare_key_bytes(key(a), key(b), true);
      return order < 0 || (order == 0 && a < b);
    });
    out.resize(start);
    bool first = true;
    for (std::size_t i = 0; i < s.begins.size(); ++i) {
      const std::uint32_t begin = s.begins[i];
      // Of a run of equal keys only the last passes. Comparing them as written is enough, since
      // append_string wrote both.
      if (i + 1 < s.begins.size() && key(begin) == key(s.begins[i + 1])) continue;
      if (!first) out.push_back(',');
      first = false;
      out.append(text, begin, member_end(text, begin) - begin);
    }
    // Replaced and not cleared, so the memory is released instead of being held while the rest of
    // the text is read.
    s.moved = std::string();
    s.begins = std::vector<std::uint32_t>();
  }

  // Writes the members as they come and notes whether their keys rise strictly; only if they do
  // not are they sorted afterwards. Nested objects are finished and in order before the outer one
  // is sorted, so the outer one moves their text unchanged and all can use the same CompactState.
  static Result<void> compact_object(R& r, std::string& out, CompactState& s) {
    if (auto e = open(r); !e) return e;
    out.push_back('{');
    const std::size_t start = out.size();
    // The key of the member before, as written between its quotes.
    std::size_t last_key = 0;
    std::size_t last_key_size = 0;
    bool first = true;
    bool in_order = true;
    for (;;) {
      auto key = r.next_key_view();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (!first) out.push_back(',');
      const std::size_t begin = out.size();
      append_string(out, **key);
      const std::size_t key_size = out.size() - begin - 2;
      // Equal keys count as out of order, so that put_in_order also drops repeats. Once order is
      // lost, nothing more is compared.
      if (in_order && !first &&
          compare_key_bytes(std::string_view(out).substr(last_key, last_key_size),
                            std::string_view(out).substr(begin + 1, key_size), true) >= 0) {
        in_order = false;
      }
      first = false;
      // Kept as an offset, because `out` may move its memory as it grows and a view into it would
      // dangle.
      last_key = begin + 1;
      last_key_size = key_size;
      if (auto e = r.colon(); !e) return e;
      out.push_back(':');
      if (auto e = compact_value(r, out, s); !e) return e;
    }
    // Must come before the closing brace is written, since put_in_order takes everything from
    // `start` to the end as members.
    if (!in_order) put_in_order(out, start, s);
    out.push_back('}');
    return {};
  }

  // Appends the compact text of each value to `out`.
  struct CompactSink {
    std::string& out;
    CompactState& s;
    R& r_;

    Result<void> word(std::string_view word) {
      out += word;
      return {};
    }
    Result<void> string(std::string_view text) {
      append_string(out, text);
      return {};
    }
    Result<void> number(const Number& num) {
      const std::size_t before = out.size();
      switch (num.kind) {
        case Number::U64:
          append_integer(out, num.u);
          break;
        case Number::I64:
          append_integer(out, num.i);
          break;
        case Number::F64:
          append_f64(out, num.f);
          break;
      }
      // Only a number can be written longer than it stands in the input: the rest of the input,
      // written, takes at most what it takes there.
      const std::size_t rest = r_.text_.size() - r_.pos_;
      // The first test keeps the unsigned subtraction from wrapping. With `most` 10, 7 bytes
      // written and 4 still to read, 10 - 7 = 3 is less than 4 and the read fails at once, though
      // the limit itself is not yet passed. The number is taken back out of `out` first.
      if (out.size() > s.most || s.most - out.size() < rest) {
        out.resize(before);
        return fail_here(r_, kLongerWritten);
      }
      return {};
    }
    Result<void> array(R& r) {
      if (auto e = open(r); !e) return e;
      out.push_back('[');
      for (bool first = true;; first = false) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (!first) out.push_back(',');
        if (auto e = compact_value(r, out, s); !e) return e;
      }
      out.push_back(']');
      return {};
    }
    Result<void> object(R& r) { return compact_object(r, out, s); }
  };

  // The recursion runs through here: scan_value calls the sink, whose array and object readers
  // come back for each inner value.
  static Result<void> compact_value(R& r, std::string& out, CompactState& s) {
    CompactSink sink{out, s, r};
    return scan_value(r, sink);
  }
};

using A = ReaderAccess;

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

// Looks at the first byte only and consumes nothing but whitespace. A misspelt txue is therefore
// still Next::Bool, and the error comes from the read that follows.
Next Reader::peek() {
  const int c = A::skip_ws(*this);
  switch (c) {
    case -1:
      return Next::End;
    case '{':
      return Next::Object;
    case '[':
      return Next::Array;
    case '"':
      return Next::String;
    case 't':
    case 'f':
      return Next::Bool;
    case 'n':
      return Next::Null;
    default:
      return c == '-' || is_digit(static_cast<char>(c)) ? Next::Number : Next::Other;
  }
}

// Text that has ended gives an EOF error, any other value a type error that names what was found.
// On success the caller goes on with next_key or next_key_view.
Result<void> Reader::begin_object() {
  const int c = A::skip_ws(*this);
  if (c == -1) return A::fail_next(*this, kEofValue);
  if (c != '{') return std::unexpected(invalid_type_here("a map"));
  return A::open(*this);
}

// Steps to the next key, or closes the object and gives nothing. After a key the caller must call
// colon() and read the value before asking again. The view may lie in the scratch buffer, so it
// must be used or copied before another string is read.
Result<std::optional<std::string_view>> Reader::next_key_view() {
  int c = A::skip_ws(*this);
  if (c == '}') {
    A::close(*this);
    return std::nullopt;
  }
  // A comma counts only after a member. In {,"a":1} it falls to the first-member branch and is
  // refused as a key that is no string.
  if (c == ',' && !first_in_container_) {
    ++pos_;
    c = A::skip_ws(*this);
  } else if (c == -1) {
    return A::fail_next(*this, kEofObject);
  } else if (first_in_container_) {
    first_in_container_ = false;
  } else {
    return A::fail_next(*this, kExpectedObjectCommaOrEnd);
  }
  switch (c) {
    case '"': {
      ++pos_;
      auto key = A::parse_str(*this);
      if (!key) return std::unexpected(key.error());
      return std::optional<std::string_view>(*key);
    }
    // Reached only behind a comma, as in {"a":1,}, because a brace in its proper place was taken
    // above.
    case '}':
      return A::fail_next(*this, kTrailingComma);
    case -1:
      return A::fail_next(*this, kEofValue);
    default:
      return A::fail_next(*this, kKeyMustBeString);
  }
}

Result<void> Reader::colon() {
  const int c = A::skip_ws(*this);
  if (c == ':') {
    ++pos_;
    return {};
  }
  return A::fail_next(*this, c == -1 ? kEofObject : kExpectedColon);
}

Result<std::optional<std::string>> Reader::next_key() {
  auto key = next_key_view();
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::nullopt;
  // Copied here so that the caller can keep the key while reading its value.
  std::string name(**key);
  if (auto e = colon(); !e) return std::unexpected(e.error());
  return std::optional<std::string>(std::move(name));
}

Result<void> Reader::begin_array() {
  const int c = A::skip_ws(*this);
  if (c == -1) return A::fail_next(*this, kEofValue);
  if (c != '[') return std::unexpected(invalid_type_here("a sequence"));
  return A::open(*this);
}

// True leaves the element's first byte unread for the read that must follow; false means the
// bracket was consumed and the array left. In [1,2] the calls give true, then true once the comma
// is taken, then false.
Result<bool> Reader::next_element() {
  int c = A::skip_ws(*this);
  if (c == ']') {
    A::close(*this);
    return false;
  }
  if (c == ',' && !first_in_container_) {
    ++pos_;
    c = A::skip_ws(*this);
  } else if (c == -1) {
    return A::fail_next(*this, kEofList);
  } else if (first_in_container_) {
    first_in_container_ = false;
  } else {
    return A::fail_next(*this, kExpectedListCommaOrEnd);
  }
  if (c == ']') return A::fail_next(*this, kTrailingComma);
  if (c == -1) return A::fail_next(*this, kEofValue);
  return true;
}

// Closes an array after a known number of elements, where next_element would accept more. After
// the 1 of [1,2] it reports trailing characters, after the 1 of [1,] a trailing comma.
Result<void> Reader::end_array() {
  int c = A::skip_ws(*this);
  if (c == ']') {
    A::close(*this);
    return {};
  }
  if (c == ',') {
    ++pos_;
    c = A::skip_ws(*this);
    return A::fail_next(*this, c == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return A::fail_next(*this, c == -1 ? kEofList : kTrailingCharacters);
}

Result<bool> Reader::read_bool(std::string_view expected) {
  const int c = A::skip_ws(*this);
  if (c == 't' || c == 'f') {
    ++pos_;
    if (auto e = A::parse_ident(*this, c == 't' ? "rue" : "alse"); !e) {
      return std::unexpected(e.error());
    }
    return c == 't';
  }
  return std::unexpected(invalid_type_here(expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  const int c = A::skip_ws(*this);
  if (c == '"') {
    ++pos_;
    auto s = A::parse_str(*this);
    if (!s) return std::unexpected(s.error());
    return std::string(*s);
  }
  return std::unexpected(invalid_type_here(expected));
}

// Accepts integers too. Those beyond 2^53 may be rounded: 9007199254740993 comes out as
// 9007199254740992.
Result<double> Reader::read_f64(std::string_view expected) {
  const int c = A::skip_ws(*this);
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto num = A::parse_number(*this);
    if (!num) return std::unexpected(num.error());
    switch (num->kind) {
      case Number::U64:
        return static_cast<double>(num->u);
      case Number::I64:
        return static_cast<double>(num->i);
      case Number::F64:
        return num->f;
    }
  }
  return std::unexpected(invalid_type_here(expected));
}

Result<nlohmann::json> Reader::read_value() {
  return A::read_value(*this);
}

// Appends to whatever `out` holds, and `most` counts that text as well. When the read fails, `out`
// keeps what was written before the error.
Result<void> Reader::read_compact(std::string& out, std::size_t most) {
  CompactState state;
  state.most = most;
  return A::compact_value(*this, out, state);
}

// Passes over one value with a loop and a stack of brackets instead of recursion, so max_depth_
// does not apply. In [1,{"a":2}] the stack grows to two brackets, the 2 is read after its key, and
// the two closing brackets empty the stack, which ends the loop. Of the reader's state only the
// position changes.
Result<void> Reader::skip_value() {
  std::string enclosing;  // the open brackets of the skipped value
  for (;;) {
    int c = A::skip_ws(*this);
    char opened = 0;
    switch (c) {
      case -1:
        return A::fail_next(*this, kEofValue);
      case 'n':
      case 't':
      case 'f':
        ++pos_;
        if (auto e = A::parse_ident(*this, c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !e) {
          return e;
        }
        break;
      case '-':
        ++pos_;
        if (auto e = A::skip_number(*this); !e) return e;
        break;
      case '"':
        ++pos_;
        if (auto e = A::skip_str(*this); !e) return e;
        break;
      case '[':
      case '{':
        ++pos_;
        opened = static_cast<char>(c);
        break;
      default:
        if (!is_digit(static_cast<char>(c))) return A::fail_next(*this, kExpectedValue);
        if (auto e = A::skip_number(*this); !e) return e;
        break;
    }
    // Whether a comma may come next: yes after a finished value, no straight after an opening
    // bracket.
    bool accept_comma;
    if (opened) {
      enclosing.push_back(opened);
      accept_comma = false;
    } else {
      if (enclosing.empty()) return {};
      accept_comma = true;
    }
    // Close what ends here; stop before the next element.
    for (;;) {
      // Not empty here: a bracket is open on entry, and the loop returns when the last one is
      // closed.
      const char frame = enclosing.back();
      c = A::skip_ws(*this);
      if (c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      // The closing bracket must match the innermost open one. Several can be closed in a row, as
      // in ]].
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++pos_;
        enclosing.pop_back();
        if (enclosing.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (c == -1) return A::fail_next(*this, frame == '[' ? kEofList : kEofObject);
      if (accept_comma) {
        return A::fail_next(*this,
                            frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      }
      break;
    }
    // In an object the key and its colon are skipped here, so that the outer loop starts at a
    // value. A closing bracket right after a comma fails: as a key in an object, as a value in an
    // array.
    if (enclosing.back() == '{') {
      c = A::skip_ws(*this);
      if (c != '"') return A::fail_next(*this, c == -1 ? kEofObject : kKeyMustBeString);
      ++pos_;
      if (auto e = A::skip_str(*this); !e) return e;
      c = A::skip_ws(*this);
      if (c != ':') return A::fail_next(*this, c == -1 ? kEofObject : kExpectedColon);
      ++pos_;
    }
  }
}

Error Reader::invalid_type_here(std::string_view expected) {
  const int c = A::skip_ws(*this);
  switch (c) {
    case -1:
      return error_at_next(kEofValue);
    case 'n':
      ++pos_;
      if (auto e = A::parse_ident(*this, "ull"); !e) return e.error();
      return error_here(invalid_type("null", expected));
    case 't':
    case 'f':
      ++pos_;
      if (auto e = A::parse_ident(*this, c == 't' ? "rue" : "alse"); !e) return e.error();
      return error_here(invalid_type(c == 't' ? "boolean `true`" : "boolean `false`", expected));
    case '"': {
      ++pos_;
      auto s = A::parse_str(*this);
      if (!s) return s.error();
      std::string found = "string ";
      append_string(found, *s);
      return error_here(invalid_type(found, expected));
    }
    case '[':
      return error_here(invalid_type("sequence", expected));
    case '{':
      return error_here(invalid_type("map", expected));
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        auto num = A::parse_number(*this);
        if (!num) return num.error();
        return error_here(invalid_type(render_number(*num), expected));
      }
      return error_at_next(kExpectedValue);
  }
}

// Whitespace may follow the last value, anything else is an error. The other reads do not look
// behind their value, so text left there shows only through this call.
Result<void> Reader::finish() {
  if (A::skip_ws(*this) != -1) return A::fail_next(*this, kTrailingCharacters);
  return {};
}

Error Reader::error_at(std::string_view text, std::size_t index) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  std::string out(text);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return Error{std::move(out)};
}

Error Reader::error_here(std::string_view text) const {
  return error_at(text, pos_);
}

// The minimum keeps error_at within the text when nothing is left to read.
Error Reader::error_at_next(std::string_view text) const {
  return error_at(text, std::min(pos_ + 1, text_.size()));
}

// `text` must be compact, for the value is taken to start right behind the colon. In {"ab":17}
// with `begin` 1, the closing quote is at 4, so the results are 1, 5 (the colon) and 8 (the
// brace).
MemberSpan compact_member_at(std::string_view text, std::size_t begin) {
  const std::size_t key_end = string_end(text, begin) + 1;
  return MemberSpan{begin, key_end, member_end(text, key_end + 1)};
}

// Escapes are resolved in `written` alone; a backslash in `plain` counts as itself.
int compare_written_key(std::string_view written, std::string_view plain) {
  return compare_key_bytes(written, plain, false);
}

// Gives the wording of invalid_type_here for a value already read into the model, but without line
// and column, which the model does not keep.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  using V = nlohmann::json::value_t;
  std::string what;
  switch (found.type()) {
    case V::null:
    case V::discarded:
      what = "null";
      break;
    case V::boolean:
      what = found.get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case V::number_integer:
      what = "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
      break;
    case V::number_unsigned:
      what = "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
      break;
    case V::number_float:
      what = "floating point `";
      append_f64(what, found.get<double>());
      what += "`";
      break;
    case V::string:
      what = "string ";
      append_string(what, found.get_ref<const std::string&>());
      break;
    case V::array:
      what = "sequence";
      break;
    case V::object:
      what = "map";
      break;
    case V::binary:
      what = "byte array";
      break;
  }
  return invalid_type(what, expected);
}

}  // namespace trelmora::json
