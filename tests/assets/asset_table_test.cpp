// The lookup, decompression and digests over a table generated from tests/assets/fixture.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "framework/assets/asset_table.hpp"

namespace trelmora::assets {
// The definition comes from the generated table, so name and namespace here must match it or the
// test does not link.
const AssetTableData& fixture_assets();
}

namespace {

using trelmora::assets::AssetEntry;
using trelmora::assets::AssetTable;
using trelmora::assets::AssetTableData;
using trelmora::assets::fixture_assets;

// The key starts with a slash and is appended to the directory as it is. Binary mode keeps the
// bytes unchanged. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> fixture_bytes(const std::string& key) {
  std::ifstream in(std::string(FIXTURE_DIR) + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  // Goes in as the room in the buffer and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    bytes.data(), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(FixtureTable, HoldsEveryFileSortedByKey) {
  std::vector<std::string> keys;
  for (const AssetEntry& entry : fixture_assets().entries) keys.emplace_back(entry.key);
  // The order is by byte value, where "_" comes before the small letters, so the "/_app" keys lead
  // the list.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "/_app/env.js",
                      "/_app/immutable/app.css",
                      "/_app/immutable/entry/start.js",
                      "/_app/version.json",
                      "/about.html",
                      "/docs/index.html",
                      "/index.html",
                      "/rive/spinner.riv",
                  }));
  AssetTable table(fixture_assets());
  for (const std::string& key : keys) {
    auto bytes = table.get(key);
    // Has to stop the test on a miss, because the next line dereferences the result.
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, fixture_bytes(key)) << key;
  }
}

struct ServeCase {
  const char* request;
  const char* served_key;
  const char* content_type;
};

// GoogleTest finds this by its name and the argument's type, and then names a failing case by its
// request.
void PrintTo(const ServeCase& c, std::ostream* os) {
  *os << '"' << c.request << '"';
}

class Serve : public testing::TestWithParam<ServeCase> {};

TEST_P(Serve, FindsTheFileOrFallsBack) {
  AssetTable table(fixture_assets());
  auto served = table.serve(GetParam().request);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, GetParam().served_key);
  EXPECT_EQ(served->bytes, fixture_bytes(GetParam().served_key));
  EXPECT_EQ(served->content_type, GetParam().content_type);
}

// A request that names no key is tried with ".html" added and as a directory with "/index.html",
// which is how "/about" and "/docs" are found. When nothing fits, the start page answers, so a
// lookup in this table does not come back empty. Escapes are decoded before the comparison: "%5F"
// is "_" and "%2E" is ".".
INSTANTIATE_TEST_SUITE_P(
    Requests, Serve,
    testing::Values(ServeCase{"/", "/index.html", "text/html"},
                    ServeCase{"", "/index.html", "text/html"},
                    ServeCase{"/index.html", "/index.html", "text/html"},
                    // a client-side route of the page names no file
                    ServeCase{"/settings/hosts", "/index.html", "text/html"},
                    ServeCase{"/_app/env.js", "/_app/env.js", "text/javascript"},
                    ServeCase{"/_app/env.js/", "/_app/env.js", "text/javascript"},
                    // only one trailing slash is removed
                    ServeCase{"/_app/env.js//", "/index.html", "text/html"},
                    // keys compare exactly, letter case included
                    ServeCase{"/_APP/env.js", "/index.html", "text/html"},
                    ServeCase{"/about", "/about.html", "text/html"},
                    ServeCase{"/docs", "/docs/index.html", "text/html"},
                    ServeCase{"/docs/", "/docs/index.html", "text/html"},
                    ServeCase{"/%5Fapp/version%2Ejson", "/_app/version.json", "application/json"},
                    ServeCase{"/_app/immutable/app.css", "/_app/immutable/app.css", "text/css"},
                    ServeCase{"/rive/spinner.riv", "/rive/spinner.riv",
                              "application/octet-stream"}));

TEST(Serve, EntryThatDoesNotDecompressCountsAsMissing) {
  // Same table with two entries broken: garbage instead of a stream, and a cut-off stream.
  std::vector<AssetEntry> entries(fixture_assets().entries.begin(), fixture_assets().entries.end());
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  std::vector<std::uint8_t> whole = brotli(fixture_bytes("/about.html"));
  // Half of a valid stream: it starts correctly and fails only when the input runs out, unlike the
  // garbage. The entry refers to these bytes without owning them, so the vector has to outlive the
  // table.
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  for (AssetEntry& entry : entries) {
    if (entry.key == "/_app/env.js") entry.data = garbage;
    if (entry.key == "/about.html") entry.data = cut;
  }
  AssetTable table(AssetTableData{entries, fixture_assets().script_digests, {}});

  EXPECT_FALSE(table.get("/_app/env.js"));
  EXPECT_FALSE(table.get("/about.html"));
  // The lookup goes on with the next fallback.
  EXPECT_EQ(table.serve("/_app/env.js")->key, "/index.html");
  // "/about" would be answered by "/about.html", but that entry is now broken, so the search ends
  // at the start page.
  EXPECT_EQ(table.serve("/about")->key, "/index.html");
}

