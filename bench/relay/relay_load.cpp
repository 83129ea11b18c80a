// Load generator for the relay. Starts relay-harness on a free port with temporary folders and
// measures, with real WebSocket clients:
//   1. delivered frames per second with N hosts (default 10) each sending actions to "ALL";
//   2. latency percentiles of actions routed to one host at a fixed offered rate (default 5,000/s);
//   3. the server's CPU time for both runs, and per 100,000 delivered frames;
//   4. the server's resident memory per idle joined host (default 1,000 hosts), once the server
//      has delivered every host-list update and gone quiet;
//   5. the server's peak resident memory per MiB of one large routed action (16 and 64 MiB), for
//      data of many small objects, many empty objects or arrays, an array of numbers, one long
//      string, unsorted keys, numbers written longer than they stand, a string of escapes and
//      deep nesting, and of one large "save-prefs" of empty objects or arrays;
//   6. the latency of small actions between two hosts while a third sends actions of 32 MiB, in
//      frames of 4 KiB and in one frame, and (lanes) that of actions of 300 KB every 20 ms while
//      two others send large actions in one frame;
//   7. the save storm: the latency of actions between two hosts while 8 others send "save-prefs"
//      frames as fast as they can (each keeping --save-window unanswered), how often prefs.json was
//      replaced (each replacement a forced write to the disk), the saves answered, and how long
//      the savers wait for their last answers after they stop;
//   8. the server's resident memory per host 10 s after --idle hosts joined at once (burst);
//   9. clients that take more than their share (relay_attacks.hpp): 200 hosts joining with names
//      of 60,000 bytes (hostnames), 4,000 hosts that read nothing joining and leaving (churn), 10
//      clients each sending 160 MiB of a message of 256 MiB and stopping (halfsent);
//  10. the save run: one host's --save-run saves (default 1,000) sent at once, the replacements of
//      prefs.json they cost and the time to their last answer, with the latency of actions between
//      two other hosts in the second before, during the run and in the second after (saverun);
//  11. only with --only table: what the clients that cost the relay the most do to two bystanders
//      (relay_table.hpp), one row per case, each case's attack --table-seconds long (default 10),
//      the cases whose name holds --table-case (default all); with --before PATH, each case runs
//      against that harness first and then against --harness, in rows labelled "before" and
//      "after". A harness whose resident memory passes --table-memory-mib MiB (default 4,096; 0
//      for no bound) is killed, so that a relay whose memory runs away does not take the
//      machine's. The message cases send one message of --table-message-mib MiB (default: the
//      largest a client may send).
// Throughput and latency are measured for the relay as built and for the same relay on one thread
// for everything (relay-harness --threads 1), the latency in --runs rounds of both, one after the
// other, with each run's p99, CPU time and context switches per action (the hand-offs between
// threads that an action costs).
//
//   bench_relay [--harness PATH] [--threads N] [--hosts N] [--seconds S] [--rate R] [--idle N]
//               [--latency-seconds S] [--runs N] [--save-window N] [--save-run N]
//               [--large-mib N]
//               [--limit NAME=VALUE]... [--table-case TEXT] [--table-seconds S]
//               [--before PATH] [--table-memory-mib N] [--table-message-mib N]
//               [--only throughput|latency|memory|routed|fairness|lanes|saves|saverun|burst|
//                       hostnames|churn|halfsent|table]
//
// --threads sets the server's pool; without it the runtime's default applies. --limit sets one of
// the relay's limits (relay-harness --limit), for instance to let more hosts join than it would.
// --seconds is the length of the throughput run, --latency-seconds that of each latency run and of
// the fairness run. --large-mib sets the one size of the large actions of 5. and 6. in place of 16
// and 64 MiB, and of 32 MiB.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "harness_process.hpp"
#include "json_shapes.hpp"
#include "relay_attacks.hpp"
#include "relay_table.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using WebSocket = websocket::stream<beast::tcp_stream>;

struct Options {
  std::string harness;
  std::string threads;  // empty: the runtime's default
  int hosts = 10;
  double seconds = 5;
  double latency_seconds = 8;
  int runs = 3;
  int rate = 5000;
  int idle = 1000;
  int save_window = 8;
  int save_run = 1000;
  int large_mib = 0;                // 0: the sizes of 5. and 6. as described above
  std::string only;                 // empty: every measurement
  std::vector<std::string> limits;  // --limit NAME=VALUE, given on to the harness
  std::string table_case;           // --table-case: the cases of the table whose name holds it
  double table_seconds = 10;        // --table-seconds: the length of each case's attack
  std::string before;               // --before: a harness to run each case of the table against too
  long table_memory_mib = -1;  // --table-memory-mib: the resident memory a harness is killed at
  long table_message_mib = 0;  // --table-message-mib: the large message's size (0: the limit)
};

using trelmora::bench::empty_objects;
using trelmora::bench::free_port;

