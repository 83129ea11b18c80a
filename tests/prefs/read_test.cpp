/*
 * Checks how preference records are read from JSON text, from a stdio file and from JSON values
 * that are already parsed. A table case pairs an input with either a change to the default record
 * or an exact error text, so a successful case compares the whole record and shows that fields
 * absent from the input keep their defaults. Errors from text and files end in a line and column,
 * while errors from parsed values carry no position. The object and array readers for parsed
 * values share one checking helper.
 */
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "prefs/prefs.hpp"

namespace trelmora::prefs {
namespace {

// An empty error marks a case that must succeed, because the loop picks its branch with
// error.empty(). A failing case never has its change called.
struct ReadCase {
  std::string_view text;
  std::function<void(Prefs&)> change;  // applied to the defaults: the expected record
  std::string_view error = {};         // or the expected error text
};

// Leaves the defaults untouched: the expected record for inputs such as {} and [], and a filler in
// the failing cases.
void none(Prefs&) {}

// The defaults written positionally, as the file's array form holds them, without the closing
// bracket.
constexpr std::string_view kPositionalOpen =
    R"([false,true,"MERGE",true,false,false,true,false,true,true,false,"",[],true,"./Trelmora",true,2.0,false)";

// Objects are matched by exact key and arrays by position, and both may be partial: [true] sets
// just the first field. Unknown keys are skipped whatever their value's type, even when repeated,
// but that value must still be valid JSON, so betaIcons with [1,] fails.
TEST(PrefsFromStr, ReadingRules) {
  const std::string positional = std::string(kPositionalOpen) + "]";
  // One value more than the 18 in the array form. It is checked after the table because its error
  // column depends on the length of the text.
  const std::string nineteen = std::string(kPositionalOpen) + ",true]";
  const std::string trailing_comma = std::string(kPositionalOpen) + ",\n]";
  // In {"imageExport_scale":"3"} the key takes columns 2 to 20, the colon 21 and the value 22 to
  // 24, so the type error names 24. A duplicate is reported at the end of the repeated key, before
  // its value is read: buttonHide followed by the invalid x still gives the duplicate error, at
  // column 29. The texts are views, so the strings built above must outlive the table.
  const ReadCase cases[] = {
      {"{}", none},
      {"[]", none},
      {" \n{ }\r\n\t ", none},
      {"[true]", [](Prefs& p) { p.ae_useZelvikSwatches = true; }},
      {positional, none},
      {R"({"hyperButton":"SPLIT"})", [](Prefs& p) { p.hyperButton = "SPLIT"; }},
      {R"({"hyperButton":"anything"})", [](Prefs& p) { p.hyperButton = "anything"; }},
      {R"({"hyper\u0042utton":"X"})", [](Prefs& p) { p.hyperButton = "X"; }},
      {R"({"imageExport_scale":3})", [](Prefs& p) { p.imageExport_scale = 3.0; }},
      {R"({"imageExport_scale":-0})", [](Prefs& p) { p.imageExport_scale = -0.0; }},
      {R"({"imageExport_scale":1.5e-7})", [](Prefs& p) { p.imageExport_scale = 1.5e-7; }},
      {R"({"buttonHide":[]})", none},
      {R"({"buttonHide":["a","a"]})",
       [](Prefs& p) {
         // Equal entries are both kept, in order; the list is not a set.
         p.buttonHide = {"a", "a"};
       }},
      {R"({"betaIcons":true,"HyperButton":"x","hyperButton":"SPLIT","betaIcons":[{}]})",
       [](Prefs& p) { p.hyperButton = "SPLIT"; }},
      {R"({"app_latestVersion":"2.8.0","ae_relativePath":"","ps_losslessColors":true})",
       [](Prefs& p) {
         p.app_latestVersion = "2.8.0";
         // An empty text given in the input replaces the default path rather than falling back to
         // it.
         p.ae_relativePath = "";
         p.ps_losslessColors = true;
       }},
      // Type errors, positioned after the value (before a bracket that opens one).
      {R"({"imageExport_scale":"3"})", none,
       "invalid type: string \"3\", expected f64 at line 1 column 24"},
      {R"({"buttonHide":null})", none,
       "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"buttonHide":[1]})", none,
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"({"buttonHide":"a"})", none,
       "invalid type: string \"a\", expected a sequence at line 1 column 17"},
      {R"({"app_launchInBg":1})", none,
       "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {R"({"app_launchInBg":null})", none,
       "invalid type: null, expected a boolean at line 1 column 22"},
      {R"({"app_launchInBg":{"a":1}})", none,
       "invalid type: map, expected a boolean at line 1 column 18"},
      {R"({"hyperButton":-1.5})", none,
       "invalid type: floating point `-1.5`, expected a string at line 1 column 19"},
      {R"({"imageExport_scale":true})", none,
       "invalid type: boolean `true`, expected f64 at line 1 column 25"},
      {"[1]", none, "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"[true,true,5]", none, "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"{\n  \"hyperButton\": \"A\",\n  \"ae_appSwitch\": \"yes\"\n}", none,
       "invalid type: string \"yes\", expected a boolean at line 3 column 23"},
      {R"("MERGE")", none,
       "invalid type: string \"MERGE\", expected struct Prefs at line 1 column 7"},
      {"null", none, "invalid type: null, expected struct Prefs at line 1 column 4"},
      {" 5", none, "invalid type: integer `5`, expected struct Prefs at line 1 column 2"},
      {"true", none, "invalid type: boolean `true`, expected struct Prefs at line 1 column 4"},
      // Repeated keys.
      {R"({"hyperButton":"a","hyperButton":"a"})", none,
       "duplicate field `hyperButton` at line 1 column 32"},
      {R"({"buttonHide":[],"buttonHide":x})", none,
       "duplicate field `buttonHide` at line 1 column 29"},
      {R"({"betaIcons":1,"betaIcons":2})", none},
      // Syntax.
      {"", none, "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf{}", none, "expected value at line 1 column 1"},
      {"{} x", none, "trailing characters at line 1 column 4"},
      {"{}\n\n  }", none, "trailing characters at line 3 column 3"},
      {R"({"hyperButton":"x")", none, "EOF while parsing an object at line 1 column 18"},
      {R"({"hyperButton":"x)", none, "EOF while parsing a string at line 1 column 17"},
      {R"({"buttonHide":["a")", none, "EOF while parsing a list at line 1 column 18"},
      {"[true", none, "EOF while parsing a list at line 1 column 5"},
      {"[true,", none, "EOF while parsing a value at line 1 column 6"},
      {"[true,]", none, "trailing comma at line 1 column 7"},
      {R"({"ae_appSwitch":true,})", none, "trailing comma at line 1 column 22"},
      {R"({"hyperButton" "x"})", none, "expected `:` at line 1 column 16"},
      {R"({"ae_appSwitch":true "x":1})", none, "expected `,` or `}` at line 1 column 22"},
      {R"({"buttonHide":["a" "b"]})", none, "expected `,` or `]` at line 1 column 20"},
      {"{1:2}", none, "key must be a string at line 1 column 2"},
      {R"({"ae_appSwitch":tru})", none, "expected ident at line 1 column 20"},
      {R"({"betaIcons":[1,]})", none, "expected value at line 1 column 17"},
      {R"({"imageExport_scale":1e400})", none, "number out of range at line 1 column 26"},
      {R"({"imageExport_scale":01})", none, "invalid number at line 1 column 23"},
      {R"({"hyperButton":"\x"})", none, "invalid escape at line 1 column 18"},
      {trailing_comma, none, "trailing comma at line 2 column 1"},
  };
  // The ASSERT checks end the whole test when a case succeeds or fails contrary to the table,
  // whereas a wrong message or record is noted and the loop goes on.
  for (const auto& c : cases) {
    auto got = prefs_from_str(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
      continue;
    }
    // The streamed got.error() is evaluated only if the assertion fails, which is the one time
    // there is an error to read.
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    Prefs expected = default_prefs();
    c.change(expected);
    EXPECT_EQ(*got, expected) << c.text;
  }

  // A nineteenth value is "trailing characters" at that value.
  auto got = prefs_from_str(nineteen);
  ASSERT_FALSE(got);
  // If the open form has L characters, the full text has L + 6 and its last value starts just
  // after the comma, at column L + 2, which is size() - 4.
  EXPECT_EQ(got.error(),
            "trailing characters at line 1 column " + std::to_string(nineteen.size() - 4));
}

TEST(PrefsFromStr, TextsAreDecoded) {
  // The raw string hands the backslashes to the reader as written, so the reader and not the C++
  // compiler decodes the escapes.
  auto got =
      prefs_from_str(R"({"hyperButton":"a\"b\\c\/\u00e9\ud83d\ude00\n","buttonHide":["\t"]})");
  ASSERT_TRUE(got) << got.error();
  // The surrogate pair d83d de00 must be joined into the single code point U+1F600 and stored as
  // four UTF-8 bytes, not as two separate three-byte sequences. The escaped slash becomes a plain
  // one.
  EXPECT_EQ(got->hyperButton, "a\"b\\c/\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(got->buttonHide, std::vector<std::string>{"\t"});
}

TEST(PrefsFromReader, ReadsTheWholeSourceAndClosesIt) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The closing brace comes after 18 bytes of content and 20000 spaces, so a reader that stopped
  // after a small first chunk would report an unfinished object.
  std::string text = "{\"hyperButton\":\"S\"" + std::string(20000, ' ') + "} \n";
  std::fputs(text.c_str(), f);
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(f);
  auto got = prefs_from_reader(f);  // takes the file over
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->hyperButton, "S");

