// The relay server: a WebSocket endpoint on 127.0.0.1 through which the host plug-ins and the page
// register by host name, learn who is connected, route actions and save the preferences.
//
// The caller runs `start_relay_server` as a detached task on a multi-threaded io_context:
//   co_spawn(executor, start_relay_server(), detached);
// Every start has its own, new list of clients. When the port is taken, the task writes
// "Failed to bind: ..." to standard error and ends; a server that already listens keeps serving.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace trelmora::server {

inline constexpr unsigned short RELAY_PORT = 61803;

boost::asio::awaitable<void> start_relay_server(unsigned short port = RELAY_PORT);

}  // namespace trelmora::server
