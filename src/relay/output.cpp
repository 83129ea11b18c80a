/*
 * Turns Boost error codes into text for diagnostic lines.
 */
#include "relay/output.hpp"

namespace trelmora::relay {

std::string error_text(const boost::system::error_code& ec) {
  // Compares category identity, so generic-category errno codes get no number.
  if (ec.category() == boost::system::system_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

}  // namespace trelmora::relay
