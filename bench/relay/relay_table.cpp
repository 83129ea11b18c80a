#include "relay_table.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "frames.hpp"
#include "harness_process.hpp"
#include "json_shapes.hpp"

namespace trelmora::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string join_frame(const std::string& name) {
  return client_frame(R"({"type":"join-trelmora","data":{"hostName":")" + name + R"("}})");
}

// The kinds of host names of 256 bytes as written in the JSON text, the most a join may name:
// letters, or control characters (each written as a six-byte escape, as a relay that writes names
// again must write it too; a name of 256 of them is refused).
enum class Names { Letters, Control };

// A name of 256 bytes that starts with `start`, as written between the quotes of a JSON text.
std::string long_name(const std::string& start, Names names = Names::Letters) {
  std::string name = start + "-";
  if (names == Names::Letters) {
    name.resize(256, 'N');
  } else {
    while (name.size() + 6 <= 256) name += "\\u0001";
  }
  return name;
}

// The clients of one case and what happened to them.
struct Run {
  unsigned short port;
  const Server* server = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<int> started{0};   // hosts started
  std::atomic<int> answered{0};  // of them, those whose join the relay answered or refused
  std::atomic<int> joined{0};    // of them, those it answered
  std::mutex mutex;
  std::map<std::string, int> closed;  // by role, the clients the relay closed
  void closed_one(const std::string& role) {
    if (stopping) return;
    std::lock_guard lock(mutex);
    ++closed[role];
  }
};

// Connects and upgrades (with `origin`, if any); false when the relay refused or closed.
asio::awaitable<bool> connect_and_upgrade(tcp::socket& socket, unsigned short port,
                                          const std::string& origin = "") {
  auto [ec] = co_await socket.async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), use_tuple);
  if (ec) co_return false;
  socket.set_option(tcp::no_delay(true), ec);
  std::string request = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "\r\n";
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
  if (wec) co_return false;
  std::string answer;
  auto [rec, read] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n", use_tuple);
  // What came after the answer's head is a frame's start, which the readers here do not need.
  co_return !rec && answer.starts_with("HTTP/1.1 101");
}

// Reads and discards until the connection ends, at most `rate` bytes a second (0: as fast as it
// can); counts its end as a closing of `role` unless the run is stopping.
asio::awaitable<void> discard(std::shared_ptr<tcp::socket> socket, Run& run, std::string role,
                              std::size_t rate = 0) {
  std::vector<char> buffer(rate == 0 ? 65536 : std::max<std::size_t>(rate / 20, 1));
  asio::steady_timer pace(socket->get_executor());
  auto next = Clock::now();
  for (;;) {
    auto [ec, size] = co_await socket->async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) break;
    if (rate != 0) {
      next += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(double(size) / double(rate)));
      pace.expires_at(next);
      co_await pace.async_wait(use_tuple);
    }
  }
  run.closed_one(role);
}

// Reads the relay's answer to a join: true when it is "connected", false when the relay refused
// the join (its error frame and Close) or ended the connection.
asio::awaitable<bool> join_answered(tcp::socket& socket) {
  std::string seen;
  char buffer[4096];
  while (seen.size() < 64 * 1024) {
    auto [ec, size] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) co_return false;
    seen.append(buffer, size);
    if (seen.find("successfully") != std::string::npos) co_return true;
    if (seen.find(R"("error")") != std::string::npos) co_return false;
  }
  co_return false;
}

// A host that joins and reads (at `rate`), and sends `each` over and over when it is not empty
// (once when `once`). A host whose join is refused counts as a closing of "ROLE (join refused)".
asio::awaitable<void> host(std::shared_ptr<tcp::socket> socket, Run& run, std::string name,
                           std::string role, std::size_t rate,
                           std::shared_ptr<const std::string> each, std::string origin, bool once) {
  if (!co_await connect_and_upgrade(*socket, run.port, origin)) {
    ++run.answered;
    run.closed_one(role);
    co_return;
  }
  const std::string join = join_frame(name);
  co_await asio::async_write(*socket, asio::buffer(join), use_tuple);
  const bool joined = co_await join_answered(*socket);
  run.joined += joined ? 1 : 0;
  ++run.answered;
  if (!joined) {
    run.closed_one(role + " (join refused)");
    co_return;
  }
  if (!each) {
    co_await discard(socket, run, role, rate);
    co_return;
  }
  asio::co_spawn(socket->get_executor(), discard(socket, run, role, rate), asio::detached);
  do {
    auto [ec, size] = co_await asio::async_write(*socket, asio::buffer(*each), use_tuple);
    if (ec) break;
  } while (!once && !run.stopping);
}

