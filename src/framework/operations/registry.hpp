// The one registry of the page-callable service operations ("plugin:<service>|<operation>").
//
// Each operation is declared once, by its service's own folder: its key, where it runs and its
// handler. The bridge dispatches by looking the key up here, and the access check's question "does
// this operation exist" asks the same registry, so the grant and the code cannot drift apart.
//
// Threads: the registry is filled on the main thread before the event loop runs and only read
// afterwards, from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/access/admission.hpp"

namespace trelmora::seam {
class Window;
}

namespace trelmora::operations {

using Bytes = std::vector<std::uint8_t>;

// A successful answer: JSON text ("null", a string, an object...) or raw bytes. Raw bytes reach the
// page as a Uint8Array.
struct Payload {
  std::string json = "null";
  Bytes bytes;
  bool is_bytes = false;

  static Payload of_json(std::string text) { return {std::move(text), {}, false}; }
  static Payload of_bytes(Bytes data) { return {"null", std::move(data), true}; }
};

// The answer of one call: a payload, or the error value (a JSON string for every error of ours).
using Response = std::expected<Payload, nlohmann::json>;
// Answers the call exactly once; callable from any thread.
using Responder = std::function<void(Response)>;

// One admitted call of an operation.
struct Call {
  std::string key;                 // "plugin:fs|exists"
  nlohmann::json args;             // the argument object (an object, possibly empty)
  Bytes body;                      // raw bytes the page sent beside the arguments, or empty
  access::Admission admission;     // the grant records that let the call through (for scopes)
  std::string window_label;        // the calling window ("main")
  seam::Window* window = nullptr;  // the calling window, main thread only
};

struct Operation {
  enum class Runs {
    MainThread,  // the handler runs on the main thread before the bridge returns
    Runtime,     // the handler runs as a task on the asynchronous runtime
  };
  std::string key;
  Runs runs = Runs::MainThread;
  std::function<void(Call, Responder)> handler;
};

class Registry {
 public:
  // Declares an operation. A key declared twice is a fault of the program: throws
  // std::logic_error.
  void add(Operation operation);
  // The operation with exactly this key, or nullptr.
  const Operation* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Every declared key, in byte order.
  std::vector<std::string> keys() const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

// "plugin:" + service + "|" + operation.
std::string operation_key(std::string_view service, std::string_view operation);

// Argument helpers shared by the services. Each failure is the text the page receives:
// "missing required key {}" or "invalid type: {}, expected {}" under the call's key, formatted as
// "invalid args `{key}` for command `{operation}`: {reason}".
std::expected<std::string, std::string> text_arg(const Call& call, std::string_view key);
std::expected<bool, std::string> bool_arg(const Call& call, std::string_view key, bool fallback);
// A boolean that must be present.
std::expected<bool, std::string> bool_arg(const Call& call, std::string_view key);
std::expected<std::int64_t, std::string> integer_arg(const Call& call, std::string_view key);
// An array of strings ("invalid type: ..., expected a sequence of strings" otherwise).
std::expected<std::vector<std::string>, std::string> text_list_arg(const Call& call,
                                                                   std::string_view key);
// A text string argument that is absent or null gives nothing.
std::expected<std::optional<std::string>, std::string> optional_text_arg(const Call& call,
                                                                         std::string_view key);
// The rejection text of an argument with another reason: "invalid args `{key}` for command
// `{operation}`: {reason}".
std::string invalid_arg(const Call& call, std::string_view key, std::string_view reason);

}  // namespace trelmora::operations
