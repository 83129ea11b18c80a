// The connections of one server that have not joined yet, oldest first. When the server runs out
// of descriptors it closes the oldest of them, so that a host can still connect and join while
// connections that never join hold the descriptors.
//
// Threads: any; the close action runs where the taker runs it (the relay runs it on the
// connection's strand).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace trelmora::relay {

class WaitingRoom : public std::enable_shared_from_this<WaitingRoom> {
 public:
  struct Guest {
    std::string peer_text;                  // the client's address and port, as lines show them
    boost::asio::any_io_executor executor;  // where `close` must run
    std::function<void()> close;            // lets the connection's socket go
  };

  // A connection's place in the room: it leaves when the ticket is released or destroyed.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::weak_ptr<WaitingRoom> room, std::uint64_t number)
        : room_(std::move(room)), number_(number) {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }
    void release();

   private:
    std::weak_ptr<WaitingRoom> room_;
    std::uint64_t number_ = 0;
  };

  Ticket enter(Guest guest);
  // The guest that entered first and is still there, taken out of the room.
  std::optional<Guest> take_oldest();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, Guest> guests_;
  std::uint64_t next_ = 0;
};

}  // namespace trelmora::relay