// Joins under `name` with Origin "null", waits for the first frame and leaves, over and over.
asio::awaitable<void> churner(Run& run, std::string name) {
  auto ex = co_await asio::this_coro::executor;
  const std::string join = join_frame(name);
  while (!run.stopping) {
    tcp::socket socket(ex);
    if (!co_await connect_and_upgrade(socket, run.port, "null")) continue;
    co_await asio::async_write(socket, asio::buffer(join), use_tuple);
    char first[64];
    co_await socket.async_read_some(asio::buffer(first), use_tuple);
  }
}

// Two bystanders, each sending the other an action every 20 ms; the latency of each.
class Bystanders {
 public:
  explicit Bystanders(unsigned short port) : port_(port) {}

  // Joins both and waits until their host lists hold `hosts` hosts.
  void start(Run& run) {
    for (int i = 0; i < 2; ++i) {
      sockets_[i] = std::make_shared<tcp::socket>(ioc_);
      asio::co_spawn(ioc_, read_frames(i, run), asio::detached);
    }
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void wait_for_hosts(std::size_t hosts) {
    const auto deadline = Clock::now() + 300s;
    while (listed_ < hosts && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  void exchange() {
    asio::post(ioc_, [this] { asio::co_spawn(ioc_, send_actions(), asio::detached); });
  }
  // Stops sending and waits a second for the last actions.
  void finish() {
    sending_ = false;
    std::this_thread::sleep_for(1s);
  }
  void close() {
    asio::post(ioc_, [this] {
      error_code ignored;
      for (auto& socket : sockets_) socket->close(ignored);
    });
    ioc_.stop();
    thread_.join();
  }
  std::vector<double> latencies_ms;
  std::size_t sent = 0;
  std::size_t received = 0;

 private:
  static constexpr const char* NAMES[2] = {"W1", "W2"};

  asio::awaitable<void> read_frames(int i, Run& run) {
    tcp::socket& socket = *sockets_[i];
    if (!co_await connect_and_upgrade(socket, port_)) co_return;
    const std::string join = join_frame(NAMES[i]);
    co_await asio::async_write(socket, asio::buffer(join), use_tuple);
    std::string data;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      auto [ec, size] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) break;
      data.append(buffer.data(), size);
      std::size_t at = 0;
      for (;;) {  // every complete frame from the server (unmasked)
        if (data.size() - at < 2) break;
        std::uint64_t length = static_cast<unsigned char>(data[at + 1]) & 0x7f;
        std::size_t head = 2;
        if (length == 126) {
          if (data.size() - at < 4) break;
          length = (std::uint64_t(static_cast<unsigned char>(data[at + 2])) << 8) |
                   static_cast<unsigned char>(data[at + 3]);
          head = 4;
        } else if (length == 127) {
          if (data.size() - at < 10) break;
          length = 0;
          for (int b = 0; b < 8; ++b)
            length = (length << 8) | static_cast<unsigned char>(data[at + 2 + b]);
          head = 10;
        }
        if (data.size() - at < head + length) break;
        frame(std::string_view(data).substr(at + head, length));
        at += head + length;
      }
      data.erase(0, at);
    }
    run.closed_one("bystander");
  }

  void frame(std::string_view text) {
    constexpr std::string_view action = R"({"data":"B)";
    constexpr std::string_view list = R"({"data":{"hostList")";
    if (text.starts_with(action)) {
      const std::size_t seq = std::stoul(std::string(text.substr(action.size(), 12)));
      if (seq < sent_at_.size()) {
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent_at_[seq]).count());
        ++received;
      }
    } else if (text.starts_with(list)) {
      std::size_t count = 0;
      for (std::size_t at = 0; (at = text.find("\"hostName\"", at)) != std::string_view::npos; ++at)
        ++count;
      listed_ = std::max<std::size_t>(listed_, count);
    }
  }

  asio::awaitable<void> send_actions() {
    asio::steady_timer tick(ioc_);
    auto next = Clock::now();
    while (sending_) {
      for (int i = 0; i < 2; ++i) {
        const std::size_t seq = sent_at_.size();
        sent_at_.push_back(Clock::now());
        ++sent;
        auto text = std::make_shared<std::string>(
            client_frame(R"({"type":"x","to":")" + std::string(NAMES[1 - i]) + R"(","data":"B)" +
                         std::to_string(seq) + R"("})"));
        asio::async_write(*sockets_[i], asio::buffer(*text), [text](error_code, std::size_t) {});
      }
      next += 20ms;
      tick.expires_at(next);
      co_await tick.async_wait(use_tuple);
    }
  }

  unsigned short port_;
  asio::io_context ioc_;
  std::shared_ptr<tcp::socket> sockets_[2];
  std::thread thread_;
  std::atomic<std::size_t> listed_{0};
  std::atomic<bool> sending_{true};
  std::vector<Clock::time_point> sent_at_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Case {
  std::string name;
  // Joins the crowd of the case (before the attack) on `ioc`.
  std::function<void(asio::io_context& ioc, Run& run)> crowd;
  // Starts the attack on `ioc`.
  std::function<void(asio::io_context& ioc, Run& run)> attack;
  // Ends the attack (after `seconds`); may measure more, returned as a note.
  std::function<std::string(asio::io_context& ioc, Run& run, const Server& server)> end;
  // The attack's length at most, in seconds (0: the run's), for attacks that the relay ends.
  double most_seconds = 0;
};