// The harness with the options' pool of threads.
struct Server : trelmora::bench::Server {
  explicit Server(const Options& options)
      : trelmora::bench::Server(options.harness, options.threads, false, options.limits) {}
};

// The same relay on one thread for everything: the reference the runs compare with.
Options one_thread(Options options) {
  options.threads = "1";
  return options;
}

asio::awaitable<std::unique_ptr<WebSocket>> connect_and_join(unsigned short port,
                                                             std::string name) {
  auto ex = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  for (int attempt = 0;; ++attempt) {
    auto ws = std::make_unique<WebSocket>(asio::make_strand(ex));
    auto [ec] = co_await beast::get_lowest_layer(*ws).async_connect(
        endpoint, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (attempt > 200) throw boost::system::system_error(ec);
      asio::steady_timer wait(ex, 20ms);
      co_await wait.async_wait(asio::use_awaitable);
      continue;
    }
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    co_await ws->async_handshake("localhost:" + std::to_string(port), "/", asio::use_awaitable);
    ws->text(true);
    std::string join = R"({"type":"join-trelmora","data":{"hostName":")" + name + R"("}})";
    co_await ws->async_write(asio::buffer(join), asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws->async_read(buffer, asio::use_awaitable);  // connected
    co_return ws;
  }
}

// Reads frames until `stop`; counts actions and hands each one to `on_action`.
template <class OnAction>
asio::awaitable<void> drain(WebSocket& ws, std::atomic<bool>& stop, OnAction on_action) {
  beast::flat_buffer buffer;
  while (!stop) {
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (text.find(R"("type":"action")") != std::string_view::npos) on_action(text);
    buffer.consume(buffer.size());
  }
}

// Reads `ws` until `stop` and records the latency of each timed action (its data's "t": the
// nanoseconds since `origin` at which it was sent), in microseconds, in `micros`; counts them in
// `received` when given, which other threads may read; and records each one's "t" in `sent_at`
// when given, in the order of `micros`.
asio::awaitable<void> time_actions(WebSocket& ws, std::atomic<bool>& stop, Clock::time_point origin,
                                   std::vector<double>& micros,
                                   std::atomic<long>* received = nullptr,
                                   std::vector<long>* sent_at = nullptr) {
  co_await drain(ws, stop, [&](std::string_view text) {
    auto at = text.find("\"t\":");
    if (at == std::string_view::npos) return;
    const long sent_ns = std::strtol(text.data() + at + 4, nullptr, 10);
    const long now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
    micros.push_back(double(now_ns - sent_ns) / 1000.0);
    if (received != nullptr) ++*received;
    if (sent_at != nullptr) sent_at->push_back(sent_ns);
  });
}

// Sends `rate` timed actions a second to `to` for `seconds`, each stamped with the nanoseconds
// since `origin` at which it is sent (see `time_actions`); `sent` counts them.
asio::awaitable<void> send_timed_actions(WebSocket& sender, std::string to, int rate,
                                         double seconds, Clock::time_point origin, long& sent,
                                         std::size_t padding = 0) {
  const std::string pad = padding > 0 ? R"(,"pad":")" + std::string(padding, 'p') + '"' : "";
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = Clock::now();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
  const long total = long(seconds * rate);
  for (long i = 0; i < total; ++i) {
    timer.expires_at(start + i * interval);
    co_await timer.async_wait(asio::use_awaitable);
    const long now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
    std::string action =
        R"({"type":"x","to":")" + to + R"(","data":{"t":)" + std::to_string(now_ns) + pad + "}}";
    co_await sender.async_write(asio::buffer(action), asio::use_awaitable);
    ++sent;
  }
}

// The `p` percentile of sorted `values`; 0 for none.
double percentile(const std::vector<double>& values, double p) {
  return values.empty() ? 0.0 : values[std::min(values.size() - 1, size_t(p * values.size()))];
}

void run_pool(asio::io_context& ioc, int threads) {
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}

