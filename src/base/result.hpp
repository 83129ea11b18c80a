// The one result type of the program: a value, or the text of what went wrong.
//
// Errors travel between modules as values, never as exceptions. The error is the whole text its
// receiver passes on unchanged: a line on standard error or in the log, a reader's complaint with
// its position already in it, or the error value of a page's call, which the page receives as a
// JSON string (every error the program answers is one). A module whose callers must tell kinds of
// failure apart keeps its own error type beside this one.
//
// This header is the floor of the house: it depends on nothing of the program.
#pragma once

#include <expected>
#include <string>

namespace trelmora {

using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

}  // namespace trelmora
