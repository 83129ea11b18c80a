/*
 * Runs the installer agent once for an action and turns its exit code and output into a text or an
 * error. call_upia finds the resource folder, builds the package path, checks the agent, the
 * path's encoding and the action in that order, and then awaits the agent run. Each failed check
 * ends the call at once, so the agent starts only when the checks have passed. No state is kept
 * between calls.
 */
#include "app/commands/upia.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "app/commands/agent_run.hpp"
#include "app/commands/utf8.hpp"
#include "app/logging/logging.hpp"
#include "base/result.hpp"
#include "console/lines.hpp"
#include "platform/known_folders.hpp"

namespace trelmora::commands {
namespace {

namespace fs = std::filesystem;

// Whether a file can be found at the agent path. The fixed path is absolute on Windows only; on
// other systems it would name a file in the current folder, which is never taken for the agent.
bool agent_present(const fs::path& agent) {
  if (!agent.is_absolute()) return false;
  std::error_code ec;
  // The error_code overload does not throw; a lookup that fails counts as an absent agent.
  return fs::exists(agent, ec) && !ec;
}

// The package path as UTF-8 text, or nothing when it is not valid Unicode text.
std::optional<std::string> unicode_text(const fs::path::string_type& native) {
#if defined(_WIN32)
  // The conversion can throw on a name that has no Unicode form, such as one with an unpaired
  // surrogate.
  try {
    const auto text = fs::path(native).u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  // Here the native path is bytes already, so it is checked but not converted.
  if (!check_utf8(native)) return std::nullopt;
  return native;
#endif
}

// Only "install" uses the package path; "remove" goes by the plug-in's listed name. The match is
// exact, so "Install" gives nothing.
std::optional<std::vector<std::string>> arguments_for(std::string_view action,
                                                      const std::string& package) {
  if (action == "install") return std::vector<std::string>{"/install", package};
  if (action == "remove")
    return std::vector<std::string>{"/remove", std::string(UPIA_EXTENSION_NAME)};
  if (action == "list") return std::vector<std::string>{"/list", "all"};
  return std::nullopt;
}

Result<std::string> decoded(std::string bytes) {
  if (auto valid = check_utf8(bytes); !valid) return std::unexpected(valid.error());
  return bytes;
}

}  // namespace

fs::path::string_type strip_extended_prefix(fs::path::string_type text) {
  static constexpr fs::path::value_type prefix[] = {'\\', '\\', '?', '\\'};
  // The size test comes first because std::equal reads four characters. "\\?\C:\res\p.ccx" becomes
  // "C:\res\p.ccx"; shorter or unprefixed text stays as it is.
  if (text.size() >= 4 && std::equal(prefix, prefix + 4, text.begin())) text.erase(0, 4);
  return text;
}

// For display only: the agent gets the list itself, without these escapes. The argument C:\a is
// shown as "C:\\a", and an empty list as [].
std::string describe_arguments(const std::vector<std::string>& arguments) {
  std::string text = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (const char c : arguments[i]) {
      if (c == '\\' || c == '"') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += ']';
  return text;
}

boost::asio::awaitable<Result<std::string>> call_upia(std::string action, UpiaSetup setup) {
  const auto print = setup.print_line ? setup.print_line : console::out_line;
  // Written before the checks, so it also appears for "list" and for calls that fail below.
  print("Installing or removing UXP...");
  logging::info(logging::SHELL_TARGET, "Installing or removing UXP...");

  const auto resource_dir = setup.resource_dir ? setup.resource_dir() : platform::executable_dir();
  if (!resource_dir) co_return std::unexpected(resource_dir.error());
  // make_preferred turns the slash of the package name into a backslash on Windows. Whether the
  // package exists is not checked here.
  const fs::path resolved = *resource_dir / fs::path(std::string(UPIA_PACKAGE)).make_preferred();
  const fs::path::string_type package_native = strip_extended_prefix(resolved.native());

  // The order of the checks decides which error is answered: an unknown action with no agent
  // present gives UPIA_NOT_FOUND, not the action's error.
  if (!agent_present(setup.agent_path)) co_return std::unexpected(std::string("UPIA_NOT_FOUND"));
  const auto package = unicode_text(package_native);
  if (!package) co_return std::unexpected(std::string("Invalid plugin path"));

  const std::string agent_text = setup.agent_path.string();
  print("Using UPIA at: " + agent_text);
  print("Using plugin path: " + *package);

  auto arguments = arguments_for(action, *package);
  if (!arguments) {
    co_return std::unexpected(std::string("Invalid action. Use 'install' or 'remove'."));
  }
  print("Calling UPIA with args: " + describe_arguments(*arguments));
  logging::debug("shell", "Creating sidecar " + agent_text);

  auto run = co_await run_agent(setup.agent_path, std::move(*arguments), setup.time_limit);
  if (!run) {
    // A timeout is answered with a fixed code; other run failures keep their own text.
    if (run.error().kind == AgentFailure::Kind::TimedOut) {
      co_return std::unexpected(std::string("TIMED_OUT"));
    }
    co_return std::unexpected(std::move(run.error().text));
  }
  // Exit code 0 answers standard output alone, yet output that is not valid UTF-8 still makes the
  // call fail.
  if (run->exit_code == 0) co_return decoded(std::move(run->out));
  // Any other exit code answers standard error, or the decoding error when those bytes are not
  // valid UTF-8.
  auto err = decoded(std::move(run->err));
  co_return std::unexpected(err ? std::move(*err) : std::move(err.error()));
}

}  // namespace trelmora::commands