// What one host does beside joining and reading.
struct Sends {
  std::shared_ptr<const std::string> each;  // its frames, sent over and over; none when null
  std::string origin;                       // its upgrade's Origin, if any
  bool once = false;                        // `each` sent once only
};

std::shared_ptr<tcp::socket> spawn_host(asio::io_context& ioc, Run& run, std::string name,
                                        std::string role, std::size_t rate = 0, Sends sends = {}) {
  auto socket = std::make_shared<tcp::socket>(asio::make_strand(ioc));
  ++run.started;
  asio::co_spawn(socket->get_executor(),
                 host(socket, run, std::move(name), std::move(role), rate, std::move(sends.each),
                      std::move(sends.origin), sends.once),
                 asio::detached);
  return socket;
}

std::shared_ptr<const std::string> frames(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Readers of every host-list update: `count` joined hosts with names of 256 bytes.
std::function<void(asio::io_context&, Run&)> readers(int count, Names names) {
  return [count, names](asio::io_context& ioc, Run& run) {
    for (int i = 0; i < count; ++i)
      spawn_host(ioc, run, long_name("H" + std::to_string(i), names), "host");
  };
}

std::function<void(asio::io_context&, Run&)> churners(int count, Names names) {
  return [count, names](asio::io_context& ioc, Run& run) {
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(asio::make_strand(ioc),
                     churner(run, long_name("C" + std::to_string(i), names)), asio::detached);
    }
  };
}

std::string repeated(const std::string& frame, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += frame;
  return out;
}