// 1. Every host sends to "ALL", keeping a window of its own actions in flight.
void throughput(const Options& options, Server& server, const char* label) {
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  std::vector<std::unique_ptr<WebSocket>> hosts(options.hosts);
  double cpu_before = 0;
  Clock::time_point started;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < options.hosts; ++i) {
          hosts[i] = co_await connect_and_join(server.port, "HOST-" + std::to_string(i));
        }
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer settle(ex, 300ms);
        co_await settle.async_wait(asio::use_awaitable);
        cpu_before = server.cpu_seconds();
        started = Clock::now();
        for (int i = 0; i < options.hosts; ++i) {
          auto inflight = std::make_shared<std::atomic<int>>(0);
          auto own = "\"from\":\"HOST-" + std::to_string(i) + "\"";
          asio::co_spawn(hosts[i]->get_executor(),
                         drain(*hosts[i], stop,
                               [&, inflight, own](std::string_view text) {
                                 ++delivered;
                                 if (text.find(own) != std::string_view::npos) --*inflight;
                               }),
                         asio::detached);
          asio::co_spawn(
              hosts[i]->get_executor(),
              [&, i, inflight]() -> asio::awaitable<void> {
                const std::string action =
                    R"({"type":"x","to":"ALL","data":{"func":"CEP_REFRESH","n":1}})";
                asio::steady_timer pause(co_await asio::this_coro::executor);
                while (!stop) {
                  if (*inflight >= 64) {
                    pause.expires_after(200us);
                    co_await pause.async_wait(asio::use_awaitable);
                    continue;
                  }
                  ++*inflight;
                  co_await hosts[i]->async_write(asio::buffer(action), asio::use_awaitable);
                }
              },
              asio::detached);
        }
        asio::steady_timer run_for(ex, std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.seconds)));
        co_await run_for.async_wait(asio::use_awaitable);
        stop = true;
        for (auto& ws : hosts) beast::get_lowest_layer(*ws).cancel();
      },
      asio::detached);
  run_pool(ioc, 4);
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  double cpu = server.cpu_seconds() - cpu_before;
  std::printf(
      "throughput (%s): %d hosts sending to ALL for %.1f s: %ld frames delivered, %.0f frames/s; "
      "server CPU %.2f s (%.0f%% of one core), %.2f s per 100,000 frames\n",
      label, options.hosts, elapsed, delivered.load(), double(delivered) / elapsed, cpu,
      100 * cpu / elapsed, delivered ? cpu * 100000.0 / double(delivered) : 0.0);
}

struct LatencyResult {
  double p99_us = 0;
  double cpu_seconds = 0;
  double switches_per_action = 0;
};

// 2. One host sends to another at a fixed rate; the receiver measures each action's latency.
LatencyResult latency(const Options& options, Server& server, const char* label) {
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::vector<double> micros;
  const auto origin = Clock::now();
  double cpu_before = 0, elapsed = 0;
  long sent = 0, switches_before = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto sender = co_await connect_and_join(server.port, "LAT-SENDER");
        auto receiver = co_await connect_and_join(server.port, "LAT-RECEIVER");
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        asio::co_spawn(receiver->get_executor(), time_actions(*receiver, stop, origin, micros),
                       asio::detached);
        // Drain the sender's own updates so its socket never fills.
        asio::co_spawn(sender->get_executor(), drain(*sender, stop, [](std::string_view) {}),
                       asio::detached);
        cpu_before = server.cpu_seconds();
        switches_before = server.context_switches();
        const auto start = Clock::now();
        co_await send_timed_actions(*sender, "LAT-RECEIVER", options.rate, options.latency_seconds,
                                    origin, sent);
        timer.expires_after(500ms);
        co_await timer.async_wait(asio::use_awaitable);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        beast::get_lowest_layer(*sender).cancel();
        beast::get_lowest_layer(*receiver).cancel();
      },
      asio::detached);
  run_pool(ioc, 1);
  double cpu = server.cpu_seconds() - cpu_before;
  const double switches = double(server.context_switches() - switches_before) / double(sent);
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return percentile(micros, p); };
  std::printf(
      "latency (%s): %ld actions at %d/s, %zu received; p50 %.0f us, p90 %.0f us, p99 %.0f us, "
      "p99.9 %.0f us, max %.0f us; server CPU %.2f s over %.1f s, %.2f context switches per "
      "action\n",
      label, sent, options.rate, micros.size(), pct(0.5), pct(0.9), pct(0.99), pct(0.999),
      micros.empty() ? 0.0 : micros.back(), cpu, elapsed, switches);
  return {pct(0.99), cpu, switches};
}

// 2'. Runs of the relay as built and of the one-thread reference, one after the other.
void latency_against_reference(const Options& options) {
  double worst_p99 = 0, cpu = 0, reference_cpu = 0;
  for (int run = 1; run <= options.runs; ++run) {
    LatencyResult built, reference;
    {
      Server server(options);
      built = latency(options, server, "relay");
    }
    {
      Server server(one_thread(options));
      reference = latency(one_thread(options), server, "one-thread reference");
    }
    worst_p99 = std::max(worst_p99, built.p99_us);
    cpu += built.cpu_seconds;
    reference_cpu += reference.cpu_seconds;
  }
  std::printf(
      "latency: worst p99 of %d runs %.0f us; server CPU %.2f s against %.2f s of the one-thread "
      "reference (ratio %.2f)\n",
      options.runs, worst_p99, cpu, reference_cpu, reference_cpu > 0 ? cpu / reference_cpu : 0.0);
}

void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Until the server has settled: less than 5 ms of its CPU time in half a second.
asio::awaitable<void> until_quiet(const Server& server, asio::steady_timer& timer) {
  for (double cpu = server.cpu_seconds();;) {
    timer.expires_after(500ms);
    co_await timer.async_wait(asio::use_awaitable);
    const double now = server.cpu_seconds();
    if (now - cpu < 0.005) co_return;
    cpu = now;
  }
}

