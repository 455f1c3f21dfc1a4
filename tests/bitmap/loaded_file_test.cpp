// Apply writes only into the file that was loaded: the path must still reach
// the same file, holding the same pixel size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bitmap/header_fields.h"
#include "bitmap_files.h"
#include "common/error.h"
#include "common/table_rows.h"
#include "dims/dimension_set.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::Bytes;
using testing::FromUtf8;
using testing::LongForm;
using testing::PutInt32;
using testing::ReadBytes;
using testing::TempFolder;

// What loading records: the identity HeaderReader saw and the two fields.
LoadedFile Load(const std::string& path) {
  HeaderReader reader;
  reader.OpenForReading(path);
  LoadedFile loaded;
  loaded.width = reader.ReadField(biWidth);
  loaded.height = reader.ReadField(biHeight);
  reader.CloseAll();
  EXPECT_TRUE(reader.Identity().has_value());
  loaded.identity = reader.Identity().value_or(FileIdentity{});
  return loaded;
}

// Every regular file in the folder, by name, with its bytes.
std::map<std::string, Bytes> Snapshot(const TempFolder& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    if (!entry.is_symlink() && entry.is_regular_file())
      files[entry.path().filename().string()] = ReadBytes(testing::Utf8(entry.path()));
  return files;
}

Bytes Bitmap(std::int32_t width, std::int32_t height, std::int32_t resolution) {
  BitmapFields fields;
  fields.width = width, fields.height = height;
  fields.xPelsPerMeter = fields.yPelsPerMeter = resolution;
  return BitmapBytes(fields);
}

// A file that is the same picture at another resolution: with the same
// pixel size, only the identity tells it apart.
const Bytes kLoaded = Bitmap(800, 600, 2835);
const Bytes kOther = Bitmap(800, 600, 3780);

struct ReplaceCase {
  const char* name;
  // The name Apply is given, made in the folder before loading.
  std::function<std::string(const TempFolder&)> make;
  // What another program does between loading and Apply.
  std::function<void(const TempFolder&, const std::string& path)> change;
  // The file that receives the resolution, or nothing when Apply refuses.
  const char* written;
};

class LoadedFileTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(LoadedFileTest, WritesOnlyTheLoadedFile) {
  const ReplaceCase& c = GetParam();
  TempFolder folder;
  const std::string path = c.make(folder);
  const LoadedFile loaded = Load(path);
  c.change(folder, path);
  std::map<std::string, Bytes> expected = Snapshot(folder);

  DimensionSet dims;
  dims[HorizontalResolution] = 100.0f, dims[VerticalResolution] = 200.0f;
  if (c.written == nullptr) {
    EXPECT_ERROR(WriteResolution(dims, path, loaded), ErrorNumber::FileReplaced,
                 path + " has been replaced since it was loaded; choose it again with Browse...");
  } else {
    WriteResolution(dims, path, loaded);
    ASSERT_TRUE(expected.count(c.written));
    PutInt32(expected[c.written], biXPelsPerMeter, 100);
    PutInt32(expected[c.written], biYPelsPerMeter, 200);
  }
  EXPECT_EQ(Snapshot(folder), expected);
}

std::string Plain(const TempFolder& folder) {
  return folder.Write("scan.bmp", kLoaded);
}

void Nothing(const TempFolder&, const std::string&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedFileTest,
    ::testing::Values(ReplaceCase{"Unchanged", Plain, Nothing, "scan.bmp"},
                      // A new version saved beside it and renamed over it, as many editors save.
                      ReplaceCase{"RenamedOver", Plain,
                                  [](const TempFolder& folder, const std::string& path) {
                                    fs::rename(LongForm(FromUtf8(folder.Write("scan.tmp", kOther))),
                                               LongForm(FromUtf8(path)));
                                  },
                                  nullptr},
                      ReplaceCase{"WidthChangedInPlace", Plain,
                                  [](const TempFolder& folder, const std::string&) {
                                    folder.Write("scan.bmp", Bitmap(801, 600, 2835));
                                  },
                                  nullptr},
                      ReplaceCase{"HeightChangedInPlace", Plain,
                                  [](const TempFolder& folder, const std::string&) {
                                    folder.Write("scan.bmp", Bitmap(800, -600, 2835));
                                  },
                                  nullptr},
                      // Rewritten in place with the same pixel size: still the loaded file.
                      ReplaceCase{"ResolutionChangedInPlace", Plain,
                                  [](const TempFolder& folder, const std::string&) {
                                    folder.Write("scan.bmp", kOther);
                                  },
                                  "scan.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Symbolic links need a privilege on Windows, so these run on POSIX only.
void Symlink(const TempFolder& folder, const std::string& target, const std::string& link) {
  std::error_code ignored;
  fs::remove(FromUtf8(folder.PathOf(link)), ignored);
  fs::create_symlink(FromUtf8(target), FromUtf8(folder.PathOf(link)));
}

INSTANTIATE_TEST_SUITE_P(
    Symlinks, LoadedFileTest,
    ::testing::Values(ReplaceCase{"SymlinkToTheLoadedFile",
                                  [](const TempFolder& folder) {
                                    folder.Write("scan.bmp", kLoaded);
                                    Symlink(folder, "scan.bmp", "link.bmp");
                                    return folder.PathOf("link.bmp");
                                  },
                                  Nothing, "scan.bmp"},
                      ReplaceCase{"SymlinkTurnedToAnotherFile",
                                  [](const TempFolder& folder) {
                                    folder.Write("scan.bmp", kLoaded);
                                    folder.Write("other.bmp", kOther);
                                    Symlink(folder, "scan.bmp", "link.bmp");
                                    return folder.PathOf("link.bmp");
                                  },
                                  [](const TempFolder& folder, const std::string&) {
                                    Symlink(folder, "other.bmp", "link.bmp");
                                  },
                                  nullptr},
                      // Loaded as a file; the name is then a link to another bitmap.
                      ReplaceCase{"FileReplacedBySymlink",
                                  [](const TempFolder& folder) {
                                    folder.Write("other.bmp", kOther);
                                    return folder.Write("scan.bmp", kLoaded);
                                  },
                                  [](const TempFolder& folder, const std::string&) {
                                    Symlink(folder, "other.bmp", "scan.bmp");
                                  },
                                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// The identity belongs to the file, not to its name or its handle.
TEST(FileIdentity, IsTheFileNotTheName) {
  TempFolder folder;
  const std::string a = folder.Write("a.bmp", kLoaded);
  const std::string b = folder.Write("b.bmp", kLoaded);
  const FileIdentity first = File::Open(a, File::Mode::Read).Identity();
  EXPECT_EQ(File::Open(a, File::Mode::ReadWrite).Identity(), first);
  EXPECT_NE(File::Open(b, File::Mode::Read).Identity(), first);
  fs::rename(LongForm(FromUtf8(a)), LongForm(FromUtf8(folder.PathOf("c.bmp"))));
  EXPECT_EQ(File::Open(folder.PathOf("c.bmp"), File::Mode::Read).Identity(), first);
}

TEST(HeaderReader, FailedOpenForgetsTheIdentity) {
  TempFolder folder;
  HeaderReader reader;
  EXPECT_FALSE(reader.Identity().has_value());
  reader.OpenForReading(folder.Write("a.bmp", kLoaded));
  reader.CloseAll();
  EXPECT_TRUE(reader.Identity().has_value());
  EXPECT_ERROR(reader.OpenForReading(folder.PathOf("missing.bmp")), ErrorNumber::FileNotFound,
               "No such file or directory");
  EXPECT_FALSE(reader.Identity().has_value());
}

}  // namespace
}  // namespace quorrin
