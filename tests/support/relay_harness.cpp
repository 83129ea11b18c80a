// relay-harness: runs the relay's real start operation on 127.0.0.1 for black-box tests and
// benchmarks. The folders come from the environment (HOME, XDG_CONFIG_HOME, ...); the relay's
// lines go to this program's standard output and standard error. Runs until SIGINT or SIGTERM.
//
//   relay-harness [--port N]      (default 61803)
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "server/mod.hpp"

int main(int argc, char** argv) {
  unsigned short port = trelmora::server::RELAY_PORT;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc{} || end != value.data() + value.size()) {
        std::fprintf(stderr, "relay-harness: invalid port %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: relay-harness [--port N]\n");
      return 2;
    }
  }

  boost::asio::io_context ioc;
  boost::asio::signal_set stop(ioc, SIGINT, SIGTERM);
  stop.async_wait([&](auto, int) { ioc.stop(); });
  boost::asio::co_spawn(ioc, trelmora::server::start_relay_server(port), boost::asio::detached);

  // Two worker threads, as the application's runtime gives the relay.
  const unsigned threads = 4;
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  // The relay's tasks end with the process: leave without tearing the suspended tasks down.
  std::fflush(nullptr);
  std::_Exit(0);
}
