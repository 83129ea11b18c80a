// The writers of the record: compact text, command-answer body, file layout, generic value.
#include <string>

#include "json/writer.hpp"
#include "prefs/fields.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

namespace {

using detail::Field;
using detail::kFields;
using detail::Kind;

// Keys need no escaping: they are written with their quotes as they are.
void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.push_back('"');
}

// Shared by both text writers, which differ only in the space around values. Each caller handles a
// `Kind::List` field itself, because the two layouts write lists differently. Passed a list here,
// this appends nothing, and the key would stand without a value.
void append_scalar(std::string& out, const Field& field, const Prefs& prefs) {
  switch (field.kind) {
    case Kind::Bool:
      out += prefs.*field.flag ? "true" : "false";
      break;
    case Kind::Text:
      json::append_string(out, prefs.*field.text);
      break;
    case Kind::Number:
      json::append_f64(out, prefs.*field.number);
      break;
    case Kind::List:
      break;
  }
}

}  // namespace

// Appends to `out` without clearing it, so what the caller already put there stays in front.
// Members come in the order of `kFields`. A list holding a and b gives ["a","b"], and an empty one
// gives [] with no special case.
void prefs_to_compact_json(const Prefs& prefs, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const Field& field : kFields) {
    if (!first) out.push_back(',');
    first = false;
    append_key(out, field.key);
    out.push_back(':');
    if (field.kind == Kind::List) {
      out.push_back('[');
      bool first_element = true;
      for (const auto& element : prefs.*field.list) {
        if (!first_element) out.push_back(',');
        first_element = false;
        json::append_string(out, element);
      }
      out.push_back(']');
    } else {
      append_scalar(out, field, prefs);
    }
  }
  out.push_back('}');
}

std::string prefs_response_body(Prefs prefs) {
  std::string body;
  // Only a starting capacity: a longer record makes the string grow, and nothing is cut off.
  body.reserve(128);
  prefs_to_compact_json(prefs, body);
  return body;
}

// Same members and order as the compact text, but one member per line, indented by two spaces, and
// list elements by four. It also appends without clearing, and ends at the closing brace with no
// newline after it.
void prefs_to_file_json(const Prefs& prefs, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const Field& field : kFields) {
    // The separator goes before a member, not after it, so the early `continue` for an empty list
    // cannot lose a comma.
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_key(out, field.key);
    out += ": ";
    if (field.kind == Kind::List) {
      const auto& list = prefs.*field.list;
      // Without this case an empty list would be split over two lines, since the closing text
      // below starts with a line break.
      if (list.empty()) {
        out += "[]";
        continue;
      }
      out.push_back('[');
      bool first_element = true;
      for (const auto& element : list) {
        out += first_element ? "\n    " : ",\n    ";
        first_element = false;
        json::append_string(out, element);
      }
      out += "\n  ]";
    } else {
      append_scalar(out, field, prefs);
    }
  }
  out += "\n}";
}

// nlohmann's default object sorts its keys, so the order of `kFields` is not kept here as it is in
// the text writers.
nlohmann::json prefs_to_value(const Prefs& prefs) {
  nlohmann::json value = nlohmann::json::object();
  for (const Field& field : kFields) {
    const std::string key(field.key);
    switch (field.kind) {
      case Kind::Bool:
        value[key] = prefs.*field.flag;
        break;
      case Kind::Text:
        value[key] = prefs.*field.text;
        break;
      case Kind::Number:
        value[key] = prefs.*field.number;
        break;
      case Kind::List:
        value[key] = prefs.*field.list;
        break;
    }
  }
  return value;
}

}  // namespace trelmora::prefs
