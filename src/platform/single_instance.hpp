// One running instance per user and application identifier.
//
// The first process to start holds a lock for its whole life and listens for later launches; a
// later launch hands its arguments and working folder to it and ends. The lock dies with its
// process, so a crashed instance never blocks the next start, and it is not inherited by child
// processes. Linux: an flock'd file and a Unix socket in $XDG_RUNTIME_DIR (else the cache folder),
// both named by the identifier and the user id. Windows: a named mutex and pipe keyed the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::platform {

// What a second launch hands over.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts listening for second launches. `on_launch` is called on a thread of the lock's own,
  // once for each second launch, until the lock is destroyed.
  void listen(std::function<void(SecondLaunch)> on_launch);

  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Either this process is now the running instance (the lock), or another one runs and has been
// told of this launch (nullptr). Fails with a text when the lock cannot be made at all.
Result<std::unique_ptr<InstanceLock>> acquire_instance(std::string_view identifier,
                                                       const SecondLaunch& launch);

}  // namespace trelmora::platform
