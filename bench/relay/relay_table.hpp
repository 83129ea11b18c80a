// What clients that cost the relay the most do to two bystander hosts exchanging an action every
// 20 ms: one row per case and build of the relay, with the bystanders' latency (p50, p99, max,
// actions lost), the relay's peak resident memory and CPU time, which clients it closed (and
// whether it ended itself), and the bytes it wrote to standard output. The cases: 1,023 joined
// hosts with names of 256 bytes, of letters and of control characters, that read, with 1 and 4
// clients joining and leaving (Origin "null") or one client sending "save-prefs" nonstop; a reader
// at 20 KB/s, 50 KB/s and 1 MB/s that another floods with actions of 1 MiB; one message of the
// largest size a client may send from Origin "null", as an action and as a "save-prefs", its data
// of each shape of json_shapes.hpp; 20,000 connections that never finish their upgrade; 8
// connections that never join and send other messages nonstop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trelmora::bench {

// One build of the relay harness the cases run against, with its label in the table.
struct Build {
  std::string label;
  std::string harness;
};

struct TableOptions {
  // The relay's limits that differ from its defaults, as "NAME=VALUE" (relay-harness --limit).
  std::vector<std::string> limits;
  std::string only;     // the cases whose name holds it; empty for all
  double seconds = 10;  // each case's attack runs this long
  // A harness whose resident memory passes this (0: no bound) is killed, as on a machine with
  // that much memory: a build whose memory runs away does not take this machine's.
  std::size_t memory_cap_bytes = std::size_t{4} << 30;
  // The size of the one large message of the message cases (0: the largest a client may send).
  std::size_t message_bytes = 0;
};

// Each case against each build in turn, one row each, printed as a Markdown table.
void bystander_table(const std::vector<Build>& builds, const TableOptions& options);

}  // namespace trelmora::bench