// 4. Resident memory of the server before and after `idle` hosts joined. The hosts read what they
// are sent, as idle plug-ins do, and the memory is taken once the server's CPU time stands still.
void idle_memory(const Options& options, Server& server) {
  raise_descriptor_limit();
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<WebSocket>> hosts;
  long before = 0, after = 0;
  double settled_after = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        // One host first, so that the server's threads and first allocations are in "before".
        hosts.push_back(co_await connect_and_join(server.port, "IDLE-FIRST"));
        asio::co_spawn(hosts.back()->get_executor(), drain(*hosts.back(), stop, [](auto) {}),
                       asio::detached);
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        before = server.rss_kib();
        const auto joined_at = Clock::now();
        for (int i = 0; i < options.idle; ++i) {
          hosts.push_back(co_await connect_and_join(server.port, "IDLE-" + std::to_string(i)));
          asio::co_spawn(hosts.back()->get_executor(), drain(*hosts.back(), stop, [](auto) {}),
                         asio::detached);
        }
        co_await until_quiet(server, timer);
        settled_after = std::chrono::duration<double>(Clock::now() - joined_at).count();
        after = server.rss_kib();
        stop = true;
        for (auto& ws : hosts) beast::get_lowest_layer(*ws).close();
      },
      asio::detached);
  run_pool(ioc, 2);
  std::printf(
      "memory: %d idle joined hosts: server RSS %ld KiB -> %ld KiB, %.1f KiB per host "
      "(settled %.1f s after the first join)\n",
      options.idle, before, after, double(after - before) / options.idle, settled_after);
}

// 4'. Resident memory of the server 10 s after `idle` hosts joined all at once, each reading what
// it is sent.
void burst_memory(const Options& options, Server& server) {
  raise_descriptor_limit();
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<WebSocket>> hosts(options.idle);
  long before = 0, after = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto first = co_await connect_and_join(server.port, "BURST-FIRST");
        asio::co_spawn(first->get_executor(), drain(*first, stop, [](auto) {}), asio::detached);
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        before = server.rss_kib();
        auto joined = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < options.idle; ++i) {
          asio::co_spawn(
              ex,
              [&, i, joined]() -> asio::awaitable<void> {
                hosts[i] = co_await connect_and_join(server.port, "BURST-" + std::to_string(i));
                hosts[i]->read_message_max(0);
                ++*joined;
                co_await drain(*hosts[i], stop, [](auto) {});
              },
              asio::detached);
        }
        while (*joined < options.idle) {
          timer.expires_after(50ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_await until_quiet(server, timer);
        timer.expires_after(10s);
        co_await timer.async_wait(asio::use_awaitable);
        after = server.rss_kib();
        stop = true;
        beast::get_lowest_layer(*first).close();
        for (auto& ws : hosts) beast::get_lowest_layer(*ws).close();
      },
      asio::detached);
  run_pool(ioc, 4);
  std::printf(
      "burst: %d hosts joined at once, reading what they are sent: server RSS %ld KiB -> %ld KiB "
      "10 s after they settled, %.1f KiB per host (peak %ld KiB)\n",
      options.idle, before, after, double(after - before) / options.idle, server.peak_rss_kib());
}

// 5. Peak resident memory of the server while it handles one large message from one host, an
// action to another host or a "save-prefs": the growth of its high-water mark per MiB of the
// message. A small action follows it, which the other host receives once the large message has
// been handled (whether it was routed, saved or refused).
void routed_peak(Server& server, const char* kind, const std::string& data, bool save = false) {
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  long before = 0, after = 0;
  std::size_t received = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto sender = co_await connect_and_join(server.port, "BIG-SENDER");
        auto receiver = co_await connect_and_join(server.port, "BIG-RECEIVER");
        receiver->read_message_max(0);
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        before = server.peak_rss_kib();
        asio::co_spawn(sender->get_executor(), drain(*sender, stop, [](std::string_view) {}),
                       asio::detached);
        std::string message = save ? R"({"type":"save-prefs","data":)" + data + "}"
                                   : R"({"type":"x","to":"BIG-RECEIVER","data":)" + data + "}";
        co_await sender->async_write(asio::buffer(message), asio::use_awaitable);
        std::string().swap(message);
        const std::string marker = R"({"type":"x","to":"BIG-RECEIVER","data":"handled"})";
        co_await sender->async_write(asio::buffer(marker), asio::use_awaitable);
        beast::flat_buffer buffer;
        for (bool handled = false; !handled;) {
          co_await receiver->async_read(buffer, asio::use_awaitable);
          std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
          if (text.find(R"("type":"action")") != std::string_view::npos) {
            handled = text.starts_with(R"({"data":"handled")");
            if (!handled) received = text.size();
          }
          buffer.consume(buffer.size());
        }
        after = server.peak_rss_kib();
        stop = true;
        beast::get_lowest_layer(*sender).close();
        beast::get_lowest_layer(*receiver).close();
      },
      asio::detached);
  run_pool(ioc, 1);
  const double mib = double(data.size()) / (1024 * 1024);
  std::printf(
      "%s: one %s of %.1f MiB of %s: server peak RSS %ld KiB -> %ld KiB, %.1f MiB per MiB "
      "(%s)\n",
      save ? "saved" : "routed", save ? "save-prefs" : "action", mib, kind, before, after,
      double(after - before) / 1024 / mib,
      save           ? "handled"
      : received > 0 ? "delivered"
                     : "refused");
}

