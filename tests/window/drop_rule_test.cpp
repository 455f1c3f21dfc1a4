// Which dropped paths the window refuses before loading, and that a refused
// drop is one warning: no prompt, no picture, no load.
#include "window/drop_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bitmap/bitmap_files.h"
#include "support/bitmap_writer.h"
#include "support/recording_face.h"
#include "support/temp_folder.h"
#include "window/loading.h"
#include "window/main_window.h"

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::Bytes;

enum class Made { Missing, Folder, File };

struct DropCase {
  const char* name;
  Made made;
  Bytes bytes;          // for Made::File
  const char* refusal;  // "" when the drop goes on to the load
};

class DropRuleTest : public ::testing::TestWithParam<DropCase> {
 protected:
  std::string Make(const DropCase& c) {
    switch (c.made) {
      case Made::Missing: return folder_.PathOf("gone.bmp");
      case Made::Folder:
        return folder_.Write("pictures/inside.bmp", BitmapBytes()), folder_.PathOf("pictures");
      case Made::File: return folder_.Write("dropped.bmp", c.bytes);
    }
    return {};
  }
  testing::TempFolder folder_;
};

TEST_P(DropRuleTest, RefusesWhatIsNoBitmapBeforeLoading) {
  const DropCase& c = GetParam();
  const std::string path = Make(c);
  EXPECT_EQ(DropRefusal(path), c.refusal);

  testing::RecordingFace face;
  face.form.Form_Load();
  face.form.Form_DragDrop(Dropped{{{path, path}}, false});
  if (*c.refusal) {
    EXPECT_EQ(face.Messages(), std::vector<std::string>{
                                   "Warning box: " + std::string(kDialogTitle) + ": " + c.refusal});
    EXPECT_EQ(std::count(face.log.begin(), face.log.end(), "picture"), 0);
    EXPECT_TRUE(face.form.State().FilePath.empty());
  } else {
    EXPECT_EQ(face.form.State().FilePath, path);
  }
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropRuleTest,
    ::testing::Values(
        DropCase{"MissingName", Made::Missing, {}, kDropMissing},
        DropCase{"Folder", Made::Folder, {}, kDropNotAFile},
        DropCase{"TextFile", Made::File, Text("shopping list\nmilk\nbread\n"), kDropNotABitmap},
        DropCase{"EmptyFile", Made::File, {}, kDropNotABitmap},
        DropCase{"OnlyTheSignature", Made::File, Text("BM"), kDropNotABitmap},
        // One byte short of the file header and the core header.
        DropCase{"EndsInsideTheSmallestHeader", Made::File, FirstBytes(BitmapBytes(), 25),
                 kDropNotABitmap},
        // A bitmap the window can show but not change still loads: the load
        // says why it cannot be changed.
        DropCase{
            "CoreHeader", Made::File,
            testing::EncodeBitmap({.infoHeaderSize = 12, .width = 4, .height = 4, .palette = {}},
                                  [](std::uint32_t x, std::uint32_t) { return x; }),
            ""},
        DropCase{"Bitmap", Made::File, BitmapBytes(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
