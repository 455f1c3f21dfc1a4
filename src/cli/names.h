// How quorrin-cli shows a name in text and matches one against a pattern.
#pragma once

#include <string>
#include <string_view>

namespace quorrin::cli {

// A name as text output and messages show it. A name that holds a control
// character (a newline, an escape, any other C0 or C1 control, DEL), an
// invisible format character (U+202E and the other bidirectional controls,
// zero-width ones, the line and paragraph separators), bytes that are not
// UTF-8, or that starts with $' is written in the shell's
// $'...' form, which bash, zsh and ksh read back to the same bytes: \n, \t
// and \r by name, \\ and \' escaped, every other such byte as \xHH. Any other
// name is written as it is.
std::string ShownName(std::string_view name);

// An argument inside a message: in single quotes, or in the $'...' form
// where ShownName would use it.
std::string QuotedArgument(std::string_view argument);

// Whether `name` matches `pattern`: * matches any run of characters, ? one
// character, every other character itself, ASCII letters in either case.
bool GlobMatches(std::string_view pattern, std::string_view name);

// Whether a name holds * or ?, past a \\?\ prefix: on Windows, where no
// file's name can hold them, a pattern.
bool HasWildcard(std::string_view name);

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i);

}  // namespace quorrin::cli
