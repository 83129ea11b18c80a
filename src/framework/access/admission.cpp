/*
 * Decides whether a call from the page may run. Names that need no grant are settled first; the
 * others are looked up among the denied and then the allowed keys, and the allowed records are
 * narrowed to those that fit the caller's origin and labels. Labels and remote addresses are
 * compared by the same glob. The result points into the grant it was made from, so that grant must
 * stay alive and unchanged while the result is used.
 */
#include "framework/access/admission.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace trelmora::access {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

// Either label is enough, and an empty list matches nothing: windows ["main"] without webviews
// applies to any webview in "main", while a record with both lists empty applies to no call.
bool applies(const GrantRecord& record, const Call& call) {
  if (record.local != call.origin.local) return false;
  if (!record.local && !glob_match(record.remote_url_pattern, call.origin.url)) return false;
  return any_match(record.webviews, call.webview) || any_match(record.windows, call.window);
}

std::string not_allowed(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with backtracking to the last "*".
  std::size_t p = 0, t = 0;
  // On a mismatch the last "*" takes one more character: "a*bc" on "abbc" fails at the second "b"
  // against "c", moves resume from 1 to 2, and then matches to the end.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Admission> admit(const AccessGrants& grants, const Call& call) {
  const std::string_view key = call.name;
  if (!key.starts_with("plugin:")) {
    if (!grants.check_own_commands) return Admission{Admission::Route::ProgramCommand, {}};
    // With the check on, a program command needs a grant of its own like any operation.
  } else if (key == kChannelFetchKey) {
    return Admission{Admission::Route::BridgeInternal, {}};
  }

  // Denied before allowed: a denied key is refused whoever calls it.
  if (grants.denied.contains(std::string(key))) return std::unexpected(not_allowed(key));
  auto allowed = grants.allowed.find(std::string(key));
  if (allowed == grants.allowed.end()) return std::unexpected(not_allowed(key));

  Admission admission{
      key.starts_with("plugin:") ? Admission::Route::Service : Admission::Route::ProgramCommand,
      {}};
  // Collects each fitting record instead of stopping at the first, because each may carry a
  // different command scope.
  for (const GrantRecord& record : allowed->second) {
    if (applies(record, call)) admission.records.push_back(&record);
  }
  if (admission.records.empty()) return std::unexpected(not_allowed(key));
  return admission;
}

}  // namespace trelmora::access
