// Large byte bodies on the program's scheme, moved in parts.
//
// WebKitGTK moves the bytes of one scheme request a few kilobytes per turn of the main loop, so a
// single request of many megabytes is slow, while several requests at once go several times
// faster. The page therefore sends a large body as an upload in parts and fetches a large byte
// answer as a download in parts, every part its own request, all of them at once.
//
// Parts: a body of `total` bytes in `count` parts is cut into parts of ceil(total / count) bytes,
// the last one shorter; part `index` starts at index * ceil(total / count). The page cuts a body
// into part_count(total) parts, and so does the program.
//
// Upload (page -> program): every part is a POST on the bridge's path with the headers
// "Trelmora-Upload: <id>" (1 to 64 letters, digits or '-', chosen by the page),
// "Trelmora-Part: <index>/<count>" and "Trelmora-Length: <total>". Part 0 also carries the call;
// it is answered with the call's answer once every part is in, the others at once.
// Download (program -> page): a byte answer of more than kPartBytes is answered with its part 0 and
// the headers "Trelmora-Download: <id>", "Trelmora-Part: 0/<count>" and "Trelmora-Length:
// <total>"; the page fetches the other parts with GET <bridge path>?download=<id>&part=<index>,
// each of them once.
//
// Whatever is not finished within the keep time (a minute) is dropped; an upload whose call waits
// is then answered with an error. Every id is the window's own: one window never reaches another's.
//
// Threads: main thread only, like the bridge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::bridge {

using Bytes = std::vector<std::uint8_t>;

// Bodies of at most this many bytes cross whole; larger ones in parts of about this size, at most
// kMaxParts of them.
inline constexpr std::size_t kPartBytes = 1024 * 1024;
inline constexpr std::size_t kMaxParts = 4;
// The largest body an upload may declare, and the most parts it may come in.
inline constexpr std::size_t kMaxTransferBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxUploadParts = 64;

// How many parts a body of `total` bytes crosses in: 1 up to kPartBytes, at most kMaxParts.
std::size_t part_count(std::size_t total);

// The part of an upload that one request carries, as its headers name it.
struct UploadPart {
  std::string id;
  std::size_t index = 0;
  std::size_t count = 1;
  std::size_t total = 0;
};

// Reads the upload headers of a request (names in lower case, values as sent). Nothing when the
// request has no "trelmora-upload" header; an error text when the headers are incomplete or wrong.
std::optional<Result<UploadPart>> upload_part_of(const std::map<std::string, std::string>& headers);

class Transfers {
 public:
  using Clock = std::chrono::steady_clock;
  // Called once: with the whole body when every part is in, or with the error text.
  using WholeBody = std::function<void(Result<Bytes>)>;

  explicit Transfers(Clock::duration keep = std::chrono::minutes(1));
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Takes one part of an upload of window `window`; part 0 brings `whole`, the call that waits for
  // the body. An error text for a part that does not belong (wrong size, a second copy, a count or
  // total that differs from the other parts', too large): the upload then fails as a whole, and
  // its call, and `whole` when given, are answered with the error.
  Result<void> add_part(const std::string& window, UploadPart part, Bytes bytes,
                        WholeBody whole = {});

  // A byte answer for window `window`: bytes of at most kPartBytes come back as they are, without
  // headers; larger ones are kept and their part 0 comes back with the download headers.
  struct Answer {
    Bytes bytes;
    std::map<std::string, std::string> headers;
  };
  Answer offer(const std::string& window, Bytes bytes);

  // Part `index` of download `id` of window `window`, once; nothing when there is no such part.
  std::optional<Bytes> take(const std::string& window, std::string_view id, std::size_t index);

  // Drops what outlived the keep time (also done by every call above).
  void sweep();

 private:
  struct Upload;
  struct Download;
  Clock::duration keep_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Upload>> uploads_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Download>> downloads_;
};

}  // namespace trelmora::bridge
