/*
 * Serves embedded, Brotli-compressed files by request path. A request is normalised to a plain
 * name, tried under several keys in turn, and the first entry that is found and decompresses is
 * returned with a content type taken from its key. Nothing is cached here: each request
 * decompresses its entry anew. Lookup is a binary search, so the table's entries must be sorted by
 * key. The digests for a page's content security policy come from the same table.
 */
#include "framework/assets/asset_table.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/result.hpp"
#include "text/utf8.hpp"

namespace trelmora::assets {
namespace {

constexpr std::size_t kBufferSize = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte XY; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input, so "%2" at the end stays as it is. "%2F" gives 2 * 16
    // + 15 = 47, the slash. Output is not scanned again: "%2541" becomes "%41", not "A".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

// Feeds the decoder through fixed buffers and succeeds only if the stream ends exactly where the
// input does. The size hint merely reserves memory; a wrong one changes neither the result nor its
// permitted length. Empty input fails as truncated.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("cannot create a Brotli decoder"));

  std::vector<std::uint8_t> out;
  out.reserve(size_hint);
  std::array<std::uint8_t, kBufferSize> input{};
  std::array<std::uint8_t, kBufferSize> output{};
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  for (;;) {
    // Refills only once the decoder has used up the buffer, since copying earlier would overwrite
    // unread bytes. An input of 10000 bytes arrives as 4096, 4096 and 1808.
    if (available_in == 0 && consumed < compressed.size()) {
      std::size_t n = std::min(kBufferSize, compressed.size() - consumed);
      std::copy_n(compressed.begin() + static_cast<std::ptrdiff_t>(consumed), n, input.begin());
      consumed += n;
      available_in = n;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // Output is kept before the result is examined, because the call that reports success may also
    // deliver the last bytes.
    out.insert(out.end(), output.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Left-over bytes can sit in the buffer or not have been copied yet, so both places are
        // checked.
        if (available_in != 0 || consumed != compressed.size()) {
          return std::unexpected(std::string("trailing bytes after the Brotli stream"));
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more and all input has been handed over; without this return the loop
        // would never end.
        if (consumed == compressed.size()) {
          return std::unexpected(std::string("truncated Brotli stream"));
        }
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::unexpected(
            std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
    }
  }
}

// The trailing slash goes before decoding and the leading one after, one of each at most: "/docs/"
// gives "docs", "%2Fdocs" also gives "docs", and "/" ends up empty and becomes "index.html".
// Decoding can yield arbitrary bytes, hence the UTF-8 pass before the text is used as a key.
std::string normalize_request_path(std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = text::utf8_lossy(percent_decode(path));
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array<Type, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".riv", "application/octet-stream"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive. The leading dot keeps the suffixes apart, so ".mjs" does not
  // end with ".js" and the order of the table does not matter.
  for (const Type& type : kTypes) {
    if (key.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound gives the first key not less than the one sought, which may be a different key, so
  // equality is checked afterwards.
  auto it = std::lower_bound(data_.entries.begin(), data_.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == data_.entries.end() || it->key != key) return nullptr;
  return &*it;
}

// An entry that does not decompress looks the same to the caller as a missing one; only the debug
// log tells them apart.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(entry->data, entry->size_hint);
  if (!bytes) {
    spdlog::debug("asset {} does not decompress: {}", key, bytes.error());
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const std::string path = normalize_request_path(request_path);
  // "/docs/" is tried as "/docs", "/docs.html", "/docs/index.html" and finally "/index.html", so
  // an unknown path receives the root page whenever the table holds a readable one.
  const std::array<std::string, 4> candidates{
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      "/index.html",
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) spdlog::debug("asset {} not found; trying {}", candidates[i - 1], candidates[i]);
    if (auto bytes = get(candidates[i])) {
      // The type follows the key that matched, not the request: "/docs" answered by "/docs.html"
      // is sent as text/html.
      return ServedAsset{candidates[i], std::move(*bytes), content_type_for(candidates[i])};
    }
  }
  return std::nullopt;
}

// The script digests go with every page, the inline ones only with the page whose key is exactly
// equal. The search runs on after a match, so several entries for one page all contribute.
std::vector<std::string_view> AssetTable::csp_hashes(std::string_view html_key) const {
  std::vector<std::string_view> hashes(data_.script_digests.begin(), data_.script_digests.end());
  for (const InlineDigests& inline_digests : data_.inline_digests) {
    if (inline_digests.html_key == html_key) {
      hashes.insert(hashes.end(), inline_digests.digests.begin(), inline_digests.digests.end());
    }
  }
  return hashes;
}

}  // namespace trelmora::assets
