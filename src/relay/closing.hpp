// Every way the relay closes a client's connection, and the lines that say so.
//
// The budget's choices and the closings that follow them write one line, "Closing the connection
// from {peer}: {why}", on standard error, except a replaced connection's, which is no failure and
// goes to standard output:
// - `Unread`: "it does not read what is sent to it ({detail} bytes queued)";
// - `Sender`: "what it sends takes the most of the relay's memory ({detail} bytes held)";
// - `Unheld`: "its message does not fit in memory ({detail} bytes)";
// - `Replaced`: "a newer connection has joined under its host name";
// - `DescriptorsShort`: "descriptors are short and it has not joined".
// The first two are the memory budget's choices (`budget.hpp`).
// The closings of the upgrade, the join and the stream write their own lines:
// - `UpgradeRefused`: "❌ WebSocket upgrade refused from {peer}: {detail}" on standard error, the
//   detail saying which header was refused (`upgrade_check.hpp`);
// - `HandshakeFailed`: "❌ WebSocket handshake failed from {peer}: {detail}" on standard error, the
//   detail the error's text (`error_text`);
// - `JoinFailed`, a join never made, made too late, invalid, or one whose stream ended first:
//   "timeout: connection closed" on standard output;
// - `PageNameRefused`: "❌ Join as "VESPRA" refused from {peer}: its Origin is not the page's own"
//   on standard error, then the line of `JoinFailed`;
// - `HostListFull`: "❌ Join refused from {peer}: the host list is full ({detail} hosts)" on
//   standard error, then the line of `JoinFailed`;
// - `StreamFailed`, a joined client's stream that failed (a protocol fault, a message over the
//   size limit): "WebSocket error: {detail}" on standard error, the detail the error's text.
#pragma once

#include <string>
#include <string_view>

namespace trelmora::relay {

enum class CloseReason {
  Unread,    // bytes wait for its client, which takes too little of them to count as reading
  Sender,    // what its client sends takes the most of the memory budget
  Unheld,    // a message it sends does not fit in memory
  Replaced,  // a later join under its host name took its entry over
  DescriptorsShort,  // the relay is out of descriptors and it has not joined
  UpgradeRefused,    // its upgrade request's Host or Origin is refused (403)
  HandshakeFailed,   // its upgrade request could not be read in time, or the handshake failed
  JoinFailed,        // no valid join within the join's time limit
  PageNameRefused,   // a join under the page's name from an Origin that is not the page's
  HostListFull,      // a join under a new name while the host list is full
  StreamFailed,      // the stream of a joined client failed
};

// Writes the closing's lines. `detail` is shown for `Unread`, `Sender` and `Unheld` (a decimal
// count of bytes), `UpgradeRefused`, `HandshakeFailed`, `StreamFailed` (a text) and `HostListFull`
// (the most hosts the list holds).
void closing_line(const std::string& peer_text, CloseReason reason, std::string_view detail = {});

}  // namespace trelmora::relay
