/*
 * Measures what greedy clients cost the relay by driving a child harness with blocking raw
 * sockets. Each measurement starts a server, lets it settle, takes its starting figures, applies
 * the load, settles again and prints the difference or both readings. The clients live in a
 * vector, because destroying one closes its connection and the relay would then be measured
 * without it.
 */
#include "relay_attacks.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frames.hpp"
#include "harness_process.hpp"

namespace trelmora::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lifts the soft limit to the hard one. Call it before the Server is made: the child inherits the
// limit, and both processes hold a descriptor for each connection.
void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A blocking client socket that has made its WebSocket upgrade by hand. One that reads nothing has
// a receive buffer of 4 KiB, so that what the relay sends it soon stays in the relay.
class RawClient {
 public:
  // Retries on a new socket every 20 ms, for about 10 s, because the harness may not be listening
  // yet; after that the whole benchmark exits.
  RawClient(unsigned short port, bool reads_nothing) {
    for (int attempt = 0;; ++attempt) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      if (reads_nothing) {
        int size = 4096;
        // Set before connect, because the TCP handshake already announces the receive window.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      }
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      close(fd_);
      if (attempt > 500) {
        std::perror("connect");
        std::exit(1);
      }
      std::this_thread::sleep_for(20ms);
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    send_bytes(request);
    // The answer is read byte by byte up to the blank line, so that no frame behind it is
    // swallowed and nothing is sent before the upgrade is answered.
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) answer += c;
  }
  ~RawClient() { close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice. The vectors hold clients
  // by unique_ptr for that reason.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send_text(std::string_view text) {
    return send_bytes(client_frame_head(text.size())) && send_bytes(text);
  }
  // A send may take only part of the bytes, so the rest is sent again until none is left. It
  // blocks while the relay does not read. With MSG_NOSIGNAL a closed connection gives false
  // instead of a SIGPIPE that would end the benchmark.
  bool send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The relay has closed the connection: what it sent is read until the end shows.
  bool peer_closed() const {
    // Each of the 20 rounds reads up to 64 KiB or waits 50 ms, so a silent open connection takes
    // about 1 s to be reported as open. A reset counts as closed too; only "nothing to read yet"
    // does not.
    std::vector<char> buffer(1 << 16);
    for (int round = 0; round < 20; ++round) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n < 0) std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void join(const std::string& name) {
    // The name goes into the JSON unescaped, so it must hold no quotes, backslashes or control
    // characters.
    send_text(R"({"type":"join-trelmora","data":{"hostName":")" + name + R"("}})");
  }

 private:
  int fd_ = -1;
};

// Waits until the server's CPU time stands still: less than 5 ms in half a second.
void settle(const Server& server) {
  // CPU time comes in clock ticks. At the usual 100 a second, one tick is 0.01 s, so less than
  // 0.005 s means that no tick passed. The call takes at least half a second.
  for (double cpu = server.cpu_seconds();;) {
    std::this_thread::sleep_for(500ms);
    const double now = server.cpu_seconds();
    if (now - cpu < 0.005) return;
    cpu = now;
  }
}

double mib(long kib) {
  return double(kib) / 1024;
}

}  // namespace

void host_name_storm(const std::string& harness, const std::vector<std::string>& limits, int hosts,
                     std::size_t name_bytes) {
  raise_descriptor_limit();
  Server server(harness, "", /*count_output=*/true, limits);
  { RawClient first(server.port, false); }  // the server listens
  // Keeps the cost of starting up and of the first client out of the figures taken next.
  settle(server);
  const double cpu_before = server.cpu_seconds();
  const long output_before = server.output_bytes;
  const auto started = Clock::now();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < hosts; ++i) {
    std::string name = std::to_string(i) + "-";
    // Pads or cuts the name to the exact length: host 7 with 5 bytes is "7-NNN". The number in
    // front keeps names distinct as long as it fits.
    name.resize(name_bytes, 'N');
    clients.push_back(std::make_unique<RawClient>(server.port, true));
    clients.back()->join(name);
  }
  // The time printed below includes this wait, so it is at least half a second even for a relay
  // that is idle at once.
  settle(server);
  std::printf(
      "host-name storm: %d hosts joining with names of %zu bytes: server CPU %.2f s, %.2f MB "
      "written to standard output, quiet %.1f s after the first join\n",
      hosts, name_bytes, server.cpu_seconds() - cpu_before,
      double(server.output_bytes - output_before) / 1e6,
      std::chrono::duration<double>(Clock::now() - started).count());
}

void join_and_leave(const std::string& harness, const std::vector<std::string>& limits, int hosts) {
  raise_descriptor_limit();
  Server server(harness, "", false, limits);
  { RawClient first(server.port, false); }
  settle(server);
  const long before = server.rss_kib();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < hosts; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port, true));
    clients.back()->join("CHURN-" + std::to_string(i));
  }
  settle(server);
  const long joined = server.rss_kib();
  // Closes every socket without a WebSocket close frame, so the relay sees the connections simply
  // end.
  clients.clear();
  settle(server);
  std::this_thread::sleep_for(10s);
  std::printf(
      "join and leave: %d hosts that read nothing: server RSS %.1f MiB before, %.1f MiB once "
      "joined (peak %.1f MiB), %.1f MiB 10 s after they left\n",
      hosts, mib(before), mib(joined), mib(server.peak_rss_kib()), mib(server.rss_kib()));
}

void half_sent(const std::string& harness, const std::vector<std::string>& limits, int clients,
               std::size_t announced, std::size_t sent) {
  Server server(harness, "", false, limits);
  std::vector<std::unique_ptr<RawClient>> senders;
  for (int i = 0; i < clients; ++i) {
    senders.push_back(std::make_unique<RawClient>(server.port, true));
    senders.back()->join("HALF-" + std::to_string(i));
  }
  settle(server);
  const long before = server.rss_kib();
  // These 34 bytes open a string that is never closed and count towards both `announced` and
  // `sent`. Keep `sent` below `announced`, or the frame would be complete.
  const std::string start = R"({"type":"x","to":"nobody","data":")";
  const std::string chunk(1 << 20, 'x');
  for (auto& sender : senders) {
    bool open = sender->send_bytes(client_frame_head(announced)) && sender->send_bytes(start);
    // With `sent` at 2,000,000, the 34 bytes are followed by one chunk of 1,048,576 and a last
    // piece of 951,390. The loop ends early once a send fails, which happens when the relay has
    // dropped the client.
    for (std::size_t done = start.size(); open && done < sent; done += chunk.size()) {
      open = sender->send_bytes(
          std::string_view(chunk).substr(0, std::min(chunk.size(), sent - done)));
    }
  }
  settle(server);
  std::this_thread::sleep_for(1s);  // the connections let go have ended
  int let_go = 0;
  // The senders must still be open on this side here, as each is asked whether the relay closed
  // its end.
  for (const auto& sender : senders) let_go += sender->peer_closed() ? 1 : 0;
  std::printf(
      "half-sent: %d clients each sending %.0f MiB of a %.0f MiB message: server RSS %.1f MiB "
      "before, %.1f MiB after (peak %.1f MiB); %d of them let go\n",
      clients, double(sent) / (1 << 20), double(announced) / (1 << 20), mib(before),
      mib(server.rss_kib()), mib(server.peak_rss_kib()), let_go);
}

}  // namespace trelmora::bench
