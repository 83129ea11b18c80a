// The bodies of the preference commands. Both are blocking and run inside a runtime task.
#pragma once

#include <string>

#include "base/result.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::commands {

// Loads the preferences and answers them as compact JSON text. A file that cannot be loaded is
// first kept aside as prefs.json.bak beside it (replacing an older copy), then reset to the
// defaults, which are answered; fails with "Failed to delete preferences file: {}" when the file
// cannot be removed, or with the error text of the second load. Something other than a regular
// file at the path (a folder, a named pipe, a device, a loop of links) is never reset: it is
// answered at once with "Failed to delete preferences file: {}" and the load's error text
// ("Is a directory (os error 21)" for a folder). Every failure to load writes a log record that
// names the file: a warning when the file was reset, an error when nothing could be answered.
Result<std::string> get_prefs();

// Writes the record over prefs.json at once, through the one saver of the preferences, so that it
// keeps its place among the hosts' saves (see prefs/saver.hpp); answers the JSON string
// "Preferences saved successfully." or fails with "Failed to save preferences: {}".
Result<std::string> save_prefs(const prefs::Prefs& record);

}  // namespace trelmora::commands