// 6. While one host sends large actions (32 MiB of empty objects, one after the other, to a host
// that reads them), two other hosts exchange small actions at a fixed rate; the latency of those.
// The large actions go in frames of 4 KiB, or each in `one_frame`. The large sender and its
// receiver run on threads of their own, so that making, masking, reading and checking 32 MiB
// never holds up the threads that send and time the small actions: what is measured is the relay.
// With `senders` large senders, each sending without pause, and small actions of `padding` bytes
// more, `rate` a second.
void fairness(const Options& options, Server& server, bool one_frame, int senders = 1,
              std::size_t padding = 0, int rate = 1000) {
  std::atomic<bool> stop{false};
  std::vector<double> micros;
  const auto origin = Clock::now();
  std::atomic<long> large_sent{0};
  const std::size_t large_mib = options.large_mib > 0 ? options.large_mib : 32;

  asio::io_context large_io;
  std::vector<std::unique_ptr<WebSocket>> large(senders);
  std::unique_ptr<WebSocket> large_receiver;
  std::atomic<int> large_joined{0};
  const auto action = std::make_shared<const std::string>(
      R"({"type":"x","to":"LARGE-RECEIVER","data":)" +
      empty_objects(large_mib * std::size_t{1024 * 1024}) + "}");
  asio::co_spawn(
      large_io,
      [&]() -> asio::awaitable<void> {
        large_receiver = co_await connect_and_join(server.port, "LARGE-RECEIVER");
        large_receiver->read_message_max(0);
        asio::co_spawn(large_receiver->get_executor(),
                       drain(*large_receiver, stop, [](std::string_view) {}), asio::detached);
        for (int i = 0; i < senders; ++i) {
          auto& ws = large[i];
          ws = co_await connect_and_join(server.port, "LARGE-SENDER-" + std::to_string(i));
          // The client library's default cuts a message into frames of 4 KiB; browsers send one.
          ws->auto_fragment(!one_frame);
          asio::co_spawn(ws->get_executor(), drain(*ws, stop, [](std::string_view) {}),
                         asio::detached);
          asio::co_spawn(
              ws->get_executor(),
              [&, sender = ws.get()]() -> asio::awaitable<void> {
                while (!stop) {
                  auto [ec, n] = co_await sender->async_write(asio::buffer(*action),
                                                              asio::as_tuple(asio::use_awaitable));
                  if (ec) co_return;
                  ++large_sent;
                }
              },
              asio::detached);
          ++large_joined;
        }
      },
      asio::detached);
  std::thread large_thread([&] { run_pool(large_io, 2); });

  asio::io_context ioc;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex);
        while (large_joined < senders) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        auto sender = co_await connect_and_join(server.port, "SMALL-SENDER");
        auto receiver = co_await connect_and_join(server.port, "SMALL-RECEIVER");
        asio::co_spawn(sender->get_executor(), drain(*sender, stop, [](std::string_view) {}),
                       asio::detached);
        asio::co_spawn(receiver->get_executor(), time_actions(*receiver, stop, origin, micros),
                       asio::detached);
        long sent = 0;
        co_await send_timed_actions(*sender, "SMALL-RECEIVER", rate, options.latency_seconds,
                                    origin, sent, padding);
        timer.expires_after(500ms);
        co_await timer.async_wait(asio::use_awaitable);
        stop = true;
        for (auto* ws : {sender.get(), receiver.get()}) beast::get_lowest_layer(*ws).cancel();
      },
      asio::detached);
  run_pool(ioc, 2);
  asio::post(large_io, [&] {
    for (auto& ws : large) beast::get_lowest_layer(*ws).cancel();
    beast::get_lowest_layer(*large_receiver).cancel();
  });
  large_thread.join();
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return percentile(micros, p); };
  std::printf(
      "fairness (%s, %d sender%s): %zu actions of %zu bytes more at %d/s while %ld actions of %zu "
      "MiB were sent: p50 %.0f us, p99 %.0f us, max %.0f us\n",
      one_frame ? "large actions in one frame" : "large actions in frames of 4 KiB", senders,
      senders == 1 ? "" : "s", micros.size(), padding, rate, large_sent.load(), large_mib, pct(0.5),
      pct(0.99), micros.empty() ? 0.0 : micros.back());
}

