/*
 * Turns the raw command line into UTF-8 arguments with wildcards expanded, which shells such as
 * cmd leave to the program. SplitCommandLine removes quotes and escapes but records on each
 * argument whether quotes were used; ExpandArguments reads that flag to leave quoted patterns
 * alone and asks Matches for the names behind the others.
 */
#include "cli/windows_arguments.h"

#include <windows.h>

#include <algorithm>

#include "cli/file_walk.h"
#include "cli/names.h"
#include "common/error.h"
#include "common/file_access.h"
#include "common/wide_text.h"

namespace quorrin::cli {

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The names in the folder that match the last part of `pattern`, each with
// the folder as it was typed; nothing when the folder part holds a wildcard
// too (only the last part is expanded).
std::vector<std::wstring> Matches(const std::wstring& pattern) {
  // The folder keeps its separator, so a found name can be appended directly: C:*.bmp splits into
  // C: and *.bmp.
  const std::size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  const std::wstring last = pattern.substr(folder.size());
  if (HasWildcard(Utf8(folder)) || last.empty()) return {};
  std::wstring search;
  try {
    search = SystemPath(Utf8(pattern));
  } catch (const Error&) {
    return {};
  }
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return {};
  const std::string wanted = Utf8(last);
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // FindFirstFileW also matches short 8.3 names, so *.htm can find page.html; testing the long
    // name again drops such extras.
    if (GlobMatches(wanted, Utf8(name))) names.push_back(folder + name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // The search returns names in an order that depends on the file system; sorting makes it
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<RawArgument> SplitCommandLine(const std::wstring& line) {
  std::size_t i = 0;
  // The program's name: up to white space, or in quotes, with no escapes.
  if (i < line.size() && line[i] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    i = close == std::wstring::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !IsBlank(line[i])) ++i;

  std::vector<RawArgument> args;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return args;
    RawArgument arg;
    bool inQuotes = false;
    while (i < line.size() && (inQuotes || !IsBlank(line[i]))) {
      // Backslashes are special only before a quote: three and a quote give one backslash and a
      // literal quote, two and a quote give one backslash and open or close quoting. Elsewhere, as
      // in C:\pics, they stay as typed.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        arg.text.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg.text += L'"';
        } else if (inQuotes && i + 1 < line.size() && line[i + 1] == L'"') {
          arg.text += L'"';  // "" inside quotes is one quote
          ++i;
        } else {
          inQuotes = !inQuotes;
          // One quoted part marks the whole argument, so "my pics"\*.bmp is not expanded.
          arg.quoted = true;
        }
        ++i;
        continue;
      }
      arg.text.append(backslashes, L'\\');
      if (i < line.size() && (inQuotes || !IsBlank(line[i]))) arg.text += line[i++];
    }
    args.push_back(std::move(arg));
  }
}

std::vector<std::string> ExpandArguments(const std::vector<RawArgument>& raw) {
  std::vector<std::string> args;
  bool optionsEnded = false;
  bool globValue = false;
  for (const RawArgument& arg : raw) {
    const bool takesGlob = arg.text == L"--include" || arg.text == L"--exclude";
    // A lone - is no option, and after -- a pattern such as -a*.bmp is expanded like other names.
    const bool option = !optionsEnded && arg.text.size() > 1 && arg.text[0] == L'-';
    if (arg.text == L"--") optionsEnded = true;
    if (!optionsEnded && !arg.quoted && arg.text == L"/?") {
      args.push_back("--help");
    } else if (!arg.quoted && !option && !globValue && HasWildcard(Utf8(arg.text))) {
      const std::vector<std::wstring> names = Matches(arg.text);
      // A pattern without matches is passed on as typed, so it does not silently vanish from the
      // arguments.
      if (names.empty()) args.push_back(Utf8(arg.text));
      for (const std::wstring& name : names) args.push_back(Utf8(name));
    } else {
      args.push_back(Utf8(arg.text));
    }
    // The next argument is this option's own pattern and must arrive unexpanded.
    globValue = !optionsEnded && takesGlob;
  }
  return args;
}

}  // namespace quorrin::cli
