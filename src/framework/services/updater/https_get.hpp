// Plain HTTPS GET requests for the updater, with libcurl.
//
// Always: only https (also after redirects), the peer's certificate and host name checked against
// the system's trusted authorities, at most 5 redirects, 15 s to connect. A download that moves
// fewer than 1 byte per second for 30 s is given up. Blocking: run these on a thread that may wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::updater {

struct TextAnswer {
  long status = 0;
  std::string body;
};

// GETs `address` and keeps a body of at most `max_body` bytes (a longer one is an error: "the
// answer is larger than {} bytes"); the whole request takes at most `timeout_seconds`. The error
// is curl's description of the failure.
Result<TextAnswer> get_text(const std::string& address, std::size_t max_body, long timeout_seconds);

struct DownloadHandlers {
  // Called once before the first byte with the announced size (nothing when not announced).
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Called with each piece of the body in order; an error text stops the download with it.
  std::function<Result<void>(std::span<const std::uint8_t>)> chunk;
};

// GETs `address` and hands its body to `handlers`. Fails when the status is not 200 ("the
// download answered status {}"), when the announced or received size exceeds `max_size` ("the
// download is larger than {} bytes"), when the body ends before its announced size, when `cancel`
// becomes true ("the download was cancelled"), or with curl's description of the failure.
Result<void> download(const std::string& address, std::uint64_t max_size,
                      const DownloadHandlers& handlers, const std::atomic<bool>& cancel);

}  // namespace trelmora::updater
