// The file-system service: the page's file and folder work, each call checked against the fs
// scopes of the grant at call time.
//
// Operations (run on the asynchronous runtime; `path` is an absolute path):
//   "plugin:fs|exists" {path} -> true | false (symbolic links followed; what cannot be looked at
//     counts as absent)
//   "plugin:fs|mkdir" {path, recursive?: boolean} -> null (with recursive, missing parents are
//     made and an existing folder is no error)
//   "plugin:fs|read_dir" {path} -> [{name, isDirectory, isFile, isSymlink}...] in byte order of
//     the names; a name that is not UTF-8 is given with U+FFFD in place of each invalid sequence
//   "plugin:fs|read_file" {path} -> the file's bytes (a byte answer)
//   "plugin:fs|read_text_file" {path} -> the file's text (invalid UTF-8 sequences become U+FFFD)
//   "plugin:fs|write_file" {path} + the bytes as the call's body -> null
//   "plugin:fs|write_text_file" {path, data: text} -> null
//   "plugin:fs|remove" {path, recursive?: boolean} -> null (links are removed, never followed)
//   "plugin:fs|rename" {oldPath, newPath} -> null: the entry (a link itself) takes the new name in
//     one step, replacing a file or link there, or an empty folder when it is a folder itself;
//     both paths are checked against the scopes
// Writes replace the file whole through a temporary file in the same folder, which must exist.
//
// Every path is made absolute-only and lexically normalised first, then matched against the
// scopes of the admitted call; the operation works on that normalised path. Symbolic links are
// not resolved before matching (a link inside a scope reaches what it points at). Failures:
// "forbidden path: {path}" outside the scopes, "path must be absolute: {path}", the argument
// rejections, and the operating system's error text ("{message} (os error {code})") otherwise.
#pragma once

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

void register_fs(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