// 19,900 connections held open for the attack, then closed together: those that never send
// more than the start of an upgrade request, or (`upgrade`) those that upgrade and never join.
// The note is the server's resident memory before them, with them, and 2 s and 5 s after the
// server has seen them end.
Case held_connections(std::string name, bool upgrade) {
  constexpr int COUNT = 19'900;
  auto held = std::make_shared<std::vector<std::shared_ptr<tcp::socket>>>();
  auto base_kib = std::make_shared<long>(0);          // the server's resident memory before them
  auto base_descriptors = std::make_shared<long>(0);  // and its open descriptors
  return {std::move(name),
          {},
          [held, base_kib, base_descriptors, upgrade](asio::io_context& ioc, Run& run) {
            *base_kib = run.server->rss_kib();
            *base_descriptors = run.server->open_descriptors();
            for (int i = 0; i < COUNT; ++i) {
              // On a strand of its own: its close comes from another task.
              auto socket = std::make_shared<tcp::socket>(asio::make_strand(ioc));
              held->push_back(socket);
              asio::co_spawn(
                  socket->get_executor(),
                  [socket, &run, upgrade]() -> asio::awaitable<void> {
                    if (upgrade) {
                      co_await connect_and_upgrade(*socket, run.port);
                      co_return;
                    }
                    auto [ec] = co_await socket->async_connect(
                        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), run.port), use_tuple);
                    if (ec) co_return;
                    const std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\n";
                    co_await asio::async_write(*socket, asio::buffer(start), use_tuple);
                  },
                  asio::detached);
            }
          },
          [held, base_kib, base_descriptors](asio::io_context&, Run&, const Server& server) {
            const long with = server.rss_kib();
            for (auto& socket : *held) {
              asio::post(socket->get_executor(), [socket] {
                error_code ignored;
                socket->close(ignored);
              });
            }
            // The server may take the last of them, and see them end, well after they were closed:
            // the times count from when its descriptors are back to where they were.
            const auto closed = Clock::now();
            const auto deadline = closed + 120s;
            while (server.open_descriptors() > *base_descriptors + 8 && Clock::now() < deadline)
              std::this_thread::sleep_for(20ms);
            const double ending = std::chrono::duration<double>(Clock::now() - closed).count();
            std::this_thread::sleep_for(2s);
            const long after_2s = server.rss_kib();
            std::this_thread::sleep_for(3s);
            char note[240];
            std::snprintf(note, sizeof note,
                          "RSS %.0f MiB before them, %.0f MiB with them, %.0f MiB 2 s and %.0f MiB "
                          "5 s after they have ended (%.1f s after they were closed)",
                          double(*base_kib) / 1024, double(with) / 1024, double(after_2s) / 1024,
                          double(server.rss_kib()) / 1024, ending);
            return std::string(note);
          },
          3.0};
}

// The host-list cases: 1,023 hosts with names of 256 bytes of `names`, with 1 and 4 clients joining
// and leaving (Origin "null") or one client sending "save-prefs" nonstop.
void host_list_cases(std::vector<Case>& all, Names names) {
  constexpr int HOSTS = 1023;
  const std::string kind = names == Names::Letters ? "" : " of control characters";
  for (int count : {1, 4}) {
    all.push_back(
        {"1,023 hosts" + kind + ", " + std::to_string(count) + " churner" + (count > 1 ? "s" : ""),
         readers(HOSTS - count - 2, names),
         churners(count, names),
         {}});
  }
  all.push_back({"1,023 hosts" + kind + ", a save-prefs spammer",
                 readers(HOSTS - 3, names),
                 [names](asio::io_context& ioc, Run& run) {
                   spawn_host(
                       ioc, run, long_name("SPAM", names), "spammer", 0,
                       {.each = frames(repeated(client_frame(R"({"type":"save-prefs"})"), 100)),
                        .origin = "",
                        .once = false});
                 },
                 {}});
}

// One message of `message_bytes` from an Origin "null" client, its data of each JSON shape: an
// action to a host that reads it, and a "save-prefs".
void message_cases(std::vector<Case>& all, std::size_t message_bytes) {
  for (const JsonShape& shape : JSON_SHAPES) {
    for (bool save : {false, true}) {
      // The frame is made before the bystanders start, and sent once; 100 bytes are left for
      // the envelope and what a shape may take past the size it is asked for.
      auto frame = std::make_shared<std::shared_ptr<const std::string>>();
      all.push_back(
          {std::string(save ? "a save-prefs" : "an action") + " of " +
               std::to_string(message_bytes >> 20) + " MiB of " + shape.name + ", Origin null",
           [frame, save, make = shape.make, message_bytes](asio::io_context& ioc, Run& run) {
             if (!save) spawn_host(ioc, run, "SINK", "receiver");
             const std::string head =
                 save ? R"({"type":"save-prefs","data":)" : R"({"type":"x","to":"SINK","data":)";
             std::string text = head + make(message_bytes - head.size() - 100) + "}";
             *frame = frames(client_frame(text));
           },
           [frame](asio::io_context& ioc, Run& run) {
             spawn_host(ioc, run, "SENDER", "sender", 0,
                        {.each = std::move(*frame), .origin = "null", .once = true});
           },
           {}});
    }
  }
}

