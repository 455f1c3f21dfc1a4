// A fresh folder under the system's temporary folder (TMPDIR where it is
// set), removed with everything in it when the test ends. Needs GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_bytes.h"

namespace quorrin::testing {

class TempFolder {
 public:
  // Tests run in parallel, so the name is unique: the test's name and a
  // random number, tried again in the unlikely case that it is taken.
  TempFolder() {
    std::string name = "quorrin-";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
      name += info->test_suite_name();
      name += '-';
      name += info->name();
    }
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / (name + '-' + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  // What Write() made goes first, deepest first: libstdc++ for Windows cannot
  // list a folder whose path is longer than MAX_PATH, so remove_all alone
  // would fail there. A folder a test made read-only is made writable again.
  ~TempFolder() {
    std::error_code ignored;
    for (auto made = made_.rbegin(); made != made_.rend(); ++made)
      std::filesystem::remove(LongForm(*made), ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(LongForm(path_), ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // `relative` is UTF-8 with '/' between parts; the result is UTF-8.
  std::string PathOf(const std::string& relative) const { return Utf8(path_ / FromUtf8(relative)); }

  // Creates `relative`, and the folders it names, holding `bytes`; returns
  // the path as the program would be handed it.
  std::string Write(const std::string& relative, const Bytes& bytes) const {
    const std::filesystem::path path = path_ / FromUtf8(relative);
    std::filesystem::path folder = path_;
    for (const std::filesystem::path& part : FromUtf8(relative).parent_path()) {
      folder /= part;
      if (std::filesystem::create_directory(LongForm(folder))) made_.push_back(folder);
    }
    made_.push_back(path);
    std::ofstream out(LongForm(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << "could not write " << Utf8(path);
    return Utf8(path);
  }

 private:
  std::filesystem::path path_;
  mutable std::vector<std::filesystem::path> made_;  // for the clean-up only
};

}  // namespace quorrin::testing
