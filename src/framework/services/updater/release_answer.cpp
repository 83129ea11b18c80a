/*
 * Turns the update server's status and body into an update, into "nothing newer" or into an error
 * text, and holds the version ordering and address building that go with it. The answer is checked
 * from the outside in: status, JSON, fields, version form, address, signature encoding. The
 * comparison with the running version comes last, so a malformed answer is an error even if its
 * version is old. No state passes from one call to the next.
 */
#include "framework/services/updater/release_answer.hpp"

#include <charconv>
#include <regex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "framework/services/updater/minisign.hpp"

namespace trelmora::updater {
namespace {

// Compiled once, on first use. Nine digits at most keep each number below 2^31, so it fits a
// `long` that is 32 bits wide.
const std::regex& version_pattern() {
  static const std::regex pattern(R"(^(\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:-([0-9A-Za-z.-]+))?$)");
  return pattern;
}

struct Parts {
  long major = 0, minor = 0, patch = 0;
  std::string pre;
};

// Text that is not a version yields 0.0.0 without a pre-release, which looks like a real version;
// callers have to ask is_version first.
Parts parts_of(std::string_view version) {
  std::match_results<std::string_view::const_iterator> match;
  Parts parts;
  if (!std::regex_match(version.begin(), version.end(), match, version_pattern())) return parts;
  // Groups 1 to 3 hold at least one digit after a match, so the dereference is valid and the
  // conversion cannot fail.
  auto number = [&](int i) {
    long value = 0;
    std::from_chars(&*match[i].first, &*match[i].first + match[i].length(), value);
    return value;
  };
  parts.major = number(1);
  parts.minor = number(2);
  parts.patch = number(3);
  parts.pre = match[4].str();
  return parts;
}

std::unexpected<std::string> bad_field(std::string_view field, std::string_view reason) {
  std::string text = "the answer's \"";
  text.append(field).append("\" ").append(reason);
  return std::unexpected(std::move(text));
}

}  // namespace

bool is_version(std::string_view version) {
  return std::regex_match(version.begin(), version.end(), version_pattern());
}

// Numbers are compared as numbers, so 2.10.0 is newer than 2.9.0; the pre-release decides only
// when all three are equal.
int compare_versions(std::string_view a, std::string_view b) {
  const Parts x = parts_of(a), y = parts_of(b);
  const auto nx = std::tie(x.major, x.minor, x.patch), ny = std::tie(y.major, y.minor, y.patch);
  if (nx != ny) return nx < ny ? -1 : 1;
  if (x.pre == y.pre) return 0;
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  // Plain text order: "beta" is older than "rc".
  return x.pre < y.pre ? -1 : 1;
}

Result<std::optional<Update>> read_release_answer(long status, std::string_view body,
                                                  std::string_view current_version) {
  if (status == 204) return std::nullopt;
  if (status != 200) {
    return std::unexpected("the update server answered status " + std::to_string(status));
  }
  // With the last argument false, bad JSON comes back as a discarded value instead of an
  // exception.
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) return std::unexpected("the answer is not JSON");
  if (!answer.is_object()) return std::unexpected("the answer is not a JSON object");

  auto text = [&](std::string_view field, bool required) -> Result<std::string> {
    auto found = answer.find(field);
    // A null field is treated like an absent one: an error if required, otherwise empty text.
    if (found == answer.end() || found->is_null()) {
      if (required) return bad_field(field, "is missing");
      return std::string();
    }
    if (!found->is_string()) return bad_field(field, "is not a text");
    return found->get<std::string>();
  };

  Update update;
  // The tuples carry pointers, so each value lands in `update`. Fields are read in this order and
  // the first bad one is reported.
  for (auto [field, target, required] :
       {std::tuple{"version", &update.version, true}, std::tuple{"notes", &update.notes, false},
        std::tuple{"date", &update.date, false}, std::tuple{"url", &update.url, true},
        std::tuple{"signature", &update.signature, true}}) {
    auto value = text(field, required);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  if (!is_version(update.version))
    return bad_field("version", "is not a version: " + update.version);
  if (!update.url.starts_with("https://") || update.url.size() <= 8) {
    return bad_field("url", "is not an https address");
  }
  auto signature = base64_decode(update.signature);
  if (!signature) return bad_field("signature", "is not base64");
  update.signature = std::move(*signature);
  // A running version that is not of the expected form, such as "dev", cannot be ordered and so
  // gets no update.
  if (!is_version(current_version) || compare_versions(update.version, current_version) <= 0) {
    return std::nullopt;
  }
  return update;
}

// Decided by the preprocessor: the text describes the build, not the machine it runs on.
std::string update_target() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

std::string endpoint_address(std::string_view endpoint, std::string_view target,
                             std::string_view current_version) {
  std::string address(endpoint);
  for (auto [placeholder, value] :
       {std::pair{std::string_view("{{target}}"), target},
        std::pair{std::string_view("{{current_version}}"), current_version}}) {
    // The search goes on behind the inserted value, so a value containing its own placeholder
    // cannot make the loop endless.
    for (auto at = address.find(placeholder); at != std::string::npos;
         at = address.find(placeholder, at + value.size())) {
      address.replace(at, placeholder.size(), value);
    }
  }
  return address;
}

}  // namespace trelmora::updater
