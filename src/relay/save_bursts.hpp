// The relay's saves of the preferences, written to prefs.json in bursts on a thread of their own.
//
// A client may send "save-prefs" frames as fast as it likes; each one used to write and force the
// file to the disk on the thread that routes every client's actions. Here a save hands its record
// in and waits, while the relay goes on serving the others:
// - The file is written on the writer thread, one for the process, started at the first save;
//   never on the caller's thread.
// - A write starts at once when the last one started at least `SAVE_INTERVAL` ago, and otherwise
//   when that much time has passed: at most a few writes a second, however many saves come in.
// - Each write takes the newest record handed in and writes it alone, by the atomic replace of
//   prefs/ (a temporary file forced to the disk, then renamed over prefs.json): the file is never
//   invalid and the newest record is the last one written.
// - The write settles every save handed in before it started, in the order they were handed in:
//   with success once it is on the disk (the save's record or a newer one is durable), or with the
//   write's error text. A record that `write_prefs_file` (the page's command) wrote after a save
//   was handed in is newer: that save's record is not written over it, and it is settled as saved.
// - A record larger than `prefs::MAX_RECORD_BYTES` fails at once, alone, with the error text of
//   `write_prefs_file`; it never reaches a write.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::relay {

// The least time from the start of one write to the start of the next.
inline constexpr std::chrono::milliseconds SAVE_INTERVAL{200};

// Hands `record` in and completes once it is settled (see above). May be called from any thread;
// the caller resumes on its own executor, so that callers on one strand resume in the order in
// which they handed their records in. That executor must outlive the wait.
boost::asio::awaitable<Result<void>> save_prefs_in_burst(prefs::Prefs record);

// Writes at once, without waiting out the interval, what has been handed in and not yet written,
// and returns when it has been (or after `timeout`, so that a hung disk does not hold a quitting
// program forever). Settlements are delivered as usual: to an executor that has stopped, they
// never run. For the end of the program; must not be called from the writer thread. Saves handed
// in later are still written.
void finish_prefs_saves(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace trelmora::relay
