// The chooser's refusal loop, toolkit-free: a desktop's chooser cannot keep
// itself open, so a refused file's reason is shown and the chooser opens again
// at that file's folder, until a writable file is chosen or the user cancels.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/loading.h"

namespace quorrin {
namespace {

struct Case {
  const char* name;
  std::vector<std::optional<std::string>> answers;  // what the chooser gives, pass by pass
  std::optional<std::string> result;
  std::vector<std::string> folders;  // where each pass opened
  int refusals;
};

class ChooseWritableFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseWritableFileTest, AsksAgainAtTheRefusedFilesFolder) {
  const Case& c = GetParam();
  std::vector<std::string> folders, refusals;
  std::size_t pass = 0;
  const auto result = ChooseWritableFile(
      [&](const std::string& folder) {
        folders.push_back(folder);
        return c.answers.at(pass++);
      },
      [&](const std::string& reason) { refusals.push_back(reason); },
      [](const std::string& path) {
        // Read-only: files named ro*, and every file in a folder named locked.
        if (path.find("/locked/") != std::string::npos) return WriteAccess::FolderReadOnly;
        if (path.substr(path.find_last_of('/') + 1).rfind("ro", 0) == 0)
          return WriteAccess::FileReadOnly;
        return WriteAccess::Writable;
      });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(folders, c.folders);
  ASSERT_EQ(static_cast<int>(refusals.size()), c.refusals);
  for (const std::string& reason : refusals)
    EXPECT_NE(reason.find("cannot be changed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseWritableFileTest,
    ::testing::Values(
        Case{"Writable", {"/p/a.bmp"}, "/p/a.bmp", {""}, 0},
        Case{"Cancelled", {std::nullopt}, std::nullopt, {""}, 0},
        Case{"ReadOnlyThenWritable", {"/p/ro.bmp", "/q/b.bmp"}, "/q/b.bmp", {"", "/p"}, 1},
        Case{"LockedFolderThenCancel",
             {"/locked/a.bmp", std::nullopt},
             std::nullopt,
             {"", "/locked"},
             1},
        Case{"TwoRefusals",
             {"/p/ro1.bmp", "/locked/x.bmp", "/p/c.bmp"},
             "/p/c.bmp",
             {"", "/p", "/locked"},
             2}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace quorrin
