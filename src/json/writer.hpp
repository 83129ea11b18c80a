// The pieces every JSON text of the program is written with.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trelmora::json {

// Appends `s` as a JSON string: \" and \\, \b \t \n \f \r, other bytes below 0x20 as \u00xx
// (lower-case hex); everything else, the solidus, DEL and non-ASCII UTF-8 included, unescaped.
void append_string(std::string& out, std::string_view s);

// Appends the shortest decimal form that reads back as `v`: "2.0", "100.0", "0.5", "0.00001",
// "1e16", "1.5e-7", "1e-6", "-0.0"; plain notation for magnitudes in [1e-5, 1e16), exponent
// notation (no plus sign) otherwise; "null" for a value that is not finite.
void append_f64(std::string& out, double v);

// Compact text of a generic value: no whitespace, object keys in byte order (as the value holds
// them), integers exact, doubles by append_f64, strings by append_string.
void append_compact(std::string& out, const nlohmann::json& value);
std::string to_compact(const nlohmann::json& value);

}  // namespace trelmora::json
