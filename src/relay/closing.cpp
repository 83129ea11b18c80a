/*
 * Maps each close reason to its lines on standard error or standard output. It only writes:
 * closing the connection is left to the caller. Reasons whose case returns get a single line,
 * while those that break out of the switch share the last line.
 */
#include "relay/closing.hpp"

#include "relay/join.hpp"
#include "relay/output.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {

void closing_line(const std::string& peer_text, CloseReason reason, std::string_view detail) {
  const std::string start = "Closing the connection from " + peer_text + ": ";
  // Copied because the concatenations below need a `std::string`. With the default `detail` it is
  // empty.
  const std::string text(detail);
  switch (reason) {
    case CloseReason::Unread:
      err_line(start + "it does not read what is sent to it (" + text + " bytes queued)");
      return;
    case CloseReason::Sender:
      err_line(start + "what it sends takes the most of the relay's memory (" + text +
               " bytes held)");
      return;
    case CloseReason::Unheld:
      err_line(start + "its message does not fit in memory (" + text + " bytes)");
      return;
    case CloseReason::Replaced:
      out_line(start + "a newer connection has joined under its host name");
      return;
    case CloseReason::DescriptorsShort:
      err_line(start + "descriptors are short and it has not joined");
      return;
    case CloseReason::UpgradeRefused:
      err_line("❌ WebSocket upgrade refused from " + peer_text + ": " + text);
      return;
    case CloseReason::HandshakeFailed:
      err_line("❌ WebSocket handshake failed from " + peer_text + ": " + text);
      return;
    // Writes nothing of its own here, only the shared line after the switch.
    case CloseReason::JoinFailed:
      break;
    case CloseReason::PageNameRefused:
      err_line("❌ Join as " + quoted_text(PAGE_HOST_NAME) + " refused from " + peer_text +
               ": its Origin is not the page's own");
      break;
    case CloseReason::HostListFull:
      // `text` is the list's capacity, not a count of bytes: a detail of 64 reads "(64 hosts)".
      err_line("❌ Join refused from " + peer_text + ": the host list is full (" + text + " hosts)");
      break;
    case CloseReason::StreamFailed:
      err_line("WebSocket error: " + text);
      return;
  }
  // Reached only by `JoinFailed`, `PageNameRefused` and `HostListFull`. The last two have then
  // already written their cause to standard error. A new reason whose case does not return would
  // end with this line too.
  out_line("timeout: connection closed");
}

}  // namespace trelmora::relay
