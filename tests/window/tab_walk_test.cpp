// Where Tab and Shift+Tab take the focus in a face that walks the order
// itself: on along kTabOrder, round at its ends, past what takes no focus
// (the unchecked lock options, a greyed Apply), from the ends when the focus
// is elsewhere.
#include "window/tab_walk.h"

#include <gtest/gtest.h>

#include <set>

namespace quorrin {
namespace {

using Id = ControlId;

TEST(TabWalkTest, TheFocusMovesToTheNextControlThatTakesIt) {
  // As the window is at start: Apply greyed, one lock option a tab stop.
  const std::set<Id> noFocus = {Id::CmdApply, Id::OptLock1, Id::OptLock2};
  const auto takes = [&noFocus](Id id) { return !noFocus.count(id); };
  const struct {
    const char* name;
    std::optional<Id> from;
    bool backwards;
    std::optional<Id> to;
  } cases[] = {
      {"forward", Id::TextFilePath, false, Id::CmdFileBrowse},
      {"backward", Id::CmdFileBrowse, true, Id::TextFilePath},
      {"the-boxes-in-their-order", Id::TextDim0, false, Id::TextDim4},
      {"past-the-other-options", Id::OptLock0, false, Id::CmdRestore},
      {"back-past-them", Id::CmdRestore, true, Id::OptLock0},
      {"past-a-greyed-button", Id::CmdRestore, false, Id::Check1},
      {"round-from-the-last", Id::Check1, false, Id::TextFilePath},
      {"round-from-the-first", Id::TextFilePath, true, Id::Check1},
      {"from-nowhere-to-the-first", std::nullopt, false, Id::TextFilePath},
      {"from-nowhere-back-to-the-last", std::nullopt, true, Id::Check1},
      {"from-a-label-as-from-nowhere", Id::LblDim0, false, Id::TextFilePath},
  };
  for (const auto& c : cases) EXPECT_EQ(NextTabStop(c.from, c.backwards, takes), c.to) << c.name;
}

TEST(TabWalkTest, TheOnlyControlThatTakesTheFocusKeepsItAndNoneGivesNothing) {
  EXPECT_EQ(NextTabStop(Id::ComboUnits, false, [](Id id) { return id == Id::ComboUnits; }),
            Id::ComboUnits);
  EXPECT_EQ(NextTabStop(Id::ComboUnits, true, [](Id) { return false; }), std::nullopt);
}

}  // namespace
}  // namespace quorrin
