// relay-harness: runs the relay's real start operation on 127.0.0.1 for black-box tests and
// benchmarks. The folders come from the environment (HOME, XDG_CONFIG_HOME, ...); the relay's
// lines go to this program's standard output and standard error. Runs until SIGINT, SIGTERM or
// SIGHUP, which end it as the program's Quit does: the saves waiting for their write are written
// and answered, then it exits with status 0.
//
// The relay runs on the program's own asynchronous runtime, on the runtime's relay thread with its
// large messages handled by the pool, whose number of workers --threads sets. --threads 1 runs the
// same relay on one thread for everything, large messages included: the reference its benchmarks
// compare with. --queue-limit lowers the bytes the outgoing queues of all clients may hold
// together, so that tests reach that limit quickly.
//
//   relay-harness [--port N] [--threads N] [--queue-limit BYTES]      (port default 61803)
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/runtime/runtime.hpp"
#include "console/lines.hpp"
#include "platform/descriptors.hpp"
#include "relay/listener.hpp"
#include "relay/save_bursts.hpp"

namespace {

template <class Number>
bool parse_number(std::string_view text, Number& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "name=value" into the member of `limits` of that name.
bool set_limit(std::string_view setting, trelmora::relay::RelayLimits& limits) {
  using Limits = trelmora::relay::RelayLimits;
  const auto equals = setting.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = setting.substr(0, equals);
  const std::string_view value = setting.substr(equals + 1);
  static const std::pair<std::string_view, std::size_t Limits::*> sizes[] = {
      {"message_bytes", &Limits::message_bytes},
      {"join_message_bytes", &Limits::join_message_bytes},
      {"budget_bytes", &Limits::budget_bytes},
      {"host_name_bytes", &Limits::host_name_bytes},
      {"max_hosts", &Limits::max_hosts},
      {"large_message_bytes", &Limits::large_message_bytes},
      {"serial_message_bytes", &Limits::serial_message_bytes},
      {"read_step_bytes", &Limits::read_step_bytes},
      {"frames_per_write", &Limits::frames_per_write},
      {"lobby_steps_per_turn", &Limits::lobby_steps_per_turn},
  };
  static const std::pair<std::string_view, std::chrono::milliseconds Limits::*> times[] = {
      {"unread_after", &Limits::unread_after},
      {"handshake_timeout", &Limits::handshake_timeout},
      {"join_timeout", &Limits::join_timeout},
      {"close_pause", &Limits::close_pause},
      {"memory_return_pause", &Limits::memory_return_pause},
      {"accept_retry_pause", &Limits::accept_retry_pause},
  };
  for (const auto& [known, member] : sizes) {
    if (known == name) return parse_number(value, limits.*member);
  }
  for (const auto& [known, member] : times) {
    std::chrono::milliseconds::rep millis = 0;
    if (known != name || !parse_number(value, millis)) continue;
    limits.*member = std::chrono::milliseconds(millis);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  trelmora::platform::raise_descriptor_limit();  // as the program does at start
  unsigned short port = trelmora::relay::RELAY_PORT;
  std::size_t threads = trelmora::runtime::default_thread_count();
  trelmora::relay::RelayLimits limits;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value && parse_number(argv[i + 1], port)) {
      ++i;
    } else if (arg == "--threads" && has_value && parse_number(argv[i + 1], threads)) {
      ++i;
    } else if (arg == "--limit" && has_value && set_limit(argv[i + 1], limits)) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: relay-harness [--port N] [--threads N] [--limit NAME=VALUE]...\n");
      return 2;
    }
  }

  // The signals are waited for on the main thread, so that the relay's threads are free to answer
  // the saves that the end writes. The relay's tasks end with the process: it leaves without
  // tearing the suspended tasks down, once the counts of folded lines are written, as the program
  // does when it quits.
  boost::asio::io_context signals(1);
  boost::asio::signal_set stop(signals, SIGINT, SIGTERM, SIGHUP);
  // Until a signal: then the pending saves are written and answered, the relay stopped, and the
  // process ends.
  auto serve_until_stopped = [&](auto stop_relay, auto join_relay) {
    stop.async_wait([&](auto, int) {
      trelmora::relay::finish_relay_saves();
      stop_relay();
    });
    signals.run();
    join_relay();
    trelmora::console::flush_lines();
    std::fflush(nullptr);
    std::_Exit(0);
  };
  if (threads == 1) {
    boost::asio::io_context io(1);
    auto work = boost::asio::make_work_guard(io);
    boost::asio::co_spawn(io, trelmora::relay::start_relay_server(port, limits, io.get_executor()),
                          boost::asio::detached);
    std::thread relay([&io] { io.run(); });
    serve_until_stopped([&io] { io.stop(); }, [&relay] { relay.join(); });
  } else {
    trelmora::runtime::Runtime runtime(threads);
    boost::asio::co_spawn(runtime.relay_executor(),
                          trelmora::relay::start_relay_server(port, limits, runtime.executor()),
                          boost::asio::detached);
    serve_until_stopped([&runtime] { runtime.stop(); }, [&runtime] { runtime.join(); });
  }
}
