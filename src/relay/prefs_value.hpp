// The preferences as the generic value that host-list updates and routed actions carry.
//
// Every call looks at prefs.json afresh (its identity, size and times), so a change made by anyone,
// in this process or another, is seen by the next call; the file is read and parsed again only
// when it changed since it was last read, or changed so recently that a further change could still
// leave its times as they are. A missing file is created with the defaults, as by `load_prefs`.
// May be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trelmora::relay {

// The value, or nothing after the line "Failed to load prefs for {purpose}: {error}" on standard
// error when the file cannot be loaded.
std::shared_ptr<const nlohmann::json> load_prefs_value(std::string_view purpose);

}  // namespace trelmora::relay
