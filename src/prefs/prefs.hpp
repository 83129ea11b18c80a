// The user's shared preferences: the record, its JSON forms and the file prefs.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace trelmora::prefs {

// The 18 settings, in declaration order: the order of the file, of the compact text and of the
// positional (array) form.
struct Prefs {
  bool ae_useZelvikSwatches = false;
  bool ai_detectParametricShapes = true;
  std::string hyperButton = "MERGE";
  bool ae_appSwitch = true;
  bool ae_collapseTransformPrecomps = false;
  bool ae_scaleToCompWidth = false;
  bool ai_perCharacterStyle = true;
  bool figma_precompFrames = false;
  bool app_autoInstallCep = true;
  bool app_autoInstallFigma = true;
  bool app_launchInBg = false;
  std::string app_latestVersion;
  std::vector<std::string> buttonHide;
  bool ae_relativeExport = true;
  std::string ae_relativePath = "./Trelmora";
  bool ae_addHiddenFillStroke = true;
  double imageExport_scale = 2.0;
  bool ps_losslessColors = false;

  bool operator==(const Prefs&) const = default;
};

Prefs default_prefs();
std::string default_hyper_button();
std::string default_relative_path();

// Readers. Text readers append " at line {} column {}" to their errors; value readers do not.
Result<Prefs> prefs_from_str(std::string_view text);
// Takes the opened file over and closes it before returning, in success and failure.
Result<Prefs> prefs_from_reader(std::FILE* source);
Result<Prefs> prefs_from_json_object(const nlohmann::json& object);
Result<Prefs> prefs_from_json_array(const nlohmann::json& array);
// An object by key, an array by position; any other value fails with "invalid type: {}, expected
// struct Prefs".
Result<Prefs> prefs_from_json_value(const nlohmann::json& value);

// Appends the compact text (declaration order, no whitespace).
void prefs_to_compact_json(const Prefs& prefs, std::string& out);
// The compact text in a fresh buffer that starts at 128 bytes: the JSON body of a command answer.
std::string prefs_response_body(Prefs prefs);
// Appends the layout of prefs.json: two-space indent, declaration order, no final line feed.
void prefs_to_file_json(const Prefs& prefs, std::string& out);
// The record as a generic value (keys sorted), as the relay attaches it to its frames.
nlohmann::json prefs_to_value(const Prefs& prefs);

// The largest record `write_prefs_file` accepts, measured as its compact text. Real records are
// about 1 KiB; the record travels in every host-list update and every routed action, so one that
// is much larger would make each small action a large frame to every receiver.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} * 1024;
// The largest prefs.json a load reads: room for any record the program writes (its file layout
// adds little to the compact text), and a huge file is never read whole for every relayed action.
inline constexpr std::uintmax_t MAX_PREFS_FILE_SIZE = 1024 * 1024;

// <roaming app data>/Quillmere/Trelmora/Config/prefs.json, or an empty path (after the line
// "Failed to get config dir" on standard error) when that folder cannot be obtained.
std::filesystem::path prefs_file_path();
// The same path without the line: the empty path when the folder cannot be obtained.
std::filesystem::path prefs_file_location();
// The operations below share one lock for the whole process (loads shared, writes and deletes
// exclusive), and a write replaces prefs.json by renaming a completed temporary file from the
// same folder over it: a load never sees a partial file, writes never interleave, and a failed
// write leaves the previous file as it was. A record whose compact text is longer than
// `MAX_RECORD_BYTES` is not written: the error is "the record is {N} bytes, more than the 65536
// bytes a preferences record may hold", and the file stays as it was.
//
// Something other than a regular file at the path (links followed: a folder, a named pipe, a
// device, a socket, a loop of links) is never read, replaced or removed: loads and writes fail at
// once with the text of `platform::not_a_regular_file`, and a load never waits on a named pipe.
// A file larger than MAX_PREFS_FILE_SIZE is not read: its load fails with "larger than any
// preferences record: {N} bytes (at most 1048576)".
//
// The saves of the page and of the hosts go through the saver (saver.hpp), which keeps them in
// order; `write_prefs_file` writes at once, for the saver and for the defaults of a load.
Result<Prefs> load_prefs();
Result<std::string> write_prefs_file(const Prefs& prefs);
Result<std::string> delete_prefs_file();

// The error `write_prefs_file` gives for a record past `MAX_RECORD_BYTES`, or nothing when the
// record fits: a writer that holds a record back can refuse it when it is handed in.
std::optional<std::string> oversized_record(const Prefs& prefs);

}  // namespace trelmora::prefs
