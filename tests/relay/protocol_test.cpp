// The envelope and join readers, the frames and the diagnostic renderings.
#include "relay/protocol.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "relay/join.hpp"

namespace trelmora::relay {
namespace {

// Tables of input and expected output pin down the wire text of the relay: which envelopes are
// accepted, what join data yields, the exact bytes of outgoing frames, how client data is rendered
// for diagnostics, and the form of client ids. Envelope cases pass whole texts to
// incoming_message_from_str. The join and rendering tests first turn JSON into CompactData through
// json::Reader, so the functions under test see data already normalized. No test shares state with
// another. The fields after `valid` matter only for accepted envelopes, and an unset one means the
// value must be absent.
struct EnvelopeCase {
  std::string text;
  bool valid;
  std::string type = {};
  std::optional<std::string> data = {};  // compact text of `data`
  std::optional<std::string> to = {};
};
// A case is named by its text; a long one by its start and its length.
void PrintTo(const EnvelopeCase& c, std::ostream* os) {
  // Some cases run past 100,000 bytes, and printing them whole would bury the test output.
  if (c.text.size() <= 60) {
    *os << c.text;
  } else {
    *os << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
  }
}

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, ReadsExactlyTheValidForms) {
  const auto& c = GetParam();
  auto message = incoming_message_from_str(c.text);
  ASSERT_EQ(message.has_value(), c.valid) << c.text;
  // Stops here for a refused text, since the optional is then empty and must not be dereferenced.
  if (!c.valid) return;
  EXPECT_EQ(message->type, c.type);
  EXPECT_EQ(message->to, c.to);
  // Unwraps the data to its text while keeping absence, so missing data compares equal to nullopt.
  EXPECT_EQ(message->data.transform([](const CompactData& d) { return d.text; }), c.data);
}

// Data whose numbers, rewritten, would take more than the whole message.
std::string lengthening(int numbers) {
  // Each 1e15 is 4 bytes and is written back as 1000000000000000.0, 18 bytes. With two numbers the
  // message is 31 bytes and its data becomes 39, which is still accepted; with 200 it is 1,021
  // bytes and would become 3,801, which is refused.
  std::string data = "[1e15";
  for (int i = 1; i < numbers; ++i) data += ",1e15";
  return R"({"type":"x","data":)" + data + "]}";
}

// A text of 100,000 bytes and numbers that grow by 14 bytes each.
std::string long_text_and_numbers(int numbers) {
  std::string data = "[\"" + std::string(100000, 't') + "\"";
  for (int i = 0; i < numbers; ++i) data += ",1e15";
  return R"({"type":"x","data":)" + data + "]}";
}
// The compact data expected for long_text_and_numbers with the same count; the two must be changed
// together.
std::string long_text_and_numbers_written(int numbers) {
  std::string data = "[\"" + std::string(100000, 't') + "\"";
  for (int i = 0; i < numbers; ++i) data += ",1000000000000000.0";
  return data + "]";
}

// Needs at least 2 levels: with 1 the data would be empty and the text no longer JSON. nested(127)
// is 126 arrays inside the envelope object, the deepest form accepted; one more level is refused.
std::string nested(int levels) {
  // An envelope whose own object is the first level and whose data nests the rest.
  std::string data(levels - 1, '[');
  data += std::string(levels - 1, ']');
  return R"({"type":"x","data":)" + data + "}";
}

// A repeated type, data or to is refused even when the values agree or one is null, while unknown
// keys may repeat. Inside data the last duplicate wins, keys come out sorted, and numbers with a
// fraction or exponent are rewritten: 1.50 becomes 1.5 and 1e2 becomes 100.0. 1e400 does not fit a
// double, so the message is refused. For the 64 KiB allowance, 4,000 numbers grow by 56,000 bytes
// and pass, but 5,000 grow by 70,000 and fail.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{R"({"type":"join-trelmora","data":{"hostName":"A"}})", true, "join-trelmora",
                     R"({"hostName":"A"})"},
        EnvelopeCase{R"(["join-trelmora",{"hostName":"VESPRA"}])", true, "join-trelmora",
                     R"({"hostName":"VESPRA"})"},
        EnvelopeCase{R"(["x"])", true, "x"},
        EnvelopeCase{R"(["x",null,"ALL"])", true, "x", std::nullopt, "ALL"},
        EnvelopeCase{R"(["x",1,"B","extra"])", false}, EnvelopeCase{"[]", false},
        EnvelopeCase{R"({"type":"x","type":"y","to":"ALL"})", false},
        EnvelopeCase{R"({"type":"x","to":"ALL","extra":1,"extra":2})", true, "x", std::nullopt,
                     "ALL"},
        EnvelopeCase{R"({"type":"x","data":1,"data":1})", false},
        EnvelopeCase{R"({"type":"x","to":null,"to":"A"})", false},
        EnvelopeCase{R"({"type":"x","to":5})", false}, EnvelopeCase{R"({"to":"ALL"})", false},
        EnvelopeCase{R"({"type":null})", false},
        EnvelopeCase{R"({"type":"x","to":null})", true, "x"},
        EnvelopeCase{R"({"type":"x","data":null})", true, "x"},
        EnvelopeCase{R"({"type":"a\"b"})", true, "a\"b"},
        EnvelopeCase{R"({"\u0074ype":"x"})", true, "x"}, EnvelopeCase{R"({"Type":"x"})", false},
        EnvelopeCase{" \t\r\n{\"type\":\"x\"} \n", true, "x"},
        EnvelopeCase{R"({"type":"x"}x)", false}, EnvelopeCase{R"({"type":"x"} {})", false},
        EnvelopeCase{R"({"type":"x",})", false},
        EnvelopeCase{R"({"type":"x","other":[1,}]})", false}, EnvelopeCase{R"("x")", false},
        EnvelopeCase{"", false}, EnvelopeCase{"not json", false},
        EnvelopeCase{R"({"type":"x","data":{"b":1.50,"a":[100,1e2,-0]},"to":"B"})", true, "x",
                     R"({"a":[100,100.0,-0.0],"b":1.5})", "B"},
        EnvelopeCase{R"({"type":"x","data":{"k":1,"k":2}})", true, "x", R"({"k":2})"},
        EnvelopeCase{R"({"type":"x","data":[1e400]})", false},
        EnvelopeCase{R"({"type":"x","data":[1e2,1e2,1e2],"to":"ALL"})", true, "x",
                     "[100.0,100.0,100.0]", "ALL"},
        EnvelopeCase{lengthening(1), true, "x", "[1000000000000000.0]"},
        EnvelopeCase{lengthening(2), true, "x", "[1000000000000000.0,1000000000000000.0]"},
        EnvelopeCase{lengthening(5000), false},
        // Past 64 KiB, data may grow by 64 KiB.
        EnvelopeCase{long_text_and_numbers(4000), true, "x", long_text_and_numbers_written(4000)},
        EnvelopeCase{long_text_and_numbers(5000), false}, EnvelopeCase{lengthening(200), false},
        EnvelopeCase{nested(127), true, "x", std::string(126, '[') + std::string(126, ']')},
        EnvelopeCase{nested(128), false},
        // Values of other keys are only checked for well-formedness, not for depth.
        EnvelopeCase{
            R"({"type":"x","other":)" + std::string(200, '[') + std::string(200, ']') + "}", true,
            "x"}));

