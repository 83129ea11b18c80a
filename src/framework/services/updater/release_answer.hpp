// The update server's answer to "https://<host>/update/{target}/{current_version}".
//
//   204 No Content       no update for this target and version
//   200 with a JSON object {"version": "2.8.0", "notes": "<markdown>", "date": "<text>",
//                           "url": "https://...", "signature": "<base64 of the .minisig file>"}
//                        an update; "notes" and "date" may be absent, the rest is required
//
// Any other status, a body that is not such an object, a version that is not of the form
// MAJOR.MINOR.PATCH (with an optional "-pre-release"), an address that is not https, or a
// signature that is not base64 is an error. An update whose version is not newer than the running
// one counts as no update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::updater {

struct Update {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the signature file's text (decoded from base64)
};

// Reads the answer given its HTTP status and body. Nothing when there is no newer update.
// Errors name what is wrong ("the update server answered status 500", "the answer is not JSON:
// ...", "the answer's \"version\" is not a version: ...").
Result<std::optional<Update>> read_release_answer(long status, std::string_view body,
                                                  std::string_view current_version);

// Whether `version` has the form MAJOR.MINOR.PATCH[-pre-release].
bool is_version(std::string_view version);
// -1, 0 or 1 as `a` is older, the same as or newer than `b` (both of the form above); a
// pre-release is older than the release of the same numbers.
int compare_versions(std::string_view a, std::string_view b);

// "linux-x86_64", "windows-x86_64", ...: the {target} of the endpoint.
std::string update_target();

// The endpoint with {{target}} and {{current_version}} filled in.
std::string endpoint_address(std::string_view endpoint, std::string_view target,
                             std::string_view current_version);

}  // namespace trelmora::updater
