// Test support: a real relay server on a free port with its own folders, and a WebSocket client.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "common/temp_home.hpp"
#include "relay/listener.hpp"

namespace trelmora::relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The preferences object as every frame carries it for the default record.
inline const std::string DEFAULT_PREFS_VALUE =
    R"({"ae_addHiddenFillStroke":true,"ae_appSwitch":true,"ae_collapseTransformPrecomps":false,)"
    R"("ae_relativeExport":true,"ae_relativePath":"./Trelmora","ae_scaleToCompWidth":false,)"
    R"("ae_useZelvikSwatches":false,"ai_detectParametricShapes":true,"ai_perCharacterStyle":true,)"
    R"("app_autoInstallCep":true,"app_autoInstallFigma":true,"app_latestVersion":"",)"
    R"("app_launchInBg":false,"buttonHide":[],"figma_precompFrames":false,"hyperButton":"MERGE",)"
    R"("imageExport_scale":2.0,"ps_losslessColors":false})";

inline unsigned short free_port() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// Limits for tests: the product's, with the waits that tests meet shortened, so that reaching them
// takes no seconds.
inline RelayLimits test_limits() {
  RelayLimits limits;
  limits.join_timeout = 600ms;
  limits.handshake_timeout = 1000ms;
  limits.unread_after = 200ms;
  limits.memory_return_pause = 50ms;
  return limits;
}

// The relay's real start operation on a pool of threads.
class RelayServer {
 public:
  explicit RelayServer(unsigned short port, RelayLimits limits = test_limits())
      : port_(port), limits_(limits), work_(ioc_.get_executor()) {
    start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // The runtime is stopped but never destroyed, as in the program, where the relay's tasks end
  // with the process: destroying an io_context tears suspended coroutines down in no particular
  // order, and a lock guard released then could reach a waiter that is already gone.
  ~RelayServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  void start() { asio::co_spawn(ioc_, start_relay_server(port_, limits_), asio::detached); }
  unsigned short port() const { return port_; }
  const RelayLimits& limits() const { return limits_; }

 private:
  unsigned short port_;
  RelayLimits limits_;
  asio::io_context& ioc_ = *new asio::io_context;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// A WebSocket client whose every operation is bounded, so a missing frame fails instead of hanging.
class Client {
 public:
  // `origin`: the Origin header of the upgrade request, none when empty.
  explicit Client(unsigned short port, std::string origin = "") : ws_(ioc_) {
    if (!origin.empty()) {
      ws_.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set("Origin", origin); }));
    }
    connect(port);
  }

  void send(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    auto ec = run([&](auto done) { ws_.async_write(asio::buffer(text), done); }, 5s);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The next message, or an empty optional after a close, an error or 8 seconds of silence.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 8000ms) {
    buffer_.consume(buffer_.size());
    last_error_ = run([&](auto done) { ws_.async_read(buffer_, done); }, timeout);
    if (last_error_) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }

  // Reads until the server's Close frame; true when it came without status code.
  bool closed_without_code() {
    auto message = next();
    EXPECT_FALSE(message.has_value()) << "unexpected frame " << *message;
    EXPECT_EQ(last_error_, websocket::error::closed) << last_error_.message();
    return last_error_ == websocket::error::closed &&
           ws_.reason().code == websocket::close_code::none;
  }

  std::string join(const std::string& name) {
    send(R"({"type":"join-trelmora","data":{"hostName":")" + name + R"("}})");
    auto connected = next();
    EXPECT_TRUE(connected.has_value());
    auto value = nlohmann::json::parse(connected.value_or("{}"));
    return value["data"].value("id", "");
  }

  bool ping_answered() {
    bool pong = false;
    ws_.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });
    auto ec = run([&](auto done) { ws_.async_ping({}, done); }, 5s);
    EXPECT_FALSE(ec);
    return !ec && (pong || next_after_pong(pong));
  }

  void close() {
    run([&](auto done) { ws_.async_close(websocket::close_code::normal, done); }, 5s);
  }

  beast::error_code last_error() const { return last_error_; }
  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

 private:
  // A pong is only noticed while a read runs: send something that gets an answer and read it.
  bool next_after_pong(bool& pong) {
    send(R"({"type":"probe-ping","to":"ALL"})");
    next();
    return pong;
  }

  template <class Start>
  beast::error_code run(Start start, std::chrono::milliseconds timeout) {
    beast::error_code result = asio::error::would_block;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws_).socket().close();
      ioc_.restart();
      ioc_.run();
      return asio::error::timed_out;
    }
    return result;
  }

  void connect(unsigned short port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::error_code ec;
    for (int attempt = 0; attempt < 200; ++attempt) {
      ec = run([&](auto done) { beast::get_lowest_layer(ws_).async_connect(endpoint, done); }, 2s);
      if (!ec) break;
      beast::get_lowest_layer(ws_).close();
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(ec) << "cannot connect: " << ec.message();
    ec = run([&](auto done) { ws_.async_handshake("localhost", "/", done); }, 5s);
    ASSERT_FALSE(ec) << "handshake: " << ec.message();
  }

  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  beast::error_code last_error_;
};

inline std::string hosts_update(const std::vector<std::pair<std::string, std::string>>& hosts,
                                const std::string& prefs = DEFAULT_PREFS_VALUE) {
  std::string list;
  for (const auto& [name, id] : hosts) {
    if (!list.empty()) list += ",";
    list += R"({"hostName":")" + name + R"(","id":")" + id + R"("})";
  }
  return R"({"data":{"hostList":[)" + list + R"(],"prefs":)" + prefs +
         R"(,"version":"1.0.0"},"type":"hosts-update"})";
}

inline std::string connected(const std::string& name, const std::string& id, bool rejoined) {
  return R"({"data":{"hostId":")" + name + R"(","id":")" + id +
         (rejoined ? R"(","message":"successfully re-joined trelmora"},"type":"connected"})"
                   : R"(","message":"successfully joined trelmora"},"type":"connected"})");
}

}  // namespace trelmora::relay::testing