// Counts the replacements of prefs.json in `folder` (a rename over it ends every write) on a
// thread of its own until `stop`.
class ReplacementCounter {
 public:
  explicit ReplacementCounter(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] {
      alignas(inotify_event) char buffer[64 * 1024];
      while (!stop_) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
          std::this_thread::sleep_for(2ms);
          continue;
        }
        for (char* at = buffer; at < buffer + n;) {
          auto* event = reinterpret_cast<inotify_event*>(at);
          if (event->len > 0 && std::string_view(event->name) == "prefs.json") ++count_;
          at += sizeof(inotify_event) + event->len;
        }
      }
    });
  }
  ~ReplacementCounter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  long count() const { return count_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::thread thread_;
};

// Joins "ACTOR", which sends timed actions (its own frames are read and dropped until `stop`), and
// "VIEWER", which receives them.
asio::awaitable<std::pair<std::unique_ptr<WebSocket>, std::unique_ptr<WebSocket>>>
join_actor_and_viewer(unsigned short port, std::atomic<bool>& stop) {
  auto actor = co_await connect_and_join(port, "ACTOR");
  auto viewer = co_await connect_and_join(port, "VIEWER");
  asio::co_spawn(actor->get_executor(), drain(*actor, stop, [](std::string_view) {}),
                 asio::detached);
  co_return std::pair{std::move(actor), std::move(viewer)};
}

// 7. Eight hosts send "save-prefs" frames, each keeping `save_window` of them unanswered, while
// one host sends actions to another at 200/s; the latency of those actions, the replacements of
// prefs.json, and the time the savers wait for their last answers once they stop sending.
void save_storm(const Options& options, Server& server) {
  constexpr int SAVERS = 8;
  constexpr int RATE = 200;
  ReplacementCounter replacements(server.home.config_dir());
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::atomic<bool> sending{true};
  std::vector<double> micros;
  const auto origin = Clock::now();
  std::atomic<long> sent{0}, answered{0}, failed{0}, received{0};
  long replaced_during = 0, answered_during = 0;
  double storm_seconds = 0, backlog_seconds = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [actor, viewer] = co_await join_actor_and_viewer(server.port, stop);
        std::vector<std::unique_ptr<WebSocket>> savers;
        for (int i = 0; i < SAVERS; ++i) {
          savers.push_back(co_await connect_and_join(server.port, "SAVER-" + std::to_string(i)));
        }
        asio::co_spawn(viewer->get_executor(),
                       time_actions(*viewer, stop, origin, micros, &received), asio::detached);
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        const long replaced_before = replacements.count();
        for (int i = 0; i < SAVERS; ++i) {
          auto unanswered = std::make_shared<std::atomic<int>>(0);
          WebSocket& ws = *savers[i];
          asio::co_spawn(
              ws.get_executor(),
              [&, unanswered]() -> asio::awaitable<void> {
                beast::flat_buffer buffer;
                while (!stop) {
                  auto [ec, n] =
                      co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
                  if (ec) co_return;
                  std::string_view text(static_cast<const char*>(buffer.data().data()),
                                        buffer.size());
                  if (text.find(R"("type":"prefs-saved")") != std::string_view::npos) {
                    ++answered;
                    --*unanswered;
                  } else if (text.find("Failed to save preferences") != std::string_view::npos) {
                    ++failed;
                    --*unanswered;
                  }
                  buffer.consume(buffer.size());
                }
              },
              asio::detached);
          asio::co_spawn(
              ws.get_executor(),
              [&, i, unanswered]() -> asio::awaitable<void> {
                asio::steady_timer pause(co_await asio::this_coro::executor);
                for (long n = 0; sending; ++n) {
                  if (*unanswered >= options.save_window) {
                    pause.expires_after(100us);
                    co_await pause.async_wait(asio::use_awaitable);
                    continue;
                  }
                  ++*unanswered;
                  ++sent;
                  const std::string save =
                      R"({"type":"save-prefs","data":{"prefs":{"app_latestVersion":")" +
                      std::to_string(i) + "." + std::to_string(n) + R"("}}})";
                  co_await ws.async_write(asio::buffer(save), asio::use_awaitable);
                }
              },
              asio::detached);
        }
        const auto start = Clock::now();
        long total = 0;
        co_await send_timed_actions(*actor, "VIEWER", RATE, options.latency_seconds, origin, total);
        sending = false;
        const auto stopped = Clock::now();
        storm_seconds = std::chrono::duration<double>(stopped - start).count();
        replaced_during = replacements.count() - replaced_before;
        answered_during = answered + failed;
        // Every save sent is answered once, whatever the writes coalesced; every action arrives.
        while ((answered + failed < sent || received < total) && Clock::now() - stopped < 120s) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        backlog_seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        stop = true;
        for (auto* ws : {actor.get(), viewer.get()}) beast::get_lowest_layer(*ws).cancel();
        for (auto& ws : savers) beast::get_lowest_layer(*ws).cancel();
      },
      asio::detached);
  run_pool(ioc, 2);
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return percentile(micros, p); };
  std::printf(
      "save storm: %d savers (window %d) for %.1f s while one host sends %d actions/s: %zu "
      "actions, p50 %.0f us, p99 %.0f us, max %.0f us; prefs.json replaced %ld times (%.1f/s); "
      "saves answered %ld (%.0f/s) during the storm, %ld of %ld in all (%ld failed); the last "
      "answer and action %.2f s after the savers stopped\n",
      SAVERS, options.save_window, storm_seconds, RATE, micros.size(), pct(0.5), pct(0.99),
      micros.empty() ? 0.0 : micros.back(), replaced_during,
      double(replaced_during) / storm_seconds, answered_during,
      double(answered_during) / storm_seconds, answered + failed, sent.load(), failed.load(),
      backlog_seconds);
}

