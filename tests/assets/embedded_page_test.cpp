// The table compiled into the program, checked against the page build it was generated from.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "framework/assets/asset_table.hpp"
#include "framework/assets/embedded_page.hpp"

namespace {

namespace fs = std::filesystem;
using trelmora::assets::AssetTable;
using trelmora::assets::embedded_page_assets;

// Reads the build into a map whose keys have the table's form: a leading slash and forward slashes
// on every platform. The map sorts them by byte value, so they can be compared with the table's
// order directly.
std::map<std::string, std::vector<std::uint8_t>> page_files() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const fs::path root = PAGE_DIR;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    files["/" + item.path().lexically_relative(root).generic_string()] = {
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

TEST(EmbeddedPage, EveryEntryDecompressesToItsBuildFile) {
  const auto files = page_files();
  AssetTable table(embedded_page_assets());
  std::vector<std::string> keys;
  for (const auto& entry : table.entries()) {
    keys.emplace_back(entry.key);
    auto bytes = table.get(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    auto file = files.find(std::string(entry.key));
    ASSERT_NE(file, files.end()) << entry.key;
    // Compares inside EXPECT_TRUE, so that a failure names the key and does not print the bytes of
    // both files.
    EXPECT_TRUE(*bytes == file->second) << entry.key;
  }
  std::vector<std::string> file_keys;
  for (const auto& [key, bytes] : files) file_keys.push_back(key);
  // The loop above only shows that each entry has a file. Equal lists also show that no file of
  // the build is absent from the table.
  EXPECT_EQ(keys, file_keys);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_TRUE(files.contains("/index.html"));
}

TEST(EmbeddedPage, ScriptDigestsMatchTheBuildFiles) {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so any value
  // from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : page_files()) {  // ordered by key
    if (!key.ends_with(".js")) continue;
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, bytes.data(), bytes.size());
    // The length includes the closing zero byte, which the conversion to a string below relies on.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    expected.push_back("'sha256-" + std::string(b64) + "'");
  }
  // Two empty lists would compare equal, so a build without scripts must fail here.
  ASSERT_FALSE(expected.empty());
  AssetTable table(embedded_page_assets());
  std::vector<std::string> actual(table.script_digests().begin(), table.script_digests().end());
  EXPECT_EQ(actual, expected);
  // 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and 1 for the
  // closing quote.
  for (const std::string& digest : actual) EXPECT_EQ(digest.size(), 53u) << digest;
  EXPECT_EQ(table.csp_hashes("/index.html").size(), expected.size());
}

TEST(EmbeddedPage, RootAndClientRoutesServeTheStartPage) {
  AssetTable table(embedded_page_assets());
  const auto index = table.get("/index.html");
  ASSERT_TRUE(index);
  // The last two name no file of the build, so they reach the start page through the fallback.
  for (const char* request : {"/", "/hosts", "/updates/notes"}) {
    auto served = table.serve(request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->key, "/index.html") << request;
    EXPECT_EQ(served->bytes, *index) << request;
  }
}

}  // namespace
