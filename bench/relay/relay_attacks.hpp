// What clients that take more than their share cost the relay, measured with raw sockets against
// the relay harness. Each prints one line of figures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trelmora::bench {

// `hosts` hosts join one after the other with names of `name_bytes` bytes and read nothing: the
// server's CPU time until it is quiet again, and the bytes it wrote to standard output.
// `limits`: the relay's limits that differ from its defaults, as "NAME=VALUE" (relay-harness
// --limit).
void host_name_storm(const std::string& harness, const std::vector<std::string>& limits, int hosts,
                     std::size_t name_bytes);

// `hosts` hosts that read nothing join, then all leave: the server's resident memory once they
// have joined (and its peak), and 10 s after the last has left.
void join_and_leave(const std::string& harness, const std::vector<std::string>& limits, int hosts);

// `clients` joined clients each announce a text frame of `announced` bytes, send `sent` bytes of
// it and stop: the server's resident memory then (and its peak), and how many it let go.
void half_sent(const std::string& harness, const std::vector<std::string>& limits, int clients,
               std::size_t announced, std::size_t sent);

}  // namespace trelmora::bench
