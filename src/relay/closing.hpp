// Why the relay closes a client's connection of its own accord, and the line that says so.
//
// Every such closing writes one line, "Closing the connection from {peer}: {why}", on standard
// error, except a replaced connection's, which is no failure and goes to standard output:
// - `Unread`: "it does not read what is sent to it ({bytes} bytes queued)";
// - `Sender`: "what it sends takes the most of the relay's memory ({bytes} bytes held)";
// - `Unheld`: "its message does not fit in memory ({bytes} bytes)";
// - `Replaced`: "a newer connection has joined under its host name";
// - `DescriptorsShort`: "descriptors are short and it has not joined".
// The first two are the memory budget's choices (`budget.hpp`).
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
};

// Writes the closing's line; `bytes`, a decimal count, is shown for `Unread`, `Sender` and
// `Unheld`.
void closing_line(const std::string& peer_text, CloseReason reason, std::string_view bytes = {});

}  // namespace trelmora::relay
