// The one registry of everything the page calls: the services' operations
// ("plugin:<service>|<operation>") and the program's own commands (plain names such as
// "get_prefs").
//
// Each is declared once, by its own folder: its key, where it runs and its handler. The bridge
// dispatches every admitted call by one lookup here, hands it to its handler on the thread the
// declaration names, and reads its arguments with the one reader below; every call is answered
// with one `Response`. Whether the access grant gates a call is decided before, by admission, from
// the key's form alone: a key without the "plugin:" prefix is the program's own and is not gated
// (access/admission.hpp), so only the program's own commands may be declared without it.
//
// Threads: the registry is filled on the main thread before the event loop runs and only read
// afterwards, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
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

// The answer of one call: a payload, or the error text, which the page receives as a JSON string.
using Response = Result<Payload>;
// Answers the call exactly once; callable from any thread.
using Responder = std::function<void(Response)>;

// One admitted call of an operation.
struct Call {
  std::string key;                 // "plugin:fs|exists"
  nlohmann::json args;             // the argument object (an object, possibly empty)
  Bytes body;                      // raw bytes the page sent with the call, or empty
  access::Admission admission;     // the grant records that let the call through (for scopes)
  std::string window_label;        // the calling window ("main")
  seam::Window* window = nullptr;  // the calling window, main thread only
  // The bytes came in place of an argument object (see Operation::bytes_instead_of_args): no
  // argument can be read from this call. Set by `run`.
  bool args_are_bytes = false;
};

struct Operation {
  enum class Runs {
    MainThread,  // the handler runs on the main thread before the bridge returns
    Runtime,     // the handler runs as a task on the asynchronous runtime
  };
  std::string key;
  Runs runs = Runs::MainThread;
  std::function<void(Call, Responder)> handler;
  // Raw bytes of a call come beside its argument object (a file's contents), or, for the
  // program's own commands, in place of it: a call that carries bytes then has no argument to
  // read, and each argument is rejected as a bytes payload.
  bool bytes_instead_of_args = false;
};

class Registry {
 public:
  // Declares an operation. A key declared twice is a fault of the program: throws
  // std::logic_error.
  void add(Operation operation);
  // The operation with exactly this key (byte for byte), or nullptr.
  const Operation* find(std::string_view key) const;
  // The same, or "Command {key} not found" with the key as given: the answer to a call of a key
  // that names nothing.
  Result<const Operation*> lookup(std::string_view key) const;
  // Every declared key, in byte order.
  std::vector<std::string> keys() const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

// "plugin:" + service + "|" + operation.
std::string operation_key(std::string_view service, std::string_view operation);

// Hands the call to the operation's handler where its declaration says: at once on the calling
// thread (the main thread), or as one task posted to `runtime`, the asynchronous runtime; the
// operation must outlive that task (the program's registry lives as long as the process). Marks a
// call whose bytes came in place of its arguments (`Call::args_are_bytes`).
void run(const Operation& operation, Call call, Responder respond,
         const boost::asio::any_io_executor& runtime);

// The one reader of a call's arguments, by key. Each failure is the text the page receives, the
// rejection "invalid args `{key}` for command `{name}`: {reason}", where {name} is the part of
// the call's key after "|" (the whole key of a program command) and the reason is one of
//   "command {name} expected a value for key {key} but the IPC call used a bytes payload"
//       (a call whose bytes came in place of its arguments),
//   "command {name} missing required key {key}" (also when the arguments are not an object),
//   "invalid type: {found}, expected {what}" (json::invalid_type_text).

// How a text argument names its type in a rejection: "a string", or "a borrowed string" as the
// program's own commands name theirs.
enum class Text { String, BorrowedString };

// The value under `key`, whatever its kind.
Result<nlohmann::json> value_arg(const Call& call, std::string_view key);
Result<std::string> text_arg(const Call& call, std::string_view key, Text text = Text::String);
Result<bool> bool_arg(const Call& call, std::string_view key, bool fallback);
// A boolean that must be present.
Result<bool> bool_arg(const Call& call, std::string_view key);
Result<std::int64_t> integer_arg(const Call& call, std::string_view key);
// An array of strings ("invalid type: ..., expected a sequence of strings" otherwise).
Result<std::vector<std::string>> text_list_arg(const Call& call, std::string_view key);
// A text string argument that is absent or null gives nothing.
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key);
// The rejection of an argument with another reason: "invalid args `{key}` for command `{name}`:
// {reason}".
std::string invalid_arg(const Call& call, std::string_view key, std::string_view reason);

}  // namespace trelmora::operations