// The key is matched by exact case and only at the top level, so the nested "inner" is ignored. An
// empty name is still a name here; an array must hold exactly one string.
TEST(JoinData, AcceptsANameInAnObjectOrAOneElementArray) {
  struct Case {
    std::string data;
    std::optional<std::string> name;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"hostName":"AEFT-x","other":1})", "AEFT-x"},
           {R"({"hostName":"first","z":[{"hostName":"inner"}],"hostName":"last"})", "last"},
           {R"({"hostName":"\u0041\n"})", "A\n"},
           {R"({"hostName":""})", ""},
           {R"(["VESPRA"])", "VESPRA"},
           {R"({"hostName":5})", std::nullopt},
           {R"({"hostName":null})", std::nullopt},
           {R"({"hostname":"x"})", std::nullopt},
           {R"(["a","b"])", std::nullopt},
           {R"([])", std::nullopt},
           {R"([5])", std::nullopt},
           {R"("VESPRA")", std::nullopt},
           {R"(true)", std::nullopt},
       }) {
    CompactData data;
    json::Reader reader(c.data);
    ASSERT_TRUE(reader.read_compact(data.text)) << c.data;
    auto read = join_data_from_value(data);
    ASSERT_EQ(read.has_value(), c.name.has_value()) << c.data;
    // Tests presence, not content, so the case with an empty name is compared too.
    if (c.name) {
      EXPECT_EQ(read->hostName, *c.name);
    }
  }
}

// Whole strings are compared, so key order counts: keys stand in alphabetical order at each level.
// The last argument of connected_frame picks between "joined" and "re-joined". Quotes and control
// characters in the host name are escaped, while the slash and é pass through as they are.
TEST(Frames, ConstantFramesAreByteExact) {
  EXPECT_EQ(error_frame(MUST_REGISTER_FIRST),
            R"({"message":"must register first","type":"error"})");
  EXPECT_EQ(error_frame(HOST_NAME_REQUIRED),
            R"({"message":"hostName is required","type":"error"})");
  EXPECT_EQ(prefs_saved_frame(),
            R"({"message":"Preferences saved successfully.","type":"prefs-saved"})");
  EXPECT_EQ(connected_frame("A\"/é", "abc", false),
            R"({"data":{"hostId":"A\"/é","id":"abc","message":"successfully joined trelmora"},)"
            R"("type":"connected"})");
  EXPECT_EQ(connected_frame("\x01\b", "abc", true),
            R"({"data":{"hostId":"\u0001\b","id":"abc","message":"successfully re-joined )"
            R"(trelmora"},"type":"connected"})");
}

