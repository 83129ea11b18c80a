/*
 * Runs JSON texts through Reader and compares the result, or the exact error with its line and
 * column. The helpers turn a read into one string, so that values and errors fit the same tables,
 * and end with finish, which turns down text left after the value. Most tables go through both the
 * generic model and read_compact, so the two cannot drift apart unseen. The later tests drive one
 * Reader call by call, where each call takes up where the one before stopped.
 */
#include "json/reader.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace trelmora::json {
namespace {

// Rows are views and own nothing, which suits string literals. A view made from a plain literal
// would end at a NUL byte, so the rows write NUL as a JSON escape.
struct Case {
  std::string_view input;
  std::string_view expected;  // compact text of the value, or "error: " and the error text
};

// finish runs after a good value, so an error inside the value is reported ahead of trailing text.
// to_compact sorts keys, hence the sorted `expected` texts.
std::string read_generic(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return "error: " + v.error();
  if (auto f = r.finish(); !f) return "error: " + f.error();
  return to_compact(*v);
}

// The same through `read_compact`, which must write what the generic model would, byte for byte,
// and fail with the same errors; it appends to what its output holds.
std::string read_compacted(std::string_view text, std::size_t max_depth = 128) {
  Reader r(text, max_depth);
  // Text put in first shows that read_compact appends: clearing or overwriting `out` would fail
  // the prefix check below. What a failed read leaves in `out` is not looked at here.
  std::string out = "held:";
  auto read = r.read_compact(out);
  if (!read) return "error: " + read.error();
  if (auto f = r.finish(); !f) return "error: " + f.error();
  EXPECT_TRUE(out.starts_with("held:")) << out;
  return out.substr(5);
}

std::string skip(std::string_view text) {
  Reader r(text);
  if (auto e = r.skip_value(); !e) return "error: " + e.error();
  if (auto f = r.finish(); !f) return "error: " + f.error();
  return "ok";
}

TEST(ReaderValue, ReadsIntoTheGenericModel) {
  // A number with no fraction or exponent stays an integer from -2^63 to 2^64-1:
  // 18446744073709551615 keeps its digits, and one more becomes the double 1.8446744073709552e19.
  // The exponent makes 1e2 a double, written 100.0, while 100 stays 100. -0 becomes -0.0, as
  // integers have no negative zero. Values too small for a double become zero and keep their sign.
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"false", "false"},
      {R"({"b":1,"a":{"y":[],"x":{}},"b":3})", R"({"a":{"x":{},"y":[]},"b":3})"},
      {"[1,-2,1.50,100,1e2,1E2,-0,0,0.0,-0.0]", "[1,-2,1.5,100,100.0,100.0,-0.0,0,0.0,-0.0]"},
      {"[18446744073709551615,18446744073709551616]",
       "[18446744073709551615,1.8446744073709552e19]"},
      {"[-9223372036854775808,-9223372036854775809]",
       "[-9223372036854775808,-9.223372036854776e18]"},
      {"[1e-400,-1e-400,0e999999999999,5e-324,1.7976931348623157e308]",
       "[0.0,-0.0,0.0,5e-324,1.7976931348623157e308]"},
      {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\ \u0000")",
       "\"\xc3\xa9\xf0\x9f\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\ \\u0000\""},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
      {R"({"":"","\u0061":1})", R"({"":"","a":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_generic(c.input), c.expected) << c.input;
    EXPECT_EQ(read_compacted(c.input), c.expected) << c.input;
  }
}

TEST(ReaderCompact, OrdersKeysByTheirBytesAndKeepsTheLastOfARepeatedKey) {
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"b":2,"a":3,"c":4,"a":5})", R"({"a":5,"b":2,"c":4})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"({"a":{"d":1,"c":[{"f":1,"e":2}],"d":2},"a":{"z":0,"y":1}})", R"({"a":{"y":1,"z":0}})"},
      {R"([{"b":1,"a":2},{"d":{"y":1,"x":2},"c":3}])",
       R"([{"a":2,"b":1},{"c":3,"d":{"x":2,"y":1}}])"},
      // Escaped keys sort by the bytes they stand for, not by their escapes.
      {R"({"~":1,"\u007f":2,"\\":3,"\"":4,"!":5,"\n":6,"\u0000":7,"\u00e9":8,"A":9})",
       "{\"\\u0000\":7,\"\\n\":6,\"!\":5,\"\\\"\":4,\"A\":9,\"\\\\\":3,\"~\":1,\"\x7f\":2,"
       "\"\xc3\xa9\":8}"},
      {R"({"ab":1,"a":2,"":3,"a\u0000":4})", "{\"\":3,\"a\":2,\"a\\u0000\":4,\"ab\":1}"},
      {" { \"b\" : [ 1 , { } ] , \"a\" : { } } ", R"({"a":{},"b":[1,{}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_compacted(c.input), c.expected) << c.input;
    EXPECT_EQ(read_generic(c.input), c.expected) << c.input;
  }
}

