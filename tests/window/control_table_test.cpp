// A face's table of its controls: each id finds its own handle back, and
// a handle that is none of them, or no handle at all, is no control, also
// while controls are still being made.
#include "window/control_table.h"

#include <gtest/gtest.h>

namespace quorrin {
namespace {

TEST(ControlTableTest, EachHandleNamesItsControlAndNoOtherDoes) {
  // Handles as a toolkit's pointers: one object a control.
  std::array<int, kLayout.size()> objects{};
  ControlTable<const int*> table;
  for (std::size_t i = 0; i < kLayout.size(); ++i) table[kLayout[i].id] = &objects[i];
  for (std::size_t i = 0; i < kLayout.size(); ++i) {
    EXPECT_EQ(table[kLayout[i].id], &objects[i]);
    EXPECT_EQ(table.IdOf(&objects[i]), kLayout[i].id) << kLayout[i].name;
  }
  const int other = 0;
  EXPECT_EQ(table.IdOf(&other), std::nullopt);
  EXPECT_EQ(table.IdOf(nullptr), std::nullopt);
}

// A number that is no control, or a slot without a box, reaches no handle
// (unchecked, an id would read past the table and slot 3 find slot 0's box).
TEST(ControlTableTest, AnIdOrSlotOfNoControlIsAnInternalError) {
  ControlTable<const int*> table;
  const auto internal = [](const auto& ask) {
    try {
      ask();
    } catch (const Error& e) {
      return e.Is(ErrorNumber::Internal);
    }
    return false;
  };
  for (const int number : {static_cast<int>(ControlId::FrameFile) - 1,
                           static_cast<int>(ControlId::ImgPreview) + 1, 0, 1000}) {
    const auto id = static_cast<ControlId>(number);
    EXPECT_TRUE(internal([&] { (void)table[id]; })) << number;
    EXPECT_TRUE(internal([&] { (void)PlacementOf(id); })) << number;
  }
  for (const int slot : {3, 7, 8, -1})
    EXPECT_TRUE(internal([&] { (void)TextDimId(slot); })) << slot;
  for (const int slot : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(DimSlotOf(TextDimId(slot)), slot);
}

TEST(ControlTableTest, NoFocusIsNoControlWhileControlsAreStillToBeMade) {
  // Half made, the rest still null: a null focus must not name the first
  // control not made yet.
  int browse = 0;
  ControlTable<const int*> table;
  table[ControlId::CmdFileBrowse] = &browse;
  EXPECT_EQ(table.IdOf(nullptr), std::nullopt);
  EXPECT_EQ(table.IdOf(&browse), ControlId::CmdFileBrowse);
}

}  // namespace
}  // namespace quorrin
