// The relay server: a WebSocket endpoint on 127.0.0.1 through which the host plug-ins and the page
// register by host name, learn who is connected, route actions and save the preferences.
//
// The caller runs `start_relay_server` as a detached task:
//   co_spawn(executor, start_relay_server(port, limits, large_messages), detached);
// Every connection then runs on one strand of `executor`; best on an io_context run by one thread
// of its own, where a frame passes from its sender to its receivers without a hand-off between
// threads. A message larger than the limits' `large_message_bytes` is read into its frame on
// `large_messages` (the server's own executor when none is given), where also the text of a long
// message grows while it is read, so that on a thread of its own the small messages of the other
// connections do not wait for it; its connection reads its next message only when it is done, so
// each connection's messages stay in order. Messages larger than `serial_message_bytes` take their
// turns there one at a time, so that they hold at most one thread of `large_messages` together.
// Connections are taken (accepted) on `large_messages` as well, so that what the system's reactor
// keeps of every socket for the life of the server is not allocated among the connections' own
// memory on the relay's thread: what a connection took goes back once it has ended.
// Every start has its own, new list of clients. When the port is taken, the task writes
// "Failed to bind: ..." to standard error and ends; a server that already listens keeps serving.
// Then `bind_failed`, when given, is called on the server's executor with the error text, unless
// a server started in this process listens on the port (a second start, as after a reload of the
// page, finds the relay it wants: no failure).
// When descriptors run short, the oldest connection that has not joined is closed (with the line
// "Closing the connection from {peer}: descriptors are short and it has not joined") and the accept
// tried again at once, so that a host can join while connections that never join hold the
// descriptors. Otherwise, a failed accept that can pass (no descriptors or memory left, a
// connection aborted before it was taken) writes one line on standard error and is retried after
// the limits' `accept_retry_pause`; the line is written again only after an accept succeeded in
// between. Any other accept failure ends the server with the line "WebSocket server stopped: {}".
#pragma once

#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "relay/limits.hpp"

namespace trelmora::relay {

inline constexpr unsigned short RELAY_PORT = 61803;

// Called with the operating system's text when the server cannot listen on its port.
using BindFailed = std::function<void(const std::string& error)>;

boost::asio::awaitable<void> start_relay_server(unsigned short port = RELAY_PORT,
                                                RelayLimits limits = {},
                                                boost::asio::any_io_executor large_messages = {},
                                                BindFailed bind_failed = {});

}  // namespace trelmora::relay