// Uses EXPECT because ASSERT needs a function returning void; after a failed read the caller still
// goes on with whatever text was produced.
CompactData compact(std::string_view text) {
  CompactData data;
  json::Reader reader(text);
  EXPECT_TRUE(reader.read_compact(data.text)) << text;
  return data;
}

TEST(Renderings, DataAndTypeAreRenderedForTheLines) {
  const auto value = compact(R"({"b":[null,true,2.5,3,false],"a":"q\"\n\u0001","c":{"\t":[]}})");
  const std::string rendered =
      R"(Object {"a": String("q\"\n\u{1}"), "b": Array [Null, Bool(true), Number(2.5), )"
      R"(Number(3), Bool(false)], "c": Object {"\t": Array []}})";
  // The limit of 1000 exceeds the rendering, so the start is the whole of it and the size equals
  // its length.
  EXPECT_EQ(render_data(value, 1000).start, rendered);
  EXPECT_EQ(render_data(value, 1000).size, rendered.size());
  EXPECT_EQ(render_data(compact("2.0"), 1000).start, "Number(2.0)");
  EXPECT_EQ(quoted_text("a\\b\"\t\x01"), R"("a\\b\"\t\u{1}")");
}

// Only the start of a long rendering is made; the rest is counted, escapes included.
TEST(Renderings, ALongRenderingKeepsItsStartAndCountsTheRest) {
  std::string text = "[";
  std::string rendered = "Array [";
  for (int i = 0; i < 2000; ++i) {
    text += i ? R"(,{"\u0001é":"\u0085\""})" : R"({"\u0001é":"\u0085\""})";
    rendered += i ? ", " : "";
    rendered += "Object {\"\\u{1}\xc3\xa9\": String(\"\\u{85}\\\"\")}";
  }
  text += "]";
  rendered += "]";
  for (std::size_t most : {0, 1, 20, 21, 22, 5000}) {
    const Rendering rendering = render_data(compact(text), most);
    EXPECT_EQ(rendering.size, rendered.size()) << most;
    // The start must run at least one byte past the limit, and may run further as long as it
    // remains a prefix of the full rendering.
    ASSERT_GE(rendering.start.size(), most + 1) << most;
    EXPECT_TRUE(rendered.starts_with(rendering.start)) << most;
  }
}

struct EscapeCase {
  std::string text;
  std::string quoted;
  std::string unquoted;
};

TEST(Renderings, ControlCharactersFromClientsAreEscaped) {
  // C0 controls, DEL and U+0080 to U+009F are escaped; U+00A0, é and U+2028 are kept. Quotes and
  // backslashes are escaped only in the quoted form. The NUL case gives its length explicitly, as
  // the literal would otherwise end at the NUL.
  const EscapeCase cases[] = {
      {"plain", R"("plain")", "plain"},
      {"a\nb\r\t", R"("a\nb\r\t")", R"(a\nb\r\t)"},
      {std::string("nul\0x", 5), R"("nul\0x")", R"(nul\0x)"},
      {"esc\x1b[2J del\x7f", R"("esc\u{1b}[2J del\u{7f}")", R"(esc\u{1b}[2J del\u{7f})"},
      {"c1 \xc2\x80 \xc2\x9b \xc2\x9f", R"("c1 \u{80} \u{9b} \u{9f}")",
       R"(c1 \u{80} \u{9b} \u{9f})"},
      {"kept \xc2\xa0 \xc3\xa9 \xe2\x80\xa8", "\"kept \xc2\xa0 \xc3\xa9 \xe2\x80\xa8\"",
       "kept \xc2\xa0 \xc3\xa9 \xe2\x80\xa8"},
      {R"(q"\)", R"("q\"\\")", R"(q"\)"},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the escaped form, so raw control characters don't reach the
    // terminal.
    EXPECT_EQ(quoted_text(c.text), c.quoted) << c.unquoted;
    EXPECT_EQ(escaped_text(c.text), c.unquoted) << c.unquoted;
  }
}

TEST(ClientId, ThirteenCharactersOverDigitsAndLowerCaseLetters) {
  // Collected over all 400 ids; an even spread would give each character about 144 draws, but only
  // its presence is checked.
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    std::string id = generate_client_id();
    ASSERT_EQ(id.size(), 13u);
    for (char c : id) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
      seen.insert(c);
    }
  }
  // 5,200 draws: every one of the 36 characters shows up unless the mapping is wrong.
  EXPECT_EQ(seen.size(), 36u);
}

}  // namespace
}  // namespace trelmora::relay
