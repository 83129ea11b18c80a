#include "relay/closing.hpp"

#include "relay/output.hpp"

namespace trelmora::relay {

void closing_line(const std::string& peer_text, CloseReason reason, std::string_view bytes) {
  const std::string start = "Closing the connection from " + peer_text + ": ";
  const std::string count(bytes);
  switch (reason) {
    case CloseReason::Unread:
      err_line(start + "it does not read what is sent to it (" + count + " bytes queued)");
      return;
    case CloseReason::Sender:
      err_line(start + "what it sends takes the most of the relay's memory (" + count +
               " bytes held)");
      return;
    case CloseReason::Unheld:
      err_line(start + "its message does not fit in memory (" + count + " bytes)");
      return;
    case CloseReason::Replaced:
      out_line(start + "a newer connection has joined under its host name");
      return;
    case CloseReason::DescriptorsShort:
      err_line(start + "descriptors are short and it has not joined");
      return;
  }
}

}  // namespace trelmora::relay
