// The one saver of the preferences: every save of the record (the page's command and the relay's
// hosts) goes through it, and the order in which saves are handed in is the order on the disk.
//
// - A save's place is taken when it is handed in: the newest record is the one handed in last,
//   from whichever thread. Records are whole; a newer one replaces an older one, nothing is merged.
// - The file is written on the saver's thread (one for the process, started at the first save),
//   never on a caller's thread. Each write takes the newest record handed in and writes it alone,
//   with `write_prefs_file` (a temporary file forced to the disk, renamed over prefs.json): the
//   file is never invalid, and a later save is never written over by an earlier one.
// - A write starts at once when the last one started at least `SAVE_INTERVAL` ago, and otherwise
//   when that much time has passed, so that a run of saves costs one write. `save_prefs_now` and
//   `finish_prefs_saves` do not wait out the interval.
// - A write settles every save handed in before it started, in the order handed in: with success
//   once it is on the disk (the save's record, or a newer one, is durable), or with the write's
//   error text (the file then keeps what it held).
// - A record larger than `MAX_RECORD_BYTES` fails at once, alone, with the error text of
//   `write_prefs_file`; it never reaches a write and takes no place in the order.
#pragma once

#include <chrono>
#include <functional>

#include "base/result.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

// The least time from the start of one write to the start of the next.
inline constexpr std::chrono::milliseconds SAVE_INTERVAL{200};

// Receives a save's outcome, on the saver's thread; it must not block or hand in a save itself.
using SaveSettle = std::move_only_function<void(const Result<void>&)>;

// Hands `record` in; `settle` is called once, when it is settled (see above). An oversized record
// is settled on the caller's thread before this returns. Any thread.
void hand_in_save(Prefs record, SaveSettle settle);

// Hands `record` in and writes it at once, with every save handed in before it; returns its
// outcome. Blocks the caller for the write. Any thread but the saver's.
Result<void> save_prefs_now(Prefs record);

// Writes at once what has been handed in and not yet written, and returns once every save handed
// in before the call has been settled, or after `timeout`, so that a hung disk does not hold a
// quitting program forever. Saves handed in later are written at once as well. For the end of the
// program: a settle that hands its outcome to an executor must find that executor alive until
// this returns. Any thread but the saver's.
void finish_prefs_saves(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace trelmora::prefs
