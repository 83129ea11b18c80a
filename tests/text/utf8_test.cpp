/*
 * Checks the UTF-8 functions from one table, running every byte string through both:
 * `first_utf8_fault` must report where the first invalid sequence is, and `utf8_lossy` must return
 * the text with the invalid sequences replaced. Valid input has no fault and comes back unchanged.
 */
#include "text/utf8.hpp"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace trelmora::text {
namespace {

struct Case {
  std::string name;
  std::string bytes;
  // Offset of the fault, then its length in bytes; length 0 means the input ended inside a
  // sequence.
  std::optional<Utf8Fault> fault;
  std::string lossy;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf8 : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8, FindsTheFirstFaultAndReplacesEveryInvalidSequence) {
  const Case& c = GetParam();
  EXPECT_EQ(first_utf8_fault(c.bytes), c.fault);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// "x\xE2\x82y" has its fault at offset 1, two bytes long, and gives one replacement, while the
// overlong "\xE0\x80\x80" gives three because 80 cannot follow E0.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    ::testing::Values(Case{"empty", "", std::nullopt, ""},
                      Case{"ascii_and_multibyte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                           std::nullopt, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Case{"stray_continuation", "ab\x80z", Utf8Fault{2, 1}, "ab" + R + "z"},
                      Case{"byte_that_starts_nothing", "\xFF", Utf8Fault{0, 1}, R},
                      Case{"overlong_two_bytes", "\xC0\xAF", Utf8Fault{0, 1}, R + R},
                      Case{"overlong_three_bytes", "\xE0\x80\x80", Utf8Fault{0, 1}, R + R + R},
                      Case{"surrogate", "\xED\xA0\x80", Utf8Fault{0, 1}, R + R + R},
                      Case{"above_the_last_code_point", "\xF4\x90\x80\x80", Utf8Fault{0, 1},
                           R + R + R + R},
                      Case{"broken_after_two_bytes", "x\xE2\x82y", Utf8Fault{1, 2}, "x" + R + "y"},
                      Case{"broken_after_three_bytes", "\xF0\x9F\x98z", Utf8Fault{0, 3}, R + "z"},
                      Case{"ends_inside_a_sequence", "ok\xF0\x9F\x98", Utf8Fault{2, 0}, "ok" + R}));

}  // namespace
}  // namespace trelmora::text
