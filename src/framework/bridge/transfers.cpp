/*
 * Moves large byte bodies in parts: upload parts are gathered into one buffer, and large answers
 * are held until their other parts are fetched. An upload request is read by upload_part_of, whose
 * checked index and count add_part relies on; a download starts in offer and ends in take. Both
 * directions cut bodies with part_span, and both maps are keyed by window and id. Entries leave
 * when their last part has moved or when sweep finds them too old; add_part, offer and take each
 * sweep first.
 */
#include "framework/bridge/transfers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sodium.h>

#include "base/result.hpp"

namespace trelmora::bridge {

namespace {

std::size_t part_size(std::size_t total, std::size_t count) {
  return count == 0 ? 0 : (total + count - 1) / count;
}

// Where part `index` of `count` starts, and how long it is.
std::pair<std::size_t, std::size_t> part_span(std::size_t total, std::size_t count,
                                              std::size_t index) {
  // Rounding up can leave the tail short or even empty, and both minimums keep the span inside the
  // body. With 5 bytes in 4 parts the size is 2: the spans start at 0, 2, 4 and 5 and hold 2, 2, 1
  // and 0 bytes.
  const std::size_t size = part_size(total, count);
  const std::size_t begin = std::min(total, index * size);
  return {begin, std::min(total, begin + size) - begin};
}

std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits must fill the whole text: "3x", "-1" and an empty text give nothing, and so does a
  // value too large for std::size_t.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string random_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

std::size_t part_count(std::size_t total) {
  if (total <= kPartBytes) return 1;
  // 2.5 MiB gives 3 parts. 10 MiB would give 10 but is held to 4, so its parts grow to 2.5 MiB
  // each.
  return std::min(kMaxParts, (total + kPartBytes - 1) / kPartBytes);
}

std::optional<Result<UploadPart>> upload_part_of(
    const std::map<std::string, std::string>& headers) {
  auto id = headers.find("trelmora-upload");
  if (id == headers.end()) return std::nullopt;
  auto part = headers.find("trelmora-part");
  auto length = headers.find("trelmora-length");
  if (!usable_id(id->second)) {
    return std::unexpected("invalid call: the upload id must be 1 to 64 letters, digits or '-'");
  }
  std::optional<std::size_t> index, count, total;
  if (part != headers.end()) {
    std::string_view text = part->second;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
      index = number(text.substr(0, slash));
      count = number(text.substr(slash + 1));
    }
  }
  if (length != headers.end()) total = number(length->second);
  // add_part uses this index on its arrival flags without a range check of its own, so it must be
  // below the count here.
  if (!index || !count || *count == 0 || *index >= *count) {
    return std::unexpected("invalid call: \"Trelmora-Part\" must be <index>/<count>");
  }
  if (*count > kMaxUploadParts) {
    return std::unexpected("invalid call: an upload comes in at most " +
                           std::to_string(kMaxUploadParts) + " parts");
  }
  if (!total) return std::unexpected("invalid call: \"Trelmora-Length\" must be a byte count");
  return UploadPart{id->second, *index, *count, *total};
}

// One upload on its way in. missing equals the number of false flags in arrived; body is empty
// until the first fitting part comes, and again after a failure.
struct Transfers::Upload {
  Clock::time_point started;
  std::size_t count = 0;
  std::size_t total = 0;
  Bytes body;
  std::vector<bool> arrived;
  std::size_t missing = 0;
  WholeBody whole;  // the waiting call, from part 0
  std::optional<std::string> failure;
};

// One answer on its way out, held whole until its last part goes. left equals the number of false
// flags in taken.
struct Transfers::Download {
  Clock::time_point started;
  Bytes bytes;
  std::size_t count = 0;
  std::vector<bool> taken;
  std::size_t left = 0;
};

Transfers::Transfers(Clock::duration keep) : keep_(keep) {
  // Download ids come from libsodium's random generator, which wants the library started.
  if (sodium_init() < 0) std::abort();
}

Transfers::~Transfers() {
  for (auto& [key, upload] : uploads_) {
    if (upload->whole) upload->whole(std::unexpected("the upload was cancelled"));
  }
}

Result<void> Transfers::add_part(const std::string& window, UploadPart part, Bytes bytes,
                                 WholeBody whole) {
  sweep();
  auto fail = [&whole](std::string text) -> Result<void> {
    if (whole) whole(std::unexpected(text));
    return std::unexpected(std::move(text));
  };
  // Checked before an entry is made, so an oversized total neither reserves memory nor fails an
  // upload already begun under the same id.
  if (part.total > kMaxTransferBytes) {
    return fail("invalid call: the body is larger than the bridge takes");
  }
  const auto key = std::make_pair(window, part.id);
  auto found = uploads_.find(key);
  // Parts may come in any order: whichever is first sets the count and total that the others must
  // match.
  if (found == uploads_.end()) {
    auto upload = std::make_unique<Upload>();
    upload->started = Clock::now();
    upload->count = part.count;
    upload->total = part.total;
    upload->arrived.assign(part.count, false);
    upload->missing = part.count;
    found = uploads_.emplace(key, std::move(upload)).first;
  }
  Upload& upload = *found->second;

  std::optional<std::string> wrong;
  const auto [begin, length] = part_span(upload.total, upload.count, part.index);
  // The order of these tests matters: part.index was checked against the part's own count, so
  // arrived may be indexed only once that count equals the upload's.
  if (part.count != upload.count || part.total != upload.total) {
    wrong = "invalid call: the parts of upload " + part.id + " disagree on its size";
  } else if (upload.arrived[part.index]) {
    wrong = "invalid call: part " + std::to_string(part.index) + " of upload " + part.id +
            " came twice";
  } else if (bytes.size() != length) {
    wrong = "invalid call: part " + std::to_string(part.index) + " of upload " + part.id +
            " must be " + std::to_string(length) + " bytes";
  }
  // A part that does not fit fails the whole upload: its call, waiting or still to come, is
  // answered with the first error. The failed upload stays until the keep time is over.
  if (wrong) {
    if (!upload.failure) upload.failure = *wrong;
    Bytes().swap(upload.body);
    // The callback is taken out of the entry before it runs, so neither the destructor nor sweep
    // can call it a second time.
    if (upload.whole) std::exchange(upload.whole, {})(std::unexpected(*upload.failure));
    return fail(*wrong);
  }
  if (upload.failure) return fail(*upload.failure);

  // The first part that fits makes the buffer at full size, so each part is copied straight to its
  // own offset. 10 bytes in 3 parts go to offsets 0, 4 and 8.
  if (upload.body.empty() && upload.total > 0) upload.body.resize(upload.total);
  if (length > 0) std::memcpy(upload.body.data() + begin, bytes.data(), length);
  if (whole) upload.whole = std::move(whole);
  upload.arrived[part.index] = true;
  // Callback and body are moved out before the erase destroys the upload that holds them. The
  // entry is gone when the callback runs, so its id can be used again.
  if (--upload.missing == 0) {
    auto call = std::move(upload.whole);
    Bytes body = std::move(upload.body);
    uploads_.erase(found);
    if (call) call(std::move(body));
  }
  return {};
}

Transfers::Answer Transfers::offer(const std::string& window, Bytes bytes) {
  sweep();
  const std::size_t count = part_count(bytes.size());
  if (count == 1) return {std::move(bytes), {}};
  const std::size_t total = bytes.size();
  const auto [begin, length] = part_span(total, count, 0);
  Answer answer;
  answer.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                      bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
  std::string id = random_id();
  answer.headers["Trelmora-Download"] = id;
  answer.headers["Trelmora-Part"] = "0/" + std::to_string(count);
  answer.headers["Trelmora-Length"] = std::to_string(total);

  auto download = std::make_unique<Download>();
  download->started = Clock::now();
  download->bytes = std::move(bytes);
  download->count = count;
  download->taken.assign(count, false);
  download->taken[0] = true;
  download->left = count - 1;
  downloads_.emplace(std::make_pair(window, std::move(id)), std::move(download));
  return answer;
}

std::optional<Bytes> Transfers::take(const std::string& window, std::string_view id,
                                     std::size_t index) {
  sweep();
  auto found = downloads_.find(std::make_pair(window, std::string(id)));
  if (found == downloads_.end()) return std::nullopt;
  Download& download = *found->second;
  if (index >= download.count || download.taken[index]) return std::nullopt;
  const auto [begin, length] = part_span(download.bytes.size(), download.count, index);
  Bytes part(download.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
             download.bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
  download.taken[index] = true;
  // The last part frees the whole buffer. part is a copy of its own, but download must not be used
  // after this erase.
  if (--download.left == 0) downloads_.erase(found);
  return part;
}

void Transfers::sweep() {
  const auto now = Clock::now();
  for (auto it = uploads_.begin(); it != uploads_.end();) {
    // Age counts from the first part, and later parts do not extend it. An entry exactly keep_ old
    // is dropped.
    if (now - it->second->started < keep_) {
      ++it;
      continue;
    }
    auto whole = std::move(it->second->whole);
    it = uploads_.erase(it);
    if (whole) whole(std::unexpected("invalid call: the upload was not completed in time"));
  }
  std::erase_if(downloads_,
                [&](const auto& entry) { return now - entry.second->started >= keep_; });
}

}  // namespace trelmora::bridge