TEST(Serve, NothingWhenEvenIndexIsMissing) {
  std::vector<AssetEntry> entries;
  for (const AssetEntry& entry : fixture_assets().entries) {
    if (entry.key != "/index.html") entries.push_back(entry);
  }
  // Without the start page the last fallback is gone, and "/settings" finds nothing. "/about"
  // still works because its own file is found before that.
  AssetTable table(AssetTableData{entries, {}, {}});
  EXPECT_FALSE(table.serve("/settings"));
  EXPECT_EQ(table.serve("/about")->key, "/about.html");
}

TEST(Digests, OneForEachScriptOrderedByKey) {
  AssetTable table(fixture_assets());
  // The fixture has two scripts, "/_app/env.js" and "/_app/immutable/entry/start.js", and their
  // digests stand in that order. The quotes are part of each value, as a content security policy
  // requires.
  const std::vector<std::string_view> expected{
      // SHA-256 of "export const env={}", standard base64
      "'sha256-PFiLdc3lIpkAIqcK3hezpttwaPaFrEy4sxoQT34lhwY='",
      // SHA-256 of "console.log(\"start\");\n"
      "'sha256-Xl4/H8/62B9AxHnaDkhj4Z/g1CteW6QKg0d+hlnIZNs='",
  };
  EXPECT_EQ(
      std::vector<std::string_view>(table.script_digests().begin(), table.script_digests().end()),
      expected);
  // No inline scripts: an HTML file's list is the script digests alone.
  EXPECT_EQ(table.csp_hashes("/index.html"), expected);
}

struct PathCase {
  std::string request;
  std::string key;
};

TEST(NormalizeRequestPath, DecodesEscapesAndReplacesInvalidUtf8) {
  // One slash is taken off each end, and an empty rest becomes "index.html": "//" leaves nothing,
  // while "///" leaves "/". In the surrogate case ED cannot be followed by A0, so each of the
  // three bytes is replaced by itself; E2 82 is a valid beginning, so the two share one
  // replacement.
  const std::vector<PathCase> cases{
      {"/", "index.html"},
      {"", "index.html"},
      {"//", "index.html"},
      {"///", "/"},
      {"/a/b/", "a/b"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/caf%c3%a9", "caf\xC3\xA9"},
      {"/%FF.js", "\xEF\xBF\xBD.js"},  // a byte that starts nothing
      {"/%C3", "\xEF\xBF\xBD"},        // a sequence cut short
      {"/%E2%82x", "\xEF\xBF\xBDx"},   // a cut three-byte sequence is one replacement
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"/100%", "100%"},  // a "%" without two hex digits stays
      {"/%zz", "%zz"},
      {"/a%2Fb", "a/b"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(trelmora::assets::normalize_request_path(c.request), c.key) << c.request;
  }
}

TEST(ContentType, ByExtension) {
  // An extension without a type of its own, such as ".riv", and a name without any extension both
  // get the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/index.html", "text/html"},
      {"/a.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.json", "application/json"},
      {"/rive.wasm", "application/wasm"},
      {"/a.riv", "application/octet-stream"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.woff2", "font/woff2"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    EXPECT_EQ(trelmora::assets::content_type_for(key), type) << key;
  }
}

TEST(BrotliDecompress, RoundTripsAcrossManyBuffers) {
  // Larger than several 4,096-byte buffers in and out, and badly compressible.
  std::mt19937 random(7);
  // The generator's seed is fixed, so every run works on the same bytes.
  std::vector<std::uint8_t> bytes(100'003);
  // Every third byte is random, about 33,300 in all. These hardly shrink, which keeps the stream
  // far above the 12,288 bytes asked for below; the rest is a repeating pattern.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] =
        i % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>('a' + i % 7);
  }
  auto compressed = brotli(bytes);
  ASSERT_GT(compressed.size(), 3 * 4096u);
  auto out = trelmora::assets::brotli_decompress(compressed);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, bytes);

  // Empty input still makes a valid stream, and its result is an empty vector, not an error.
  EXPECT_EQ(trelmora::assets::brotli_decompress(brotli({})).value(), std::vector<std::uint8_t>{});

  compressed.push_back(0);
  EXPECT_FALSE(trelmora::assets::brotli_decompress(compressed));  // bytes after the stream
  // Halving also drops the byte added above, so what is left is a plain beginning of the valid
  // stream.
  compressed.resize(compressed.size() / 2);
  EXPECT_FALSE(trelmora::assets::brotli_decompress(compressed));  // stream cut short
}

}  // namespace
