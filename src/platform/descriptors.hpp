// The process's limit on open descriptors.
//
// The program raises its soft limit to the hard one at start, so that the relay's connections are
// not refused while the system still has room (the usual soft limit, 1,024, is there for programs
// that watch descriptors with select(), which this one does not). The programs it starts get the
// limit it started with: every launch here restores it in the child before the exec.
#pragma once

namespace trelmora::platform {

// Raises the soft limit to the hard one and remembers the limit as it was. Call once, early, before
// other threads start; a failure leaves the limit as it was.
void raise_descriptor_limit();

// Puts back the limit that `raise_descriptor_limit` found; nothing when it raised nothing. Safe to
// call in a child between fork and exec (async-signal-safe, no allocation).
void restore_descriptor_limit() noexcept;

}  // namespace trelmora::platform
