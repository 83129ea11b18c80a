#include "app/commands/agent_run.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>

// Process v2 of Boost 1.81, used with std::filesystem (BOOST_PROCESS_USE_STD_FS), relies on these
// two (boost::optional, <type_traits>) being included before it.
#include <boost/optional.hpp>
#include <boost/process/v2/pid.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include "platform/descriptors.hpp"
#include "platform/os_error.hpp"

namespace trelmora::commands {

void LineCollector::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  while (start < pending_.size()) {
    std::size_t end = pending_.find('\n', start);
    if (end == std::string::npos) end = pending_.find('\r', start);
    if (end == std::string::npos) break;
    collected_.append(pending_, start, end + 1 - start);
    collected_.push_back('\n');
    start = end + 1;
  }
  pending_.erase(0, start);
}

void LineCollector::finish() {
  if (pending_.empty()) return;
  collected_.append(pending_);
  collected_.push_back('\n');
  pending_.clear();
}

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

using WorkerExecutor = asio::io_context::executor_type;
using Outcome = std::expected<AgentRun, AgentFailure>;

// The one thread that starts child processes and serves their pipes. Children are started from
// here and not from the runtime's workers because starting one forks, and a fork must not meet
// another thread working inside the same io_context.
class ProcessWorker {
 public:
  static ProcessWorker& instance() {
    static ProcessWorker worker;
    return worker;
  }
  WorkerExecutor executor() { return io_.get_executor(); }

  // A child that failed between its fork and its exec must never go on with this program's work
  // (it would serve these runs a second time and hold their pipes open): it ends at once.
  void leave_if_forked_child() const {
    if (bp::current_pid() != owner_) std::_Exit(127);
  }

 private:
  ProcessWorker()
      : owner_(bp::current_pid()), work_(io_.get_executor()), thread_([this] { serve(); }) {}
  ~ProcessWorker() {
    io_.stop();
    thread_.join();
  }
  void serve() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A failed handler must not end the thread that serves every other run.
        leave_if_forked_child();
      }
    }
  }

  const bp::pid_type owner_;
  asio::io_context io_{1};
  asio::executor_work_guard<WorkerExecutor> work_;
  std::thread thread_;
};

// Where a finished run leaves its outcome for the waiting task.
struct Handoff {
  explicit Handoff(asio::strand<asio::any_io_executor> on) : strand(on), timer(on) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;  // used on `strand` only
  std::mutex mutex;
  std::optional<Outcome> outcome;
};

// One child process and its pipes; lives on the process worker's thread.
struct Run {
  Run(WorkerExecutor worker, std::weak_ptr<Handoff> to)
      : in(worker), out(worker), err(worker), handoff(std::move(to)) {}
  asio::writable_pipe in;
  asio::readable_pipe out;
  asio::readable_pipe err;
  std::array<char, 4096> out_buffer{};
  std::array<char, 4096> err_buffer{};
  LineCollector out_lines;
  LineCollector err_lines;
  std::optional<bp::basic_process_handle<asio::any_io_executor>> process;
  std::optional<int> exit_code;
  int open_parts = 3;  // standard output, standard error, the exit
  bool abandoned = false;
  bool delivered = false;
  std::weak_ptr<Handoff> handoff;
};

void deliver(const std::shared_ptr<Run>& run, Outcome outcome) {
  if (run->delivered) return;
  run->delivered = true;
  auto handoff = run->handoff.lock();
  if (!handoff) return;
  {
    std::lock_guard lock(handoff->mutex);
    handoff->outcome = std::move(outcome);
  }
  asio::post(handoff->strand, [handoff] { handoff->timer.cancel(); });
}

void part_done(const std::shared_ptr<Run>& run) {
  if (--run->open_parts > 0) return;
  if (run->abandoned) return;
  deliver(run, AgentRun{run->exit_code, run->out_lines.take(), run->err_lines.take()});
}

