// The four readers of the record: from text, from a byte source, from generic JSON values.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "platform/os_error.hpp"
#include "prefs/fields.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

namespace {

using detail::Field;
using detail::kFields;
using detail::Kind;
using json::Next;
using json::Reader;

constexpr std::string_view kStruct = "struct Prefs";

// Stores the next value of the text in the one member pointer that the field's kind sets; the
// others are null, so each case may follow only its own. An error can leave a list half filled,
// which is harmless because both callers then drop the whole record.
Result<void> read_field(Reader& r, const Field& field, Prefs& prefs) {
  switch (field.kind) {
    case Kind::Bool: {
      auto v = r.read_bool("a boolean");
      if (!v) return std::unexpected(std::move(v.error()));
      prefs.*field.flag = *v;
      return {};
    }
    case Kind::Text: {
      auto v = r.read_string("a string");
      if (!v) return std::unexpected(std::move(v.error()));
      prefs.*field.text = std::move(*v);
      return {};
    }
    case Kind::Number: {
      auto v = r.read_f64("f64");
      if (!v) return std::unexpected(std::move(v.error()));
      prefs.*field.number = *v;
      return {};
    }
    case Kind::List: {
      // Peeked first, so that a value of another kind gets the type error naming a sequence.
      if (r.peek() != Next::Array) return std::unexpected(r.invalid_type_here("a sequence"));
      if (auto e = r.begin_array(); !e) return e;
      auto& list = prefs.*field.list;
      list.clear();
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto v = r.read_string("a string");
        if (!v) return std::unexpected(std::move(v.error()));
        list.push_back(std::move(*v));
      }
    }
  }
  return {};
}

// Starts from the defaults, so a setting whose key is absent keeps its default and an empty object
// gives the default record.
Result<Prefs> read_object(Reader& r) {
  if (auto e = r.begin_object(); !e) return std::unexpected(std::move(e.error()));
  Prefs prefs = default_prefs();
  // One bit per index in kFields; the 18 settings fit in 32 bits, and a table of more than 32
  // would need a wider type. Example: "hyperButton" has index 2, so its first appearance sets the
  // bit of value 4 and a second one finds it set.
  std::uint32_t seen = 0;
  for (;;) {
    auto key = r.next_key_view();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return prefs;
    const int index = detail::field_index(**key);
    if (index >= 0) {
      const Field& field = kFields[index];
      // Tested before the colon is read, so the second value is never parsed. Unknown keys have no
      // bit and may repeat.
      if (seen & (1u << index)) {
        return std::unexpected(r.error_here("duplicate field `" + std::string(field.key) + "`"));
      }
      seen |= 1u << index;
      if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
      if (auto e = read_field(r, field, prefs); !e) return std::unexpected(std::move(e.error()));
    } else {
      if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
      if (auto e = r.skip_value(); !e) return std::unexpected(std::move(e.error()));
    }
  }
}

// The position alone decides the setting, so reordering kFields changes what existing arrays mean.
// A short array leaves the rest at their defaults: [true, false] sets the first two settings and
// keeps 16.
Result<Prefs> read_positional(Reader& r) {
  if (auto e = r.begin_array(); !e) return std::unexpected(std::move(e.error()));
  Prefs prefs = default_prefs();
  for (const Field& field : kFields) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return prefs;
    if (auto e = read_field(r, field, prefs); !e) return std::unexpected(std::move(e.error()));
  }
  // Reached only when all 18 values have been read and the end of the array has not been looked
  // for yet; a shorter array has already returned inside the loop.
  if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
  return prefs;
}