  std::FILE* g = std::tmpfile();
  std::fputs("{}x", g);
  std::rewind(g);
  EXPECT_EQ(prefs_from_reader(g).error(), "trailing characters at line 1 column 3");
}

// The counterpart of ReadCase for input that is already parsed; an empty error again means
// success.
struct ValueCase {
  nlohmann::json value;
  std::function<void(Prefs&)> change;
  std::string_view error = {};
};

// The flag object chooses the reader, not the kind of value: the callers also pass mismatched
// values to get the "expected struct Prefs" errors. A failing ASSERT returns from this helper
// only, skipping the remaining cases.
void check_value_cases(const std::vector<ValueCase>& cases, bool object) {
  for (const auto& c : cases) {
    auto got = object ? prefs_from_json_object(c.value) : prefs_from_json_array(c.value);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.value.dump();
      EXPECT_EQ(got.error(), c.error) << c.value.dump();
      continue;
    }
    ASSERT_TRUE(got) << c.value.dump() << ": " << got.error();
    Prefs expected = default_prefs();
    c.change(expected);
    EXPECT_EQ(*got, expected) << c.value.dump();
  }
}

TEST(PrefsFromJsonObject, ReadingRulesWithoutPositions) {
  using J = nlohmann::json;
  // The library turns a braced list of pairs that each start with a string into an object, and
  // other lists into arrays. The scale is given as a signed, an unsigned and a floating point
  // number, since the parsed value keeps these apart and the reader must accept all three.
  check_value_cases(
      {
          {J::object(), none},
          {{{"hyperButton", "SPLIT"}, {"betaIcons", true}, {"HYPERBUTTON", 1}},
           [](Prefs& p) { p.hyperButton = "SPLIT"; }},
          {{{"imageExport_scale", -2}}, [](Prefs& p) { p.imageExport_scale = -2.0; }},
          {{{"imageExport_scale", 3u}}, [](Prefs& p) { p.imageExport_scale = 3.0; }},
          {{{"imageExport_scale", 0.25}}, [](Prefs& p) { p.imageExport_scale = 0.25; }},
          {{{"buttonHide", {"x", "y", "x"}}},
           [](Prefs& p) {
             p.buttonHide = {"x", "y", "x"};
           }},
          // Keys are visited in byte order: ae_appSwitch before hyperButton.
          {{{"hyperButton", 1}, {"ae_appSwitch", 2}},
           none,
           "invalid type: integer `2`, expected a boolean"},
          {{{"buttonHide", nullptr}}, none, "invalid type: null, expected a sequence"},
          {{{"buttonHide", {"a", 1.5}}},
           none,
           "invalid type: floating point `1.5`, expected a string"},
          {{{"imageExport_scale", "3"}}, none, "invalid type: string \"3\", expected f64"},
          {{{"app_launchInBg", J::object()}}, none, "invalid type: map, expected a boolean"},
          {"x", none, "invalid type: string \"x\", expected struct Prefs"},
          {nullptr, none, "invalid type: null, expected struct Prefs"},
      },
      true);
}