void read_stream(const std::shared_ptr<Run>& run, asio::readable_pipe& pipe,
                 std::array<char, 4096>& buffer, LineCollector& lines) {
  pipe.async_read_some(asio::buffer(buffer),
                       [run, &pipe, &buffer, &lines](boost::system::error_code ec, std::size_t n) {
                         if (n > 0 && !run->abandoned)
                           lines.feed(std::string_view(buffer.data(), n));
                         if (ec) {
                           // End of the stream (or a broken pipe, which is how it ends on some
                           // systems).
                           lines.finish();
                           part_done(run);
                           return;
                         }
                         read_stream(run, pipe, buffer, lines);
                       });
}

#if defined(BOOST_PROCESS_V2_WINDOWS)
// The child gets no console window (CREATE_NO_WINDOW among the process-creation flags).
struct NoConsoleWindow {
  bp::error_code on_setup(bp::windows::default_launcher& launcher, const bp::filesystem::path&,
                          const std::wstring&) const {
    launcher.creation_flags |= CREATE_NO_WINDOW;
    return {};
  }
};
#endif

#if !defined(BOOST_PROCESS_V2_WINDOWS)
// The child gets the descriptor limit the program started with.
struct OriginalDescriptorLimit {
  template <class Launcher>
  bp::error_code on_exec_setup(Launcher&, const bp::filesystem::path&, const char* const*&) const {
    platform::restore_descriptor_limit();
    return {};
  }
};
#endif

void start(const std::shared_ptr<Run>& run, const std::filesystem::path& program,
           const std::vector<std::string>& arguments) {
  bp::error_code ec;
  try {
    auto child = bp::default_process_launcher()(run->in.get_executor(), ec, program, arguments,
                                                bp::process_stdio{run->in, run->out, run->err}
#if defined(BOOST_PROCESS_V2_WINDOWS)
                                                ,
                                                NoConsoleWindow{}
#else
                                                ,
                                                OriginalDescriptorLimit{}
#endif
    );
    if (!ec) run->process.emplace(child.detach());
  } catch (const boost::system::system_error& e) {
    ProcessWorker::instance().leave_if_forked_child();
    ec = e.code();
  }
  if (ec) {
    deliver(run, std::unexpected(AgentFailure{AgentFailure::Kind::StartFailed,
                                              platform::os_error_text(ec.value())}));
    return;
  }
  read_stream(run, run->out, run->out_buffer, run->out_lines);
  read_stream(run, run->err, run->err_buffer, run->err_lines);
  run->process->async_wait([run](boost::system::error_code ec, bp::native_exit_code_type status) {
    if (!ec) run->exit_code = bp::evaluate_exit_code(status);
    part_done(run);
  });
}

asio::awaitable<Outcome> wait_for_run(asio::strand<asio::any_io_executor> strand,
                                      std::filesystem::path program,
                                      std::vector<std::string> arguments,
                                      std::chrono::steady_clock::duration deadline) {
  // This task runs on `strand`, and so does every use of the timer.
  auto handoff = std::make_shared<Handoff>(strand);
  handoff->timer.expires_after(deadline);

  const WorkerExecutor worker = ProcessWorker::instance().executor();
  auto run = std::make_shared<Run>(worker, handoff);
  asio::post(worker, [run, program = std::move(program), arguments = std::move(arguments)] {
    start(run, program, arguments);
  });

  boost::system::error_code ignored;
  co_await handoff->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(handoff->mutex);
    outcome = std::move(handoff->outcome);
  }
  if (outcome) {
    // The pipes belong to the worker's thread: they are let go there too, never while it forks.
    asio::post(worker, [run = std::move(run)] {});
    co_return std::move(*outcome);
  }
  // The deadline passed: leave the child running, close its input and drop what it still writes.
  asio::post(worker, [run = std::move(run)] {
    run->abandoned = true;
    boost::system::error_code unused;
    run->in.close(unused);
  });
  co_return std::unexpected(AgentFailure{AgentFailure::Kind::TimedOut, {}});
}

}  // namespace

asio::awaitable<std::expected<AgentRun, AgentFailure>> run_agent(
    std::filesystem::path program, std::vector<std::string> arguments,
    std::chrono::steady_clock::duration deadline) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, wait_for_run(strand, std::move(program), std::move(arguments), deadline),
      asio::use_awaitable);
}

}  // namespace trelmora::commands
