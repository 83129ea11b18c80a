// Large bodies in parts: how they are cut, put together, refused and given up.
#include "framework/bridge/transfers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trelmora::bridge;

// Checks the store that joins uploads from parts and hands out large answers in parts, without a
// bridge or a web view. Upload headers are first read into an id, index, count and total;
// add_part() then collects the parts per window and id, and calls back with the whole body or an
// error. In the other direction offer() returns part 0 with headers for the rest, and take() hands
// out each later part. The helpers make recognisable bodies and cut them as the page would.
Bytes counting(std::size_t size) {
  Bytes bytes(size);
  // The second term matters: i * 7 alone repeats every 256 bytes, so parts that start at multiples
  // of 256 would look the same if swapped. At i = 1048576 the first term is 0 modulo 256, but i /
  // 251 is 4177, which makes the byte 81.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Takes bytes from begin up to but not including end. Only end is limited to the size, for a short
// last part; begin must already lie within the bytes.
Bytes slice(const Bytes& bytes, std::size_t begin, std::size_t end) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(begin),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end, bytes.size()))};
}

// The count is rounded up, an empty body still takes one part, and kMaxParts is the ceiling.
// Beyond that the parts grow instead: 100 * kPartBytes is cut into kMaxParts parts, each larger
// than kPartBytes.
TEST(PartCount, CutsLargeBodiesIntoAFewParts) {
  struct Case {
    std::size_t total, parts;
  };
  for (auto [total, parts] :
       {Case{0, 1}, Case{1, 1}, Case{kPartBytes, 1}, Case{kPartBytes + 1, 2},
        Case{3 * kPartBytes, 3}, Case{3 * kPartBytes + 1, 4}, Case{100 * kPartBytes, kMaxParts}}) {
    EXPECT_EQ(part_count(total), parts) << total;
  }
}

// The result has two layers. An empty optional means that the request is no upload at all, which
// is not an error; inside it is either the part or the reason why its headers are wrong.
TEST(UploadHeaders, AreReadOrRefusedWithTheirReason) {
  using Headers = std::map<std::string, std::string>;
  EXPECT_FALSE(upload_part_of(Headers{{"trelmora-invoke", "x"}}).has_value());
  auto good = upload_part_of(
      {{"trelmora-upload", "a-1"}, {"trelmora-part", "2/3"}, {"trelmora-length", "99"}});
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((**good).id, "a-1");
  EXPECT_EQ((**good).index, 2u);
  EXPECT_EQ((**good).count, 3u);
  EXPECT_EQ((**good).total, 99u);

  struct Case {
    Headers headers;
    std::string error;
  };
  const std::string part_error = "invalid call: \"Trelmora-Part\" must be <index>/<count>";
  // Indexes start at 0 and must be below the count, so 1/1 and 0/0 both fail. The 65-character id
  // comes without a length yet is reported for its id, so the id is checked first. The length
  // takes digits only, not 1e6.
  for (const auto& [headers, error] : std::vector<Case>{
           {{{"trelmora-upload", "a b"}, {"trelmora-part", "0/1"}, {"trelmora-length", "1"}},
            "invalid call: the upload id must be 1 to 64 letters, digits or '-'"},
           {{{"trelmora-upload", std::string(65, 'a')}, {"trelmora-part", "0/1"}},
            "invalid call: the upload id must be 1 to 64 letters, digits or '-'"},
           {{{"trelmora-upload", "a"}, {"trelmora-length", "1"}}, part_error},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "1/1"}, {"trelmora-length", "1"}},
            part_error},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "0/0"}, {"trelmora-length", "1"}},
            part_error},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "-1/2"}, {"trelmora-length", "1"}},
            part_error},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "0/65"}, {"trelmora-length", "1"}},
            "invalid call: an upload comes in at most 64 parts"},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "0/2"}},
            "invalid call: \"Trelmora-Length\" must be a byte count"},
           {{{"trelmora-upload", "a"}, {"trelmora-part", "0/2"}, {"trelmora-length", "1e6"}},
            "invalid call: \"Trelmora-Length\" must be a byte count"},
       }) {
    auto read = upload_part_of(headers);
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(read->error(), error);
  }
}

