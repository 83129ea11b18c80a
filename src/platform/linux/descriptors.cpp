#include "platform/descriptors.hpp"

#include <sys/resource.h>

namespace trelmora::platform {
namespace {

// Written once at start, before other threads exist; read only afterwards.
rlimit original{};
bool raised = false;

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  const rlimit before = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  original = before;
  raised = true;
}

void restore_descriptor_limit() noexcept {
  if (raised) ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace trelmora::platform
