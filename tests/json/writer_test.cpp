/*
 * Compares the exact text written for doubles, strings and whole values. The append functions add
 * to a string the caller owns, and to_compact returns the text of a whole value, in which numbers
 * and strings take the same forms as in the tests of the single functions.
 */
#include "json/writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace trelmora::json {
namespace {

struct F64Case {
  double value;
  const char* text;
};

TEST(AppendF64, ShortestRoundTripWithOurNotation) {
  // Plain notation runs from 1e-5 up to, but not including, 1e16: 0.00001 stays plain and 0.000001
  // becomes 1e-6, while 9999999999999998.0, the last double below 1e16, is still written out.
  // Plain whole values get ".0" so that they read back as doubles. NaN and the infinities have no
  // JSON form and become null.
  const F64Case cases[] = {
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {1234.5, "1234.5"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_f64(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
}

TEST(AppendF64, ReadsBackToTheSameDouble) {
  for (double v : {0.1, 1.0 / 3, 2.5e-300, 6.02214076e23, 123.456, 1e-5, 9.999999999999999e15}) {
    std::string out;
    append_f64(out, v);
    // Exact equality is meant: the shortest text must still name the very same double.
    EXPECT_EQ(std::stod(out), v) << out;
  }
}

TEST(AppendString, EscapesOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    append_string(out, in);
    EXPECT_EQ(out, expected);
  }
}

TEST(AppendCompact, SortedKeysExactIntegersAndOurNumbers) {
  nlohmann::json v = nlohmann::json::object();
  v["type"] = "action";
  v["from"] = "AEFT-main";
  v["data"] = {{"b", nlohmann::json::array({1, -2, 2.0, 1e16, nullptr, true, false})},
               {"a", "x\ny"},
               {"big", std::numeric_limits<std::uint64_t>::max()},
               {"min", std::numeric_limits<std::int64_t>::min()},
               {"empty", nlohmann::json::object()},
               {"list", nlohmann::json::array()}};
  // Keys come out sorted at both levels, whatever the order of insertion.
  EXPECT_EQ(to_compact(v),
            R"({"data":{"a":"x\ny","b":[1,-2,2.0,1e16,null,true,false],)"
            R"("big":18446744073709551615,"empty":{},"list":[],"min":-9223372036854775808},)"
            R"("from":"AEFT-main","type":"action"})");
}

TEST(AppendCompact, KeysInByteOrder) {
  nlohmann::json v = {{"\xc3\xa9", 1}, {"Z", 2}, {"a", 3}, {"", 4}};
  EXPECT_EQ(to_compact(v), "{\"\":4,\"Z\":2,\"a\":3,\"\xc3\xa9\":1}");
}

}  // namespace
}  // namespace trelmora::json