// Collects the answers given to waiting calls, so a test can tell a part that was accepted from an
// upload that is complete.
class TransfersTest : public ::testing::Test {
 protected:
  // Adds part `index` of `whole_body`, cut as the page cuts it.
  std::expected<void, std::string> add(const Bytes& whole_body, std::size_t index,
                                       std::size_t count, std::string id = "u",
                                       std::string window = "main") {
    // Rounds up, the same cut the store expects; any other size would be refused as a part that
    // does not fit.
    const std::size_t size = (whole_body.size() + count - 1) / count;
    Transfers::WholeBody whole;
    // Stays empty for every part but 0, since only the part with the call has someone waiting for
    // the body.
    if (index == 0) {
      whole = [this](std::expected<Bytes, std::string> body) { answers_.push_back(body); };
    }
    return transfers_.add_part(window, {id, index, count, whole_body.size()},
                               slice(whole_body, index * size, (index + 1) * size),
                               std::move(whole));
  }

  Transfers transfers_;
  std::vector<std::expected<Bytes, std::string>> answers_;
};

TEST_F(TransfersTest, AnUploadIsWholeOnceEveryPartIsInWhateverTheirOrder) {
  const Bytes body = counting(3 * kPartBytes + 5);
  // Part 0 comes first, in the middle and last, so the call may arrive before or after the data it
  // needs. All three rounds use the id u, which works only because a finished upload is forgotten.
  for (auto order :
       std::vector<std::vector<std::size_t>>{{0, 1, 2, 3}, {3, 1, 0, 2}, {1, 2, 3, 0}}) {
    answers_.clear();
    for (std::size_t index : order) {
      // Checked before each part, so an answer given before the last one would fail here.
      EXPECT_TRUE(answers_.empty());
      EXPECT_TRUE(add(body, index, 4));
    }
    ASSERT_EQ(answers_.size(), 1u);
    ASSERT_TRUE(answers_[0]);
    EXPECT_TRUE(*answers_[0] == body);
  }
}

// One bad part spoils the whole upload. The error goes both to the sender of the part and to the
// waiting call, which would otherwise wait for a body that can no longer be completed.
TEST_F(TransfersTest, APartThatDoesNotFitFailsTheWholeUpload) {
  const Bytes body = counting(2 * kPartBytes);
  struct Case {
    std::string name;
    std::function<std::expected<void, std::string>(Transfers&)> wrong_part;
    std::string error;
  };
  for (const auto& [name, wrong_part, error] : std::vector<Case>{
           {"short",
            [](Transfers& t) {
              // Two parts of a 2097152-byte body must be 1048576 bytes each, so 10 bytes do not
              // fit.
              return t.add_part("main", {"u", 1, 2, 2 * kPartBytes}, Bytes(10));
            },
            "invalid call: part 1 of upload u must be 1048576 bytes"},
           {"other size",
            [](Transfers& t) {
              // Says 3 parts where part 0 said 2. Its 10 bytes are wrong as well, but the
              // disagreement is what gets reported.
              return t.add_part("main", {"u", 1, 3, 2 * kPartBytes}, Bytes(10));
            },
            "invalid call: the parts of upload u disagree on its size"},
       }) {
    SCOPED_TRACE(name);
    // A fresh store for each case, because the failure is remembered under the id u and would
    // carry over.
    Transfers transfers;
    std::vector<std::expected<Bytes, std::string>> answers;
    // The call waits for part 1...
    ASSERT_TRUE(transfers.add_part("main", {"u", 0, 2, body.size()}, slice(body, 0, kPartBytes),
                                   [&](auto answer) { answers.push_back(answer); }));
    // ...which does not fit: the part and the waiting call get the same error.
    auto added = wrong_part(transfers);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), error);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error(), error);
    // A right part coming after still fails.
    auto late = transfers.add_part("main", {"u", 1, 2, body.size()},
                                   slice(body, kPartBytes, 2 * kPartBytes));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), error);
  }
}

