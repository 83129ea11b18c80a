/*
 * Answers folder lookups and joins or resolves path texts for the page. The path work is done by
 * name alone: both path functions build one text with "/" between the parts and pass it through
 * the same normalising step, while the handlers read the arguments, call these functions and turn
 * failures into error answers. A folder name is translated through a fixed table into a variable,
 * which the environment's lookup then turns into a path.
 */
#include "framework/services/path/path.hpp"

#include <array>
#include <filesystem>
#include <utility>

#include "framework/services/support/answers.hpp"
#include "platform/files.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;
namespace fs = std::filesystem;

// Directory names of the page and the folder variables they share with the grant's scopes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDirectories{{
    {"config", "$CONFIG"},
    {"document", "$DOCUMENTS"},
    {"home", "$HOME"},
    {"resource", "$RESOURCE"},
    {"appConfig", "$APPCONFIG"},
    {"appData", "$APPDATA"},
    {"appLocalData", "$APPLOCALDATA"},
    {"appLog", "$APPLOG"},
}};

// Lexical normalisation without a trailing "/" (except for the root itself).
std::string normal(const std::string& text) {
  if (text.empty()) return ".";
  // Normalising can leave a "/" at the end: "a/b/.." becomes "a/", and the loop then makes it "a".
  std::string out = fs::path(text).lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace

// A later part that begins with "/" does not start over here: "a" and "/b" give "a//b", then
// "a/b".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += part;
  }
  return normal(joined);
}

// Walks from the last part to the first, putting each in front of the text so far. With "/a",
// "/c", "..", "d" it builds "d", "../d", "/c/../d", stops at the absolute part and returns "/d";
// "/a" is not read.
std::string resolve_paths(const std::vector<std::string>& parts, const std::string& working_dir) {
  std::string resolved;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    if (part->front() == '/') return normal(resolved);
  }
  return normal(resolved.empty() ? working_dir : working_dir + "/" + resolved);
}

void register_path(operations::Registry& registry, const Environment& environment) {
  registry.add(Operation{
      operations::operation_key("path", "resolve_directory"), Operation::Runs::MainThread,
      [folders = environment.folders, resource_dir = environment.resource_dir](Call call,
                                                                               Responder respond) {
        auto directory = operations::text_arg(call, "directory");
        if (!directory) return respond(error_answer(directory.error()));
        for (const auto& [name, variable] : kDirectories) {
          if (name != *directory) continue;
          std::optional<fs::path> folder;
          // Without a function of its own, "resource" goes through the common lookup as $RESOURCE.
          if (name == "resource" && resource_dir) {
            folder = resource_dir();
          } else if (folders) {
            folder = folders(variable);
          }
          // Also reached with no value when neither lookup is set.
          if (!folder || folder->empty()) {
            return respond(error_answer("the " + *directory + " folder cannot be determined"));
          }
          return respond(json_answer(folder->string()));
        }
        respond(error_answer("unknown directory: " + *directory));
      }});
  registry.add(Operation{operations::operation_key("path", "join"), Operation::Runs::MainThread,
                         [](Call call, Responder respond) {
                           auto parts = operations::text_list_arg(call, "paths");
                           if (!parts) return respond(error_answer(parts.error()));
                           respond(json_answer(join_paths(*parts)));
                         }});
  registry.add(Operation{operations::operation_key("path", "resolve"), Operation::Runs::MainThread,
                         [](Call call, Responder respond) {
                           auto parts = operations::text_list_arg(call, "paths");
                           if (!parts) return respond(error_answer(parts.error()));
                           // Read at each call, so the result follows the program's current
                           // folder.
                           auto working_dir = platform::current_dir();
                           if (!working_dir) return respond(error_answer(working_dir.error()));
                           respond(json_answer(resolve_paths(*parts, working_dir->string())));
                         }});
}

}  // namespace trelmora::services