std::vector<Case> cases(std::size_t message_bytes) {
  std::vector<Case> all;
  host_list_cases(all, Names::Letters);
  host_list_cases(all, Names::Control);
  for (std::size_t rate : {20'000, 50'000, 1'000'000}) {
    all.push_back({"a reader at " + std::to_string(rate / 1000) + " KB/s, a flooder of 1 MiB",
                   [rate](asio::io_context& ioc, Run& run) {
                     spawn_host(ioc, run, "READER", "reader", rate);
                   },
                   [](asio::io_context& ioc, Run& run) {
                     spawn_host(
                         ioc, run, "FLOOD", "flooder", 0,
                         {.each = frames(client_frame(R"({"type":"x","to":"READER","data":")" +
                                                      std::string(1 << 20, 'z') + R"("})")),
                          .origin = "",
                          .once = false});
                   },
                   {}});
  }
  message_cases(all, message_bytes);
  all.push_back(held_connections("19,900 connections that never upgrade", false));
  all.push_back(held_connections("19,900 connections that upgrade and never join", true));
  all.push_back({"8 connections that never join, sending actions",
                 {},
                 [](asio::io_context& ioc, Run& run) {
                   const std::string actions =
                       repeated(client_frame(R"({"type":"x","to":"ALL","data":1})"), 100);
                   for (int i = 0; i < 8; ++i) {
                     auto socket = std::make_shared<tcp::socket>(asio::make_strand(ioc));
                     asio::co_spawn(
                         socket->get_executor(),
                         [socket, &run, actions]() -> asio::awaitable<void> {
                           if (!co_await connect_and_upgrade(*socket, run.port)) co_return;
                           asio::co_spawn(socket->get_executor(),
                                          discard(socket, run, "never joined"), asio::detached);
                           while (!run.stopping) {
                             auto [ec, size] = co_await asio::async_write(
                                 *socket, asio::buffer(actions), use_tuple);
                             if (ec) break;
                           }
                         },
                         asio::detached);
                   }
                 },
                 {},
                 5.0});
  return all;
}

void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

