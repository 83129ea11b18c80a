// The page's files compiled into the program: a table of Brotli streams keyed by URL path, the
// lookup that serves a request path from it, and the script digests a Content-Security-Policy
// would name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::assets {

// One file of the built page: its URL path ("/index.html"), one complete Brotli stream, and the
// uncompressed size, which only sizes the output buffer up front (0: unknown).
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
  std::size_t size_hint = 0;
};

// The inline-script digests of one HTML file.
struct InlineDigests {
  std::string_view html_key;
  std::span<const std::string_view> digests;
};

// The generated data: entries sorted by key (byte order, unique), the "'sha256-…'" digests of every
// ".js" entry ordered by key, and the per-HTML-file inline digests.
struct AssetTableData {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_digests;
  std::span<const InlineDigests> inline_digests;
};

// A served file: the key that was found, its bytes and its content type.
struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

class AssetTable {
 public:
  // `data` must stay alive as long as the table; generated tables are static.
  explicit AssetTable(const AssetTableData& data) : data_(data) {}

  // The uncompressed bytes of the entry with exactly this key; nothing when the key is missing or
  // its data does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Serves one request of the page's own origin, given the path of the request's address, with the
  // fallbacks to ".html", "/index.html" below the path, and the root "/index.html".
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  // The script digests followed by the inline digests of the given HTML file.
  std::vector<std::string_view> csp_hashes(std::string_view html_key) const;

  std::span<const AssetEntry> entries() const { return data_.entries; }
  std::span<const std::string_view> script_digests() const { return data_.script_digests; }

  // Called once when the application starts; there is nothing to prepare.
  void setup() const {}

 private:
  const AssetEntry* find(std::string_view key) const;

  AssetTableData data_;
};

// Decompresses one Brotli stream through 4,096-byte input and output buffers.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint = 0);

// The key a request path looks up first: one trailing "/" removed, percent-escapes decoded (invalid
// UTF-8 becomes U+FFFD), one leading "/" removed; an empty path becomes "index.html".
std::string normalize_request_path(std::string_view request_path);

// The content type for a key, by its extension; "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view key);

}  // namespace trelmora::assets
