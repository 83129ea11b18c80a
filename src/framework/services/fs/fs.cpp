/*
 * Carries out a page's file requests on the runtime and turns each result into an answer. A
 * handler first passes the path argument through scoped_path and runs the file work only if that
 * succeeds, so the functions that do the work make no scope check of their own. Requests with one
 * path share a table and one generic handler; rename, with two paths, has its own. Nothing is kept
 * between calls.
 */
#include "framework/services/fs/fs.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "framework/access/scopes.hpp"
#include "framework/services/support/answers.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;
using operations::Response;
namespace fs = std::filesystem;

// A view into the vector's memory, without a copy: it is valid only while the vector lives and is
// not resized.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Response read_dir(const fs::path& path) {
  auto entries = platform::list_directory(path);
  if (!entries) return error_answer(entries.error());
  nlohmann::json list = nlohmann::json::array();
  for (const platform::DirEntry& entry : *entries) {
    // JSON text must be UTF-8 while a file name on disk can be any bytes, hence the lossy
    // conversion.
    list.push_back({{"name", text::utf8_lossy(entry.name)},
                    {"isDirectory", entry.is_directory},
                    {"isFile", entry.is_file},
                    {"isSymlink", entry.is_symlink}});
  }
  return json_answer(list);
}

Response make_dir(const Call& call, const fs::path& path) {
  // Without the argument recursive is false, so only the last folder is created; a value that
  // can't be read as a boolean is refused before the disk is touched.
  auto recursive = operations::bool_arg(call, "recursive", false);
  if (!recursive) return error_answer(recursive.error());
  return status_answer(*recursive ? platform::create_dir_all(path) : platform::create_dir(path));
}

Response remove_entry(const Call& call, const fs::path& path) {
  auto recursive = operations::bool_arg(call, "recursive", false);
  if (!recursive) return error_answer(recursive.error());
  return status_answer(platform::remove_path(path, *recursive));
}

Response read_text(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return error_answer(bytes.error());
  const std::string_view text = as_text(*bytes);
  // Valid text is copied unchanged and only other text goes through the repair: the bytes 61 FF 62
  // come back as a, U+FFFD, b.
  return json_answer(text::is_utf8(text) ? std::string(text) : text::utf8_lossy(text));
}

Response read_bytes(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return error_answer(bytes.error());
  return operations::Payload::of_bytes(std::move(*bytes));
}

Response write_text(const Call& call, const fs::path& path) {
  auto data = operations::text_arg(call, "data");
  if (!data) return error_answer(data.error());
  return status_answer(platform::replace_file(path, *data));
}

using Body = std::function<Response(const Call&, const fs::path&)>;

// The path argument `key` of an admitted call, normalised and within the scopes, or the answer
// that refuses it.
struct Scopes {
  // Not owned: the handlers copy this pointer, so the grants must outlive them.
  const access::AccessGrants* grants;
  access::FolderResolver folders;
};

Result<fs::path> scoped_path(const Call& call, std::string_view key, const Scopes& scopes) {
  // This comes first because the lookup of the raw argument below counts on it: get_ref throws if
  // the value is not a string.
  auto path = absolute_path_arg(call, key);
  if (!path) return path;
  // Without grants nothing is admitted, so every path is refused rather than left unchecked.
  if (scopes.grants == nullptr) return std::unexpected("forbidden path: " + path->string());
  const std::string& given = call.args[std::string(key)].get_ref<const std::string&>();
  if (auto allowed = access::check_fs_path(*scopes.grants, call.admission, given, scopes.folders);
      !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  return path;
}

}  // namespace

void register_fs(operations::Registry& registry, const Environment& environment) {
  // One row per operation that takes a single path. A new row gets the scope check from the shared
  // handler below, but its function must check any further arguments itself.
  const std::pair<std::string_view, Body> operations_by_name[] = {
      {"exists",
       [](const Call&, const fs::path& path) { return json_answer(platform::path_exists(path)); }},
      {"mkdir", make_dir},
      {"read_dir", [](const Call&, const fs::path& path) { return read_dir(path); }},
      {"read_file", [](const Call&, const fs::path& path) { return read_bytes(path); }},
      {"read_text_file", [](const Call&, const fs::path& path) { return read_text(path); }},
      {"write_file",
       [](const Call& call, const fs::path& path) {
         // The content is the call's raw body, not a JSON argument, so any bytes can be written,
         // zero bytes included.
         return status_answer(platform::replace_file(path, as_text(call.body)));
       }},
      {"write_text_file", write_text},
      {"remove", remove_entry},
  };
  const Scopes scopes{environment.grants, environment.folders};
  for (const auto& [name, entry] : operations_by_name) {
    // The handler keeps its own copy of the function, since the table is gone once register_fs
    // returns.
    const Body body = entry;
    registry.add(Operation{operations::operation_key("fs", name), Operation::Runs::Runtime,
                           [scopes, body](Call call, Responder respond) {
                             auto path = scoped_path(call, "path", scopes);
                             if (!path) return respond(error_answer(std::move(path.error())));
                             respond(body(call, *path));
                           }});
  }
  registry.add(Operation{operations::operation_key("fs", "rename"), Operation::Runs::Runtime,
                         [scopes](Call call, Responder respond) {
                           // Both paths are admitted before anything moves, so a refused newPath
                           // leaves the old entry in place. If both are bad, the answer names
                           // oldPath.
                           auto from = scoped_path(call, "oldPath", scopes);
                           if (!from) return respond(error_answer(std::move(from.error())));
                           auto to = scoped_path(call, "newPath", scopes);
                           if (!to) return respond(error_answer(std::move(to.error())));
                           respond(status_answer(platform::rename_path(*from, *to)));
                         }});
}

}  // namespace trelmora::services