TEST(PrefsFromJsonArray, PositionalValues) {
  using J = nlohmann::json;
  J all = J::parse(std::string(kPositionalOpen) + "]");
  J changed = all;
  // Indexes follow the array form, counted from 0: 2 is hyperButton, 12 is buttonHide and 16 is
  // imageExport_scale.
  changed[2] = "SPLIT";
  // The braces make this an array of one string, the type the list field needs.
  changed[12] = {"AEFT-x"};
  changed[16] = 1;
  // Two values beyond the 18 give length 20. Here the error names the full length, unlike the text
  // reader, which stops at the first surplus value.
  J twenty = all;
  twenty.push_back(true);
  twenty.push_back(true);
  J twenty_wrong = twenty;
  // A wrong type among the known positions wins over the surplus length, so the expected error is
  // about "no" and not about 20 elements.
  twenty_wrong[1] = "no";
  check_value_cases(
      {
          {J::array(), none},
          {all, none},
          {J::array({true}), [](Prefs& p) { p.ae_useZelvikSwatches = true; }},
          {changed,
           [](Prefs& p) {
             p.hyperButton = "SPLIT";
             p.buttonHide = {"AEFT-x"};
             p.imageExport_scale = 1.0;
           }},
          {twenty, none, "invalid length 20, expected fewer elements in array"},
          {twenty_wrong, none, "invalid type: string \"no\", expected a boolean"},
          {J::array({1}), none, "invalid type: integer `1`, expected a boolean"},
          {J::object(), none, "invalid type: map, expected struct Prefs"},
      },
      false);
}

}  // namespace
}  // namespace trelmora::prefs