TEST(ReaderCompact, FindsTheMembersOfCompactObjects) {
  const std::string text = R"({"a\"}":"x,}","b":[1,{"y":"]"}],"c":{"d":2,"e":{}}})";
  std::vector<std::string> seen;
  // Starts behind the opening brace. For the first member begin is 1, key_end 7 (just past the
  // key's closing quote, at the colon) and end 13, where the comma stands, so the next search
  // starts at 14. After the last member `at` rests on the closing brace, which ends the loop.
  for (std::size_t at = 1; text[at] != '}';) {
    const MemberSpan m = compact_member_at(text, at);
    seen.push_back(text.substr(m.begin, m.key_end - m.begin) + "|" +
                   text.substr(m.key_end, m.end - m.key_end));
    at = text[m.end] == ',' ? m.end + 1 : m.end;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{R"("a\"}"|:"x,}")", R"("b"|:[1,{"y":"]"}])",
                                            R"("c"|:{"d":2,"e":{}})"}));
}

// Only numbers are written longer than they stand; one that leaves too little room for the rest
// of the input fails the read.
TEST(ReaderCompact, NeverGrowsPastItsRoom) {
  // The room needed is what is written so far, the number included, plus the input still unread.
  // In "[1e2,  1]" that is 6 bytes for "[100.0" and 5 for ",  1]", so 11 passes and 10 fails,
  // although the finished text has 9 bytes. The error column is the end of the number.
  const struct {
    std::string input;
    std::size_t most;
    std::string expected;
  } cases[] = {
      {"[1e2]", 7, "[100.0]"},
      {"[1e2]", 6, "error: value longer written than its room at line 1 column 4"},
      {"[1e2,  1]", 11, "[100.0,1]"},
      {"[1e2,  1]", 10, "error: value longer written than its room at line 1 column 4"},
      {R"({"b":"\u0041","a":1.50})", 21, R"({"a":1.5,"b":"A"})"},
      {"[1,2,3]   ", 10, "[1,2,3]"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    std::string out;
    auto read = r.read_compact(out, c.most);
    EXPECT_EQ(read ? out : "error: " + read.error(), c.expected) << c.input;
    // Holds for failed reads too: the output must not pass the bound before the error is noticed.
    EXPECT_LE(out.size(), c.most) << c.input;
  }
}

// The first argument is a key as written, with escapes but no quotes; the second is plain bytes.
// Comparing the written form directly would go wrong: "\n" begins with a backslash, 0x5C, which
// sorts after "!" (0x21), but stands for 0x0A, which sorts before it.
TEST(ReaderCompact, ComparesWrittenKeysWithPlainTexts) {
  EXPECT_EQ(compare_written_key("prefs", "prefs"), 0);
  EXPECT_LT(compare_written_key("pref", "prefs"), 0);
  EXPECT_GT(compare_written_key("version", "prefs"), 0);
  EXPECT_LT(compare_written_key("\\n", "!"), 0);   // a line feed
  EXPECT_GT(compare_written_key("\\\\", "A"), 0);  // a backslash
  EXPECT_EQ(compare_written_key("a\\u0000", std::string_view("a\0", 2)), 0);
  // Bytes compare as unsigned: 0xC3 is above "~" (0x7E), but would be negative in a signed char
  // and sort first.
  EXPECT_GT(compare_written_key("\xc3\xa9", "~"), 0);
}

TEST(ReaderValue, ErrorTextsAndPositions) {
  const Case cases[] = {
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf{}", "error: expected value at line 1 column 1"},
      {"x", "error: expected value at line 1 column 1"},
      {"{}x", "error: trailing characters at line 1 column 3"},
      {"{} \n x", "error: trailing characters at line 2 column 2"},
      {R"({"a":)", "error: EOF while parsing a value at line 1 column 5"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "error: expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {R"({"a":1,})", "error: trailing comma at line 1 column 8"},
      {R"({"a":1,)", "error: EOF while parsing a value at line 1 column 7"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"[,1]", "error: expected value at line 1 column 2"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "error: invalid escape at line 1 column 4"},
      {"\"a\\", "error: EOF while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column "
       "0"},
      {"\"a\tb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "3"},
      {R"("\ud800")", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "error: unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u12")", "error: EOF while parsing a string at line 1 column 6"},
      {R"("\u12x4")", "error: invalid escape at line 1 column 6"},
      {"\"\xff\"", "error: invalid unicode code point at line 1 column 3"},
      {"\"\xc3\"", "error: invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "error: invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "error: invalid unicode code point at line 1 column 4"},
      {"01", "error: invalid number at line 1 column 2"},
      {"-01", "error: invalid number at line 1 column 3"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"[1.]", "error: invalid number at line 1 column 4"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"[-]", "error: invalid number at line 1 column 3"},
      {"[-x]", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"[1e]", "error: invalid number at line 1 column 4"},
      {"[1e+]", "error: invalid number at line 1 column 5"},
      {"[.5]", "error: expected value at line 1 column 2"},
      {"[+1]", "error: expected value at line 1 column 2"},
      {"1e400", "error: number out of range at line 1 column 5"},
      {"[-1.5e400]", "error: number out of range at line 1 column 9"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"trux", "error: expected ident at line 1 column 4"},
      {"nulL", "error: expected ident at line 1 column 4"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "error: expected `:` at line 3 column 7"},
      {"[\n1,\n]", "error: trailing comma at line 3 column 1"},
      {"[\r\n1,]", "error: trailing comma at line 2 column 3"},
      {"{\"a\":\n", "error: EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_generic(c.input), c.expected) << c.input;
    EXPECT_EQ(read_compacted(c.input), c.expected) << c.input;
  }
}

TEST(ReaderValue, DepthLimit) {
  // With the default limit of 128, 127 open containers pass and the 128th fails at its own
  // bracket, hence column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_generic(ok), ok);
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_generic(deep), "error: recursion limit exceeded at line 1 column 128");
  // Each level takes 5 bytes, so the 128th brace is byte 127 * 5 + 1 = 636. The objects are left
  // unclosed: the limit is met before the end of input.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(read_generic(objects), "error: recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(read_compacted(ok), ok);
  EXPECT_EQ(read_compacted(deep), "error: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_compacted(objects), "error: recursion limit exceeded at line 1 column 636");

  // A limit of 3 likewise lets two levels through and fails at the third bracket.
  Reader shallow("[[[1]]]", 3);
  EXPECT_EQ(shallow.read_value().error(), "recursion limit exceeded at line 1 column 3");
  EXPECT_EQ(read_compacted("[[[1]]]", 3), "error: recursion limit exceeded at line 1 column 3");
}

TEST(ReaderSkip, ChecksFormOnly) {
  const Case cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\ud800","d":1e400,"e":-0.5E-3,"a":true})", "ok"},
      {"\"\xff\"", "ok"},
      {std::string_view("[\"\\u0000\",{},[],\"\"] \n"), "ok"},
      {"[1,]", "error: expected value at line 1 column 4"},
      {R"({"a":1,})", "error: key must be a string at line 1 column 8"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "error: expected `:` at line 1 column 6"},
      {R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"[}", "error: expected value at line 1 column 2"},
      {"-", "error: invalid number at line 1 column 1"},
      {"1.", "error: invalid number at line 1 column 2"},
      {"01", "error: invalid number at line 1 column 2"},
      {"[1e+]", "error: invalid number at line 1 column 5"},
      {"\"a\nb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "2"},
      {R"("\q")", "error: invalid escape at line 1 column 3"},
      {R"("\u00g0")", "error: invalid escape at line 1 column 6"},
      {"fals", "error: EOF while parsing a value at line 1 column 4"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"[1] x", "error: trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip(c.input), c.expected) << c.input;

  // Skipped values are not held to the depth limit.
  EXPECT_EQ(skip(std::string(1000, '[') + std::string(1000, ']')), "ok");
}

struct TypedCase {
  std::string_view input;
  char kind;  // 'b' read_bool, 's' read_string, 'f' read_f64
  std::string_view expected;
};

// The text handed to each read is what its type error names after "expected". Strings come back
// decoded and without quotes; doubles go through append_f64, so "3" gives "3.0".
std::string read_typed(std::string_view text, char kind) {
  Reader r(text);
  std::string out;
  if (kind == 'b') {
    auto v = r.read_bool("a boolean");
    if (!v) return "error: " + v.error();
    out = *v ? "true" : "false";
  } else if (kind == 's') {
    auto v = r.read_string("a string");
    if (!v) return "error: " + v.error();
    out = *v;
  } else {
    auto v = r.read_f64("f64");
    if (!v) return "error: " + v.error();
    append_f64(out, *v);
  }
  if (auto f = r.finish(); !f) return "error: " + f.error();
  return out;
}

TEST(ReaderTyped, ValuesAndTypeErrors) {
  // A scalar of the wrong type is read to its end first, as the error quotes it: the string with
  // two escapes gives column 12, its full length. A list or map is reported before its opening
  // byte, so "{}" gives column 0 and "  [1]" gives 2. A malformed or out-of-range value gives its
  // own error in place of the type error.
  const TypedCase cases[] = {
      {" true", 'b', "true"},
      {"false ", 'b', "false"},
      {R"("a\nb")", 's', "a\nb"},
      {"3", 'f', "3.0"},
      {"-2", 'f', "-2.0"},
      {"-0", 'f', "-0.0"},
      {"0.5", 'f', "0.5"},
      {"1e16", 'f', "1e16"},
      {"18446744073709551617", 'f', "1.8446744073709552e19"},
      {"5", 'b', "error: invalid type: integer `5`, expected a boolean at line 1 column 1"},
      {"-5", 'b', "error: invalid type: integer `-5`, expected a boolean at line 1 column 2"},
      {"1.5", 'b',
       "error: invalid type: floating point `1.5`, expected a boolean at line 1 column 3"},
      {"3.0", 'b',
       "error: invalid type: floating point `3.0`, expected a boolean at line 1 column 3"},
      {"1e16", 'b',
       "error: invalid type: floating point `1e16`, expected a boolean at line 1 column 4"},
      {"-0", 'b',
       "error: invalid type: floating point `-0.0`, expected a boolean at line 1 column 2"},
      {"null", 'b', "error: invalid type: null, expected a boolean at line 1 column 4"},
      {R"("a\"b\u0001")", 'b',
       "error: invalid type: string \"a\\\"b\\u0001\", expected a boolean at line 1 column 12"},
      {"  [1]", 'b', "error: invalid type: sequence, expected a boolean at line 1 column 2"},
      {"{}", 'b', "error: invalid type: map, expected a boolean at line 1 column 0"},
      {"\n {}", 'b', "error: invalid type: map, expected a boolean at line 2 column 1"},
      {"true", 's', "error: invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"false", 's', "error: invalid type: boolean `false`, expected a string at line 1 column 5"},
      {R"("3")", 'f', "error: invalid type: string \"3\", expected f64 at line 1 column 3"},
      {"1e400", 'f', "error: number out of range at line 1 column 5"},
      {"", 'f', "error: EOF while parsing a value at line 1 column 0"},
      {"x", 's', "error: expected value at line 1 column 1"},
      {"nul", 's', "error: EOF while parsing a value at line 1 column 3"},
      {"\"\xff\"", 'b', "error: invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_typed(c.input, c.kind), c.expected) << c.input;
}

TEST(ReaderWalk, ObjectsAndArraysStepByStep) {
  Reader r(R"( {"a\u0062" : [true, "x"], "c": null} )");
  EXPECT_EQ(r.peek(), Next::Object);
  ASSERT_TRUE(r.begin_object());
  EXPECT_EQ(r.depth(), 1u);
  auto key = r.next_key();
  // Two layers: `key` is false on an error, `*key` is false at the end of the object.
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "ab");
  // next_key has already taken the colon, so the value comes next; peek itself takes nothing.
  EXPECT_EQ(r.peek(), Next::Array);
  ASSERT_TRUE(r.begin_array());
  // Called before each element, the first included; the false further down means the closing
  // bracket has been taken.
  ASSERT_EQ(r.next_element(), Result<bool>(true));
  EXPECT_EQ(r.read_bool("a boolean"), Result<bool>(true));
  ASSERT_EQ(r.next_element(), Result<bool>(true));
  EXPECT_EQ(r.peek(), Next::String);
  EXPECT_EQ(r.read_string("a string"), Result<std::string>("x"));
  ASSERT_EQ(r.next_element(), Result<bool>(false));
  auto view = r.next_key_view();
  ASSERT_TRUE(view && *view);
  EXPECT_EQ(**view, "c");
  // Unlike next_key, next_key_view leaves the colon, which has to be taken before the value is
  // read.
  ASSERT_TRUE(r.colon());
  EXPECT_EQ(r.peek(), Next::Null);
  ASSERT_TRUE(r.skip_value());
  // At the closing brace next_key succeeds with an empty optional and takes the brace, which
  // brings the depth back to 0.
  auto end = r.next_key();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(r.depth(), 0u);
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(r.peek(), Next::End);
}

TEST(ReaderWalk, PeekKinds) {
  // The first byte after white space decides, so a lone "{" or "t" is classed without being
  // checked further. Blank input is End.
  const std::pair<std::string_view, Next> cases[] = {
      {"{", Next::Object}, {"[", Next::Array}, {"\"", Next::String}, {"-", Next::Number},
      {"7", Next::Number}, {"t", Next::Bool},  {"f", Next::Bool},    {"n", Next::Null},
      {" ", Next::End},    {"x", Next::Other}, {"]", Next::Other},
  };
  for (const auto& [text, kind] : cases) {
    Reader r(text);
    EXPECT_EQ(r.peek(), kind) << text;
  }
}

TEST(ReaderWalk, EndArrayAfterAFixedNumberOfElements) {
  // end_array expects the bracket right after the elements already read. Anything else counts as
  // trailing characters, at the extra element itself: in "[1,2, 3]" the 3 is byte 7. A comma
  // followed by the bracket is told apart as a trailing comma.
  const Case cases[] = {
      {"[1,2]", "ok"},
      {"[1,2 ]  ", "ok"},
      {"[1,2,3]", "error: trailing characters at line 1 column 6"},
      {"[1,2, 3]", "error: trailing characters at line 1 column 7"},
      {"[1,2,]", "error: trailing comma at line 1 column 6"},
      {"[1,2,\n]", "error: trailing comma at line 2 column 1"},
      {"[1,2,", "error: trailing characters at line 1 column 5"},
      {"[1,2", "error: EOF while parsing a list at line 1 column 4"},
      {"[1,2 x", "error: trailing characters at line 1 column 6"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    std::string got = "ok";
    auto step = [&]() -> Result<void> {
      if (auto e = r.begin_array(); !e) return e;
      for (int i = 0; i < 2; ++i) {
        // Each row holds at least two elements, so just a failure matters here, not the bool
        // inside `more`.
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (auto v = r.read_f64("f64"); !v) return std::unexpected(v.error());
      }
      if (auto e = r.end_array(); !e) return e;
      return r.finish();
    };
    if (auto e = step(); !e) got = "error: " + e.error();
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// No expectation is passed in: begin_object and begin_array name their own. The string is read
// through to be quoted, hence column 3, while the map is reported at its start.
TEST(ReaderWalk, WrongContainerIsATypeError) {
  Reader r("\"x\"");
  EXPECT_EQ(r.begin_object().error(),
            "invalid type: string \"x\", expected a map at line 1 column 3");
  Reader a("{}");
  EXPECT_EQ(a.begin_array().error(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(InvalidTypeText, RendersGenericValues) {
  // The same wording as the reader's type errors, without a position. 2.0 keeps its fraction,
  // which tells it from an integer, and strings are quoted with JSON escapes.
  const std::pair<nlohmann::json, std::string_view> cases[] = {
      {nullptr, "invalid type: null, expected x"},
      {true, "invalid type: boolean `true`, expected x"},
      {false, "invalid type: boolean `false`, expected x"},
      {5u, "invalid type: integer `5`, expected x"},
      {-5, "invalid type: integer `-5`, expected x"},
      {2.0, "invalid type: floating point `2.0`, expected x"},
      {1e-7, "invalid type: floating point `1e-7`, expected x"},
      {"a\"\n", "invalid type: string \"a\\\"\\n\", expected x"},
      {nlohmann::json::array(), "invalid type: sequence, expected x"},
      {nlohmann::json::object(), "invalid type: map, expected x"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(invalid_type_text(value, "x"), text);
}

}  // namespace
}  // namespace trelmora::json
