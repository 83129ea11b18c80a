/*
 * Hands a path or an address from a page to the system's default handler, once the grant admits
 * it. Both operations follow the same order: read the arguments, refuse if there are no grants,
 * check the scopes, then open. The grants are held by pointer and must outlive the handlers.
 */
#include "framework/services/opener/opener.hpp"

#include "framework/access/scopes.hpp"
#include "framework/services/support/answers.hpp"
#include "platform/launch.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;

}  // namespace

DefaultHandler system_default_handler() {
  return [](std::string_view target) { return platform::open_with_default_handler(target); };
}

void register_opener(operations::Registry& registry, const Environment& environment) {
  const DefaultHandler open = system_default_handler();
  registry.add(Operation{
      operations::operation_key("opener", "open_path"), Operation::Runs::Runtime,
      [grants = environment.grants, folders = environment.folders, open](Call call,
                                                                         Responder respond) {
        auto path = absolute_path_arg(call, "path");
        if (!path) return respond(error_answer(path.error()));
        // The application name takes part only in the scope check; the default handler receives
        // the target alone.
        auto with = operations::optional_text_arg(call, "with");
        if (!with) return respond(error_answer(with.error()));
        if (grants == nullptr) {
          return respond(error_answer("Not allowed to open path " + path->string()));
        }
        // The check and the opening use the same normalised path, so what was admitted is what
        // gets opened.
        if (auto allowed = access::check_open_path(*grants, call.admission, *path, *with, folders);
            !allowed) {
          return respond(error_answer(allowed.error()));
        }
        respond(status_answer(open(path->string())));
      }});
  registry.add(Operation{
      operations::operation_key("opener", "open_url"), Operation::Runs::Runtime,
      [grants = environment.grants, open](Call call, Responder respond) {
        auto url = operations::text_arg(call, "url");
        if (!url) return respond(error_answer(url.error()));
        // A program argument ends at its first NUL, so without this test the scope check could
        // judge a longer text than the handler would receive.
        if (url->find('\0') != std::string::npos) {
          return respond(
              error_answer(operations::invalid_arg(call, "url", "url contains a NUL character")));
        }
        auto with = operations::optional_text_arg(call, "with");
        if (!with) return respond(error_answer(with.error()));
        // No grants means refusal here too, before check_open_url dereferences the pointer.
        if (grants == nullptr) return respond(error_answer("Not allowed to open url " + *url));
        if (auto allowed = access::check_open_url(*grants, call.admission, *url, *with); !allowed) {
          return respond(error_answer(allowed.error()));
        }
        respond(status_answer(open(*url)));
      }});
}

}  // namespace trelmora::services