// One generic value into the setting, or the type error (without position).
Result<void> set_from_value(const Field& field, const nlohmann::json& value, Prefs& prefs) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(Error{json::invalid_type_text(value, expected)});
  };
  switch (field.kind) {
    case Kind::Bool:
      if (!value.is_boolean()) return wrong("a boolean");
      prefs.*field.flag = value.get<bool>();
      return {};
    case Kind::Text:
      if (!value.is_string()) return wrong("a string");
      prefs.*field.text = value.get_ref<const std::string&>();
      return {};
    case Kind::Number:
      // Integers count as numbers too: 2 is stored as 2.0.
      if (!value.is_number()) return wrong("f64");
      prefs.*field.number = value.get<double>();
      return {};
    case Kind::List: {
      if (!value.is_array()) return wrong("a sequence");
      // Filled aside and moved in at the end, so a wrong element leaves the setting's old list
      // untouched.
      std::vector<std::string> list;
      list.reserve(value.size());
      for (const auto& element : value) {
        if (!element.is_string()) {
          return std::unexpected(Error{json::invalid_type_text(element, "a string")});
        }
        list.push_back(element.get_ref<const std::string&>());
      }
      prefs.*field.list = std::move(list);
      return {};
    }
  }
  return {};
}

}  // namespace

Result<Prefs> prefs_from_str(std::string_view text) {
  Reader r(text);
  Result<Prefs> prefs = [&]() -> Result<Prefs> {
    switch (r.peek()) {
      case Next::Object:
        return read_object(r);
      case Next::Array:
        return read_positional(r);
      default:
        return std::unexpected(r.invalid_type_here(kStruct));
    }
  }();
  if (!prefs) return prefs;
  // Checked only after a complete record, so an error inside the record is reported before one
  // about what follows it.
  if (auto e = r.finish(); !e) return std::unexpected(std::move(e.error()));
  return prefs;
}

Result<Prefs> prefs_from_reader(std::FILE* source) {
  // Returns before the fclose below, which must not be given a null pointer.
  if (source == nullptr) return std::unexpected(Error{platform::os_error_text(EBADF)});
  std::string text;
  char buffer[8192];
  int read_error = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, source);
    text.append(buffer, n);
    // A short count means the end or an error, and ferror tells which. A source of exactly 8192
    // bytes takes a second read, which returns 0 and ends the loop.
    if (n < sizeof buffer) {
      // Saved before fclose, which may change errno.
      if (std::ferror(source)) read_error = errno != 0 ? errno : EIO;
      break;
    }
  }
  std::fclose(source);
  if (read_error != 0) return std::unexpected(Error{platform::os_error_text(read_error)});
  return prefs_from_str(text);
}

Result<Prefs> prefs_from_json_object(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(Error{json::invalid_type_text(object, kStruct)});
  Prefs prefs = default_prefs();
  // The generic value holds its keys in byte order: the first wrong setting in that order fails.
  for (const auto& [key, value] : object.get_ref<const nlohmann::json::object_t&>()) {
    const int index = detail::field_index(key);
    if (index < 0) continue;
    // If both hyperButton and ae_appSwitch are wrong, the error is about ae_appSwitch, although
    // hyperButton is declared first.
    if (auto e = set_from_value(kFields[index], value, prefs); !e) {
      return std::unexpected(std::move(e.error()));
    }
  }
  return prefs;
}

Result<Prefs> prefs_from_json_array(const nlohmann::json& array) {
  if (!array.is_array()) return std::unexpected(Error{json::invalid_type_text(array, kStruct)});
  Prefs prefs = default_prefs();
  // Bounds the loop for short and long arrays alike. Surplus elements are refused only after the
  // first 18 pass, so a wrong type among those is reported first; 19 good elements give "invalid
  // length 19".
  const std::size_t n = std::min(array.size(), kFields.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto e = set_from_value(kFields[i], array[i], prefs); !e) {
      return std::unexpected(std::move(e.error()));
    }
  }
  if (array.size() > kFields.size()) {
    return std::unexpected(Error{"invalid length " + std::to_string(array.size()) +
                                 ", expected fewer elements in array"});
  }
  return prefs;
}

Result<Prefs> prefs_from_json_value(const nlohmann::json& value) {
  // Null, numbers and other non-containers go to the object reader too, whose first check refuses
  // them.
  return value.is_array() ? prefs_from_json_array(value) : prefs_from_json_object(value);
}

}  // namespace trelmora::prefs
