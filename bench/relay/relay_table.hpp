// What clients that cost the relay the most do to two bystander hosts exchanging an action every
// 20 ms: one row per case, with the bystanders' latency (p50, p99, max, actions lost), the relay's
// peak resident memory and CPU time, which clients it closed, and the bytes it wrote to standard
// output. The cases: 1,023 joined hosts with names of 256 bytes that read, with 1 and 4 clients
// joining and leaving (Origin "null") or one client sending "save-prefs" nonstop; a reader at 20
// KB/s, 50 KB/s and 1 MB/s that another floods with actions of 1 MiB; 20,000 connections that
// never finish their upgrade; 8 connections that never join and send other messages nonstop.
#pragma once

#include <string>
#include <vector>

namespace trelmora::bench {

// `limits`: the relay's limits that differ from its defaults, as "NAME=VALUE" (relay-harness
// --limit). `only`: the name of one case, empty for all. Each case runs for `seconds`.
void bystander_table(const std::string& harness, const std::vector<std::string>& limits,
                     const std::string& only, double seconds);

}  // namespace trelmora::bench
