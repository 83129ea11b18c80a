/*
 * Lets the page open an address with the system's handler and answers requests to run programs
 * with a refusal. An open call passes through the argument readings, the ban on naming an
 * application and the address rule, in that order, and only then reaches the handler, which is
 * obtained once at registration.
 */
#include "framework/services/shell/shell.hpp"

#include <array>

#include "framework/services/opener/opener.hpp"
#include "framework/services/support/answers.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;

// Fixed ASCII ranges: the answer does not depend on the locale, and bytes of non-ASCII letters
// fail.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool shell_open_allowed(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://",
                                                             "https://"};
  // A C string ends at a NUL, so the text checked and the text opened could differ.
  if (address.find('\0') != std::string_view::npos) return false;
  for (std::string_view prefix : kPrefixes) {
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    return rest.size() >= 2 && is_word_char(rest.front());
  }
  return false;
}

void register_shell(operations::Registry& registry, const Environment&) {
  registry.add(Operation{
      operations::operation_key("shell", "open"), Operation::Runs::Runtime,
      [open = system_default_handler()](Call call, Responder respond) {
        auto address = operations::text_arg(call, "path");
        if (!address) return respond(error_answer(address.error()));
        auto with = operations::optional_text_arg(call, "with");
        if (!with) return respond(error_answer(with.error()));
        if (*with)
          return respond(error_answer("Not allowed to open " + *address + " with " + **with));
        if (!shell_open_allowed(*address)) {
          return respond(
              error_answer("Not allowed to open " + *address +
                           ": only mailto:, tel:, http:// and https:// addresses are opened"));
        }
        respond(status_answer(open(*address)));
      }});
  registry.add(Operation{operations::operation_key("shell", "execute"), Operation::Runs::MainThread,
                         [](Call, Responder respond) {
                           respond(
                               error_answer("Running programs through the shell is not allowed"));
                         }});
}

}  // namespace trelmora::services
