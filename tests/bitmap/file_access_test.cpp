// The file layer through its real callers, on whatever system the suite runs:
// on Windows (or Wine) this is what exercises the wide-character paths and the
// positioned reads and writes of the Windows branch.
#include "common/file_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bitmap/header_fields.h"
#include "bitmap_files.h"
#include "common/error.h"
#include "dims/dimension_set.h"
#include "support/expect_error.h"
#include "support/temp_folder.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::Bytes;
using testing::FromUtf8;
using testing::PutInt32;
using testing::ReadBytes;
using testing::TempFolder;
using testing::Utf8;

// A complete 2 x 2, 24-bit bitmap at 2835 x 2835 pixels per metre.
Bytes SmallBitmap() {
  BitmapFields fields;
  fields.width = 2, fields.height = 2;
  return BitmapBytes(fields);
}

class FileAccessTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& relative, const Bytes& bytes) {
    return folder_.Write(relative, bytes);
  }

  TempFolder folder_;
};

struct NamedPath {
  const char* label;
  std::string relative;
};

void PrintTo(const NamedPath& path, std::ostream* out) {
  *out << path.label;
}

class FileAccessRoundTrip : public FileAccessTest,
                            public ::testing::WithParamInterface<NamedPath> {};

// Reads the header, writes both resolutions, reads them back: only the eight
// resolution bytes may differ afterwards. Writing twice also shows that the
// first write's lock does not outlive its close.
TEST_P(FileAccessRoundTrip, WritesOnlyTheResolutionBytes) {
  const Bytes original = SmallBitmap();
  const std::string path = Write(GetParam().relative, original);

  HeaderReader reader;
  reader.OpenForReading(path);
  EXPECT_EQ(reader.ReadField(biWidth), 2);
  EXPECT_EQ(reader.ReadField(biXPelsPerMeter), 2835);
  reader.CloseAll();

  DimensionSet dims;
  dims[HorizontalResolution] = 3780.4f;
  dims[VerticalResolution] = 1000.5f;  // a half goes to the even 1000
  WriteResolution(dims, path);
  dims[VerticalResolution] = 1001.5f;  // and here up to 1002
  WriteResolution(dims, path);

  reader.OpenForReading(path);
  EXPECT_EQ(reader.ReadField(biXPelsPerMeter), 3780);
  EXPECT_EQ(reader.ReadField(biYPelsPerMeter), 1002);
  reader.CloseAll();

  Bytes expected = original;
  PutInt32(expected, biXPelsPerMeter, 3780);
  PutInt32(expected, biYPelsPerMeter, 1002);
  EXPECT_EQ(ReadBytes(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileAccessRoundTrip,
    ::testing::Values(NamedPath{"Ascii", "plain.bmp"},
                      NamedPath{"Latin",
                                "Gr\xC3\xB6\xC3\x9F"
                                "e-\xC3\xB1.bmp"},                                 // Größe-ñ.bmp
                      NamedPath{"OutsideBmp", "\xF0\x9F\x93\x8F-ruler.rle"},       // U+1F4CF
                      NamedPath{"CjkFolder", "\xE5\x9B\xBE\xE7\x89\x87/a b.bmp"},  // 图片/a b.bmp
                      // Longer than Windows' MAX_PATH of 260 characters.
                      NamedPath{"Long", std::string(120, 'd') + "/" + std::string(120, 'e') + "/" +
                                            std::string(60, 'f') + ".bmp"}),
    [](const ::testing::TestParamInfo<NamedPath>& info) { return std::string(info.param.label); });

// A reader that keeps the file open does not stand in the way of Apply, and
// sees what was written.
TEST_F(FileAccessTest, WriteSucceedsWhileTheFileIsOpenForReading) {
  const std::string path = Write("open.bmp", SmallBitmap());
  HeaderReader reader;
  reader.OpenForReading(path);
  DimensionSet dims;
  dims[HorizontalResolution] = 100.0f;
  dims[VerticalResolution] = 200.0f;
  WriteResolution(dims, path);
  EXPECT_EQ(reader.ReadField(biXPelsPerMeter), 100);
  EXPECT_EQ(reader.ReadField(biYPelsPerMeter), 200);
}

void OpenToRead(const std::string& path) {
  File::Open(path, File::Mode::Read);
}
void OpenToWrite(const std::string& path) {
  File::Open(path, File::Mode::ReadWrite);
}

TEST_F(FileAccessTest, OpenRefusesWhatIsNotAnExistingFile) {
  const std::string folder = Utf8(folder_.Path());
  const std::string missing = folder_.PathOf(
      "n\xC3\xA9"
      "ant.bmp");
  const std::string missingFolder = folder_.PathOf("gone/x.bmp");
  constexpr const char* kNoSuchFile = "No such file or directory";
  constexpr const char* kFolder = "This is a folder, not a file";
  const struct {
    const char* what;
    void (*open)(const std::string&);
    std::string path;
    ErrorNumber number;
    const char* description;
  } cases[] = {
      {"read a missing file", OpenToRead, missing, ErrorNumber::FileNotFound, kNoSuchFile},
      {"write a missing file", OpenToWrite, missing, ErrorNumber::FileNotFound, kNoSuchFile},
      {"read in a missing folder", OpenToRead, missingFolder, ErrorNumber::FileNotFound,
       kNoSuchFile},
      {"read a folder", OpenToRead, folder, ErrorNumber::PathAccess, kFolder},
      {"write a folder", OpenToWrite, folder, ErrorNumber::PathAccess, kFolder},
      {"read nothing chosen", OpenToRead, "", ErrorNumber::FileNotFound, "No file has been chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ERROR(c.open(c.path), c.number, c.description);
  }
  // Opening for writing must never create the file.
  EXPECT_FALSE(fs::exists(FromUtf8(missing)));
}

// Offsets are 64-bit all the way down: an offset past 4 GiB must not wrap
// round to the start of a small file.
TEST_F(FileAccessTest, ReadAtPastTheEndRaisesFileTooShort) {
  const std::string path = Write("short.bmp", SmallBitmap());
  const File file = File::Open(path, File::Mode::Read);
  EXPECT_EQ(file.Size(), 70u);
  std::array<unsigned char, 4> bytes{};
  file.ReadAt(66, bytes.data(), bytes.size());
  const std::uint64_t offsets[] = {67, 70, 1000, (std::uint64_t{1} << 32) + 2};
  for (const std::uint64_t offset : offsets) {
    SCOPED_TRACE(offset);
    EXPECT_ERROR(file.ReadAt(offset, bytes.data(), bytes.size()), ErrorNumber::FileTooShort,
                 "The file ends before the bytes that were to be read");
  }
}

}  // namespace
}  // namespace quorrin