namespace {

// The server's peak resident memory and CPU time, read every 50 ms on a thread of its own while
// it runs: what a server that ends in the middle of a case took until then. A server whose
// resident memory passes `kill_above_kib` (0: no bound) is killed, as the kernel would kill it on
// a machine with that much memory, before it takes the memory of this one.
class Watch {
 public:
  Watch(const Server& server, long kill_above_kib)
      : server_(server), kill_above_kib_(kill_above_kib) {
    thread_ = std::thread([this] {
      while (!done_) {
        read();
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Watch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    read();
  }
  long peak_kib() const { return peak_kib_; }
  bool killed() const { return killed_; }
  double cpu_seconds() const { return cpu_seconds_; }

 private:
  void read() {
    if (kill_above_kib_ != 0 && !killed_ && server_.rss_kib() > kill_above_kib_) {
      kill(server_.pid, SIGKILL);
      killed_ = true;
    }
    peak_kib_ = std::max(peak_kib_.load(), server_.peak_rss_kib());
    cpu_seconds_ = std::max(cpu_seconds_.load(), server_.cpu_seconds());
  }
  const Server& server_;
  const long kill_above_kib_;
  std::atomic<bool> killed_{false};
  std::atomic<bool> done_{false};
  std::atomic<long> peak_kib_{0};
  std::atomic<double> cpu_seconds_{0};
  std::thread thread_;
};

// The largest message a client may send: the harness's limit as given, or the relay's default.
std::size_t message_limit(const std::vector<std::string>& limits) {
  std::size_t bytes = std::size_t{256} * 1024 * 1024;
  for (const std::string& limit : limits) {
    constexpr std::string_view name = "message_bytes=";
    if (limit.starts_with(name)) bytes = std::stoull(limit.substr(name.size()));
  }
  return bytes;
}

// The machine the table was measured on: its processor, its cores and its load when it starts.
std::string machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::ifstream loadavg("/proc/loadavg");
  std::string load1, load5;
  loadavg >> load1 >> load5;
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " threads, " +
         std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) >> 30) +
         " GiB; load average " + load1 + " (1 min), " + load5 + " (5 min) at the start";
}

// One row: case `c` against one build of the harness.
void run_case(const Case& c, const Build& build, const TableOptions& options) {
  Server server(build.harness, "", /*count_output=*/true, options.limits);
  Watch watch(server, long(options.memory_cap_bytes >> 10));
  Run run;
  run.port = server.port;
  run.server = &server;
  // The server listens once a connection is taken.
  for (int attempt = 0; attempt < 500; ++attempt) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port), ec);
    if (!ec) break;
    std::this_thread::sleep_for(20ms);
  }
  asio::io_context crowd;
  auto work = asio::make_work_guard(crowd);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&crowd] { crowd.run(); });
  Bystanders bystanders(server.port);
  bystanders.start(run);
  if (c.crowd) c.crowd(crowd, run);
  // Every host of the crowd answered (or refused), and the bystanders' list holds those joined.
  const auto deadline = Clock::now() + 300s;
  while (run.answered < run.started && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  bystanders.wait_for_hosts(std::size_t(run.joined) + 2);
  const double cpu_before = watch.cpu_seconds();
  const long output_before = server.output_bytes;
  const auto started = Clock::now();
  bystanders.exchange();
  if (c.attack) c.attack(crowd, run);
  std::this_thread::sleep_for(std::chrono::duration<double>(
      c.most_seconds > 0 ? std::min(c.most_seconds, options.seconds) : options.seconds));
  std::string note = c.end ? c.end(crowd, run, server) : "";
  bystanders.finish();
  run.stopping = true;
  bystanders.close();
  const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
  watch.stop();
  const double cpu = watch.cpu_seconds() - cpu_before;
  const double output = double(server.output_bytes - output_before) / 1e6;
  crowd.stop();
  for (auto& thread : threads) thread.join();
  std::string closed;
  if (watch.killed()) {
    closed = "THE RELAY WAS KILLED past " + std::to_string(options.memory_cap_bytes >> 20) +
             " MiB resident";
  } else if (server.ended()) {
    closed = "THE RELAY ENDED (" + server.end_text() + ")";
  }
  for (const auto& [role, count] : run.closed) {
    closed += (closed.empty() ? "" : ", ") + role + " " + std::to_string(count);
  }
  const auto& latencies = bystanders.latencies_ms;
  std::printf(
      "| %s | %s | %.1f | %.1f | %.1f | %zu of %zu | %.0f | %.1f | %s | %.2f (%.2f/min) | %s |\n",
      c.name.c_str(), build.label.c_str(), percentile(latencies, 0.5), percentile(latencies, 0.99),
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()),
      bystanders.sent - bystanders.received, bystanders.sent, double(watch.peak_kib()) / 1024, cpu,
      closed.empty() ? "none" : closed.c_str(), output, output / minutes, note.c_str());
  std::fflush(stdout);
}

}  // namespace

void bystander_table(const std::vector<Build>& builds, const TableOptions& options) {
  raise_descriptor_limit();
  std::printf("Machine: %s\n\n", machine().c_str());
  std::printf(
      "| case | build | bystander p50 ms | p99 ms | max ms | actions lost | peak RSS MiB | CPU s | "
      "closed | stdout MB (per minute) | note |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  const std::size_t message_bytes =
      options.message_bytes != 0 ? options.message_bytes : message_limit(options.limits);
  for (const Case& c : cases(message_bytes)) {
    if (!options.only.empty() && c.name.find(options.only) == std::string::npos) continue;
    for (const Build& build : builds) run_case(c, build, options);
  }
}

}  // namespace trelmora::bench