// 10. One host sends `save_run` saves at once while one host sends actions to another at 200/s:
// the replacements of prefs.json they cost, the time from the first save sent to the last answer,
// and the actions' latency in the second before the run, during it, and in the second after it.
void save_run(const Options& options, Server& server) {
  constexpr int RATE = 200;
  ReplacementCounter replacements(server.home.config_dir());
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  const auto origin = Clock::now();
  auto since_origin = [&](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin).count();
  };
  std::vector<double> micros;  // each action's latency
  std::vector<long> sent_at;   // and the time it was sent
  std::atomic<long> answered{0}, failed{0};
  long run_start_ns = 0, run_end_ns = 0, replaced = 0, actions_sent = 0;
  bool actions_done = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [actor, viewer] = co_await join_actor_and_viewer(server.port, stop);
        auto saver = co_await connect_and_join(server.port, "SAVER");
        asio::co_spawn(viewer->get_executor(),
                       time_actions(*viewer, stop, origin, micros, nullptr, &sent_at),
                       asio::detached);
        asio::co_spawn(
            saver->get_executor(),
            [&]() -> asio::awaitable<void> {
              beast::flat_buffer buffer;
              while (!stop) {
                auto [ec, n] =
                    co_await saver->async_read(buffer, asio::as_tuple(asio::use_awaitable));
                if (ec) co_return;
                std::string_view text(static_cast<const char*>(buffer.data().data()),
                                      buffer.size());
                if (text.find(R"("type":"prefs-saved")") != std::string_view::npos) ++answered;
                if (text.find("Failed to save preferences") != std::string_view::npos) ++failed;
                if (answered + failed == options.save_run) run_end_ns = since_origin(Clock::now());
                buffer.consume(buffer.size());
              }
            },
            asio::detached);
        asio::steady_timer timer(ex, 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        // The actions go on for a second before the run, through it and for a second after it.
        asio::co_spawn(actor->get_executor(),
                       send_timed_actions(*actor, "VIEWER", RATE, 3.0, origin, actions_sent),
                       [&](std::exception_ptr) { actions_done = true; });
        timer.expires_after(1s);
        co_await timer.async_wait(asio::use_awaitable);
        const long replaced_before = replacements.count();
        run_start_ns = since_origin(Clock::now());
        for (int n = 0; n < options.save_run; ++n) {
          const std::string save =
              R"({"type":"save-prefs","data":{"prefs":{"app_latestVersion":"run.)" +
              std::to_string(n) + R"("}}})";
          co_await saver->async_write(asio::buffer(save), asio::use_awaitable);
        }
        while (answered + failed < options.save_run && Clock::now() - origin < 120s) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        // The last write has been seen once its answer is in.
        replaced = replacements.count() - replaced_before;
        while (!actions_done) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        timer.expires_after(200ms);  // the last actions arrive
        co_await timer.async_wait(asio::use_awaitable);
        stop = true;
        for (auto* ws : {actor.get(), viewer.get(), saver.get()}) {
          beast::get_lowest_layer(*ws).cancel();
        }
      },
      asio::detached);
  run_pool(ioc, 1);
  std::vector<double> before, during, after;
  for (std::size_t i = 0; i < micros.size(); ++i) {
    const long sent_ns = sent_at[i];
    if (sent_ns < run_start_ns) {
      if (sent_ns >= run_start_ns - 1'000'000'000) before.push_back(micros[i]);
    } else if (sent_ns <= run_end_ns) {
      during.push_back(micros[i]);
    } else if (sent_ns <= run_end_ns + 1'000'000'000) {
      after.push_back(micros[i]);
    }
  }
  for (auto* values : {&before, &during, &after}) std::sort(values->begin(), values->end());
  std::printf(
      "save run: one host's %d saves sent at once: prefs.json replaced %ld times, %ld answered "
      "(%ld failed), the last answer %.3f s after the first save was sent; actions at %d/s "
      "between two other hosts: p99 %.0f us before (%zu), %.0f us during (%zu), %.0f us after "
      "(%zu)\n",
      options.save_run, replaced, answered.load(), failed.load(),
      double(run_end_ns - run_start_ns) / 1e9, RATE, percentile(before, 0.99), before.size(),
      percentile(during, 0.99), during.size(), percentile(after, 0.99), after.size());
}

}  // namespace