// The failure happens before the call arrives, so it has to be kept until part 0 brings someone to
// tell. A body over the limit is refused from its declared length, one byte more than
// kMaxTransferBytes, before the parts are collected.
TEST_F(TransfersTest, APartSentTwiceAndATooLargeBodyAreRefused) {
  const Bytes body = counting(2 * kPartBytes);
  ASSERT_TRUE(add(body, 1, 2));
  auto again = add(body, 1, 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "invalid call: part 1 of upload u came twice");
  // The call arriving later learns of the failure at once.
  EXPECT_FALSE(add(body, 0, 2));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].error(), "invalid call: part 1 of upload u came twice");

  std::optional<std::string> error;
  auto huge = transfers_.add_part("main", {"h", 0, 4, kMaxTransferBytes + 1}, Bytes(10),
                                  [&](auto answer) { error = answer.error(); });
  EXPECT_FALSE(huge);
  EXPECT_EQ(error, "invalid call: the body is larger than the bridge takes");
}

// An upload is known by window and id together. The other two uploads each differ in one of these;
// if either were ignored, a part filled with 9s would complete the first body or clash with its
// part 1.
TEST_F(TransfersTest, UploadsOfOtherWindowsOrIdsDoNotMix) {
  const Bytes first = counting(2 * kPartBytes), second = Bytes(2 * kPartBytes, 9);
  ASSERT_TRUE(add(first, 0, 2, "u", "main"));
  ASSERT_TRUE(add(second, 1, 2, "u", "other"));
  ASSERT_TRUE(add(second, 1, 2, "v", "main"));
  EXPECT_TRUE(answers_.empty());
  ASSERT_TRUE(add(first, 1, 2, "u", "main"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(*answers_[0] == first);
}

// With a time limit of zero the upload is overdue at once, so the test needs no waiting. sweep()
// is what answers the call, since no further part arrives to trigger it.
TEST(Transfers, AnUnfinishedUploadIsGivenUpAndItsCallAnswered) {
  Transfers transfers(std::chrono::seconds(0));
  std::optional<std::string> error;
  ASSERT_TRUE(transfers.add_part("main", {"u", 0, 2, 2 * kPartBytes}, Bytes(kPartBytes),
                                 [&](auto answer) { error = answer.error(); }));
  transfers.sweep();
  EXPECT_EQ(error, "invalid call: the upload was not completed in time");
}

// A body of exactly kPartBytes is returned whole and without headers; anything that needs a second
// part gets an id and the headers to fetch the rest.
TEST(Transfers, ALargeAnswerIsFetchedInPartsEachOnce) {
  Transfers transfers;
  const Bytes small = counting(kPartBytes);
  auto whole = transfers.offer("main", small);
  EXPECT_TRUE(whole.bytes == small);
  EXPECT_TRUE(whole.headers.empty());

  const Bytes large = counting(2 * kPartBytes + 3);
  auto first = transfers.offer("main", large);
  ASSERT_EQ(first.headers.size(), 3u);
  const std::string id = first.headers["Trelmora-Download"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(first.headers["Trelmora-Part"], "0/3");
  EXPECT_EQ(first.headers["Trelmora-Length"], std::to_string(large.size()));

  // A refused request uses nothing up: the same id still serves parts 2 and 1 to the right window
  // below.
  EXPECT_FALSE(transfers.take("other", id, 1)) << "another window's download";
  EXPECT_FALSE(transfers.take("main", id, 0)) << "part 0 came with the answer";
  EXPECT_FALSE(transfers.take("main", id, 3));
  std::vector<Bytes> parts{first.bytes, {}, {}};
  // Fetched in reverse order, as a page asking for several parts at once might receive them.
  for (std::size_t index : {2u, 1u}) {
    auto part = transfers.take("main", id, index);
    ASSERT_TRUE(part);
    parts[index] = std::move(*part);
    EXPECT_FALSE(transfers.take("main", id, index)) << "served once";
  }
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_TRUE(joined == large);
}

// Nothing calls sweep() here, so with a limit of zero the expired download is already gone when
// take() looks for it.
TEST(Transfers, AnUnfetchedDownloadIsDropped) {
  Transfers transfers(std::chrono::seconds(0));
  auto first = transfers.offer("main", Bytes(2 * kPartBytes + 1));
  EXPECT_FALSE(transfers.take("main", first.headers["Trelmora-Download"], 1));
}

}  // namespace
