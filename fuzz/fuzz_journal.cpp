// Fuzzes the journal reader undo trusts with a file's bytes. The input is a
// journal's text. Promises: reading never fails as a whole; every change it
// accepts has patches whose before and after are as long as each other, lie
// inside the length it names and do not overlap; every refused line names a
// line of the input; and reading the same text twice gives the same result.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "cli/journal.h"

namespace {

using quorrin::cli::JournalContents;
using quorrin::cli::ParseJournal;

void Check(bool promise) {
  if (!promise) std::abort();
}

std::size_t Lines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JournalContents contents = ParseJournal(text);
  for (const auto& entry : contents.entries) {
    Check(entry.line >= 1 && entry.line <= Lines(text));
    Check(!entry.change.patches.empty() && !entry.change.resolved.empty());
    std::uint64_t end = 0;
    auto patches = entry.change.patches;
    std::sort(patches.begin(), patches.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (const auto& patch : patches) {
      Check(!patch.before.empty() && patch.before.size() == patch.after.size());
      Check(patch.offset <= entry.change.size &&
            patch.before.size() <= entry.change.size - patch.offset);
      Check(patch.offset >= end);
      end = patch.offset + patch.before.size();
    }
  }
  for (const auto& problem : contents.problems)
    Check(problem.line >= 1 && problem.line <= Lines(text) && !problem.reason.empty());
  const JournalContents again = ParseJournal(text);
  Check(again.entries.size() == contents.entries.size() &&
        again.problems.size() == contents.problems.size());
  for (std::size_t i = 0; i < contents.entries.size(); ++i)
    Check(again.entries[i].change == contents.entries[i].change &&
          again.entries[i].done == contents.entries[i].done);
  return 0;
}