// A flag it does not know, or one without its value: nothing is run.
int usage_error(std::string_view flag) {
  std::fprintf(stderr, "bench_relay: unknown option or missing value: %.*s\n",
               static_cast<int>(flag.size()), flag.data());
  return 2;
}

int main(int argc, char** argv) {
  Options options;
  options.harness = (std::filesystem::path(argv[0]).parent_path() / "relay-harness").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--harness")
      options.harness = value;
    else if (flag == "--threads")
      options.threads = value;
    else if (flag == "--hosts")
      options.hosts = std::atoi(value);
    else if (flag == "--seconds")
      options.seconds = std::atof(value);
    else if (flag == "--latency-seconds")
      options.latency_seconds = std::atof(value);
    else if (flag == "--runs")
      options.runs = std::atoi(value);
    else if (flag == "--rate")
      options.rate = std::atoi(value);
    else if (flag == "--idle")
      options.idle = std::atoi(value);
    else if (flag == "--save-window")
      options.save_window = std::atoi(value);
    else if (flag == "--save-run")
      options.save_run = std::atoi(value);
    else if (flag == "--large-mib")
      options.large_mib = std::atoi(value);
    else if (flag == "--only")
      options.only = value;
    else if (flag == "--limit")
      options.limits.push_back(value);
    else if (flag == "--table-case")
      options.table_case = value;
    else if (flag == "--table-seconds")
      options.table_seconds = std::atof(value);
    else if (flag == "--before")
      options.before = value;
    else if (flag == "--table-memory-mib")
      options.table_memory_mib = std::atol(value);
    else if (flag == "--table-message-mib")
      options.table_message_mib = std::atol(value);
    else
      return usage_error(flag);
  }
  if (argc % 2 == 0) return usage_error(argv[argc - 1]);  // a flag without its value
  // The table's cases take minutes: only when asked for.
  if (options.only == "table") {
    std::vector<trelmora::bench::Build> builds;
    if (!options.before.empty()) builds.push_back({"before", options.before});
    builds.push_back({options.before.empty() ? "this" : "after", options.harness});
    trelmora::bench::TableOptions table{options.limits, options.table_case, options.table_seconds};
    if (options.table_memory_mib >= 0)
      table.memory_cap_bytes = std::size_t(options.table_memory_mib) << 20;
    table.message_bytes = std::size_t(options.table_message_mib) << 20;
    trelmora::bench::bystander_table(builds, table);
    return 0;
  }
  auto wanted = [&](std::string_view name) { return options.only.empty() || options.only == name; };
  if (wanted("throughput")) {
    {
      Server server(options);
      throughput(options, server, "relay");
    }
    Server server(one_thread(options));
    throughput(options, server, "one-thread reference");
  }
  if (wanted("latency")) latency_against_reference(options);
  if (wanted("fairness")) {
    for (bool one_frame : {false, true}) {
      Server server(options);
      fairness(options, server, one_frame);
    }
  }
  if (wanted("lanes")) {
    // Two hosts each sending large actions in one frame, and a bystander's actions of 300 KB
    // every 20 ms (large enough to be handled off the relay's strand themselves).
    Server server(options);
    fairness(options, server, /*one_frame=*/true, 2, 300 * 1000, 50);
  }
  if (wanted("saves")) {
    for (int run = 1; run <= options.runs; ++run) {
      Server server(options);
      save_storm(options, server);
    }
  }
  if (wanted("saverun")) {
    for (int run = 1; run <= options.runs; ++run) {
      Server server(options);
      save_run(options, server);
    }
  }
  if (wanted("memory")) {
    Server server(options);
    idle_memory(options, server);
  }
  if (wanted("burst")) {
    Server server(options);
    burst_memory(options, server);
  }
  if (wanted("hostnames"))
    trelmora::bench::host_name_storm(options.harness, options.limits, 200, 60000);
  if (wanted("churn")) trelmora::bench::join_and_leave(options.harness, options.limits, 4000);
  if (wanted("halfsent")) {
    trelmora::bench::half_sent(options.harness, options.limits, 10,
                               std::size_t{256} * 1024 * 1024 - 1024,
                               std::size_t{160} * 1024 * 1024);
  }
  if (wanted("routed")) {
    const auto& shapes = trelmora::bench::JSON_SHAPES;
    std::vector<std::size_t> sizes = {16, 64};
    if (options.large_mib > 0) sizes = {static_cast<std::size_t>(options.large_mib)};
    for (std::size_t mib : sizes) {
      for (const auto& [kind, make] : shapes) {
        Server server(options);
        routed_peak(server, kind, make(mib * 1024 * 1024));
      }
      for (const auto& [kind, make] : {shapes[1], shapes[4]}) {
        Server server(options);
        routed_peak(server, kind, make(mib * 1024 * 1024), /*save=*/true);
      }
    }
  }
  return 0;
}
