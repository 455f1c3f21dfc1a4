// The file layer through its real callers, on whatever system the suite runs:
// on Windows (or Wine) this is what exercises the wide-character paths and the
// positioned reads and writes of the Windows branch.
#include "common/file_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "dims/dimension_set.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

void PutInt32(std::vector<unsigned char>& bytes, std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(u >> (8 * i));
}

// A complete 2 x 2, 24-bit bitmap with a BITMAPINFOHEADER at 2835 x 2835
// pixels per metre; the pixel bytes are distinct so that a stray write shows.
std::vector<unsigned char> SmallBitmap() {
  std::vector<unsigned char> bytes(70, 0);
  bytes[0] = 'B', bytes[1] = 'M';
  PutInt32(bytes, 2, 70);
  PutInt32(bytes, 10, 54);
  PutInt32(bytes, 14, 40);
  PutInt32(bytes, biWidth, 2);
  PutInt32(bytes, biHeight, 2);
  bytes[26] = 1;   // planes
  bytes[28] = 24;  // bits per pixel
  PutInt32(bytes, 34, 16);
  PutInt32(bytes, biXPelsPerMeter, 2835);
  PutInt32(bytes, biYPelsPerMeter, 2835);
  for (std::size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  return bytes;
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// A folder of its own under the system's temporary folder, removed afterwards.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quorrin-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '-';
    folder_ = fs::temp_directory_path() / name;
    fs::remove_all(LongForm(folder_));
    fs::create_directories(LongForm(folder_));
  }
  // What Write() made goes first, deepest first: libstdc++ for Windows cannot
  // list a folder whose path is longer than MAX_PATH, so remove_all alone
  // would fail on the long-path case.
  void TearDown() override {
    std::error_code ignored;
    for (auto made = made_.rbegin(); made != made_.rend(); ++made)
      fs::remove(LongForm(*made), ignored);
    fs::remove_all(LongForm(folder_));
  }

  // Creates `relative` (UTF-8, '/' between parts) holding `bytes`; returns
  // the path as the program would be handed it.
  std::string Write(const std::string& relative, const std::vector<unsigned char>& bytes) {
    const fs::path path = folder_ / FromUtf8(relative);
    fs::path folder = folder_;
    for (const fs::path& part : FromUtf8(relative).parent_path()) {
      folder /= part;
      if (fs::create_directory(LongForm(folder))) made_.push_back(folder);
    }
    made_.push_back(path);
    std::ofstream out(LongForm(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << "fixture not written: " << Utf8(path);
    return Utf8(path);
  }

  static std::vector<unsigned char> Contents(const std::string& path) {
    std::ifstream in(LongForm(FromUtf8(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The fixture itself goes through the C++ library, which on Windows needs
  // the \\?\ form for long paths; the code under test is handed the plain one.
  static fs::path LongForm(const fs::path& path) {
#ifdef _WIN32
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().native());
#endif
    return path;
  }

  fs::path folder_;
  std::vector<fs::path> made_;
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
  const std::vector<unsigned char> original = SmallBitmap();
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

  std::vector<unsigned char> expected = original;
  PutInt32(expected, biXPelsPerMeter, 3780);
  PutInt32(expected, biYPelsPerMeter, 1002);
  EXPECT_EQ(Contents(path), expected);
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

Error ErrorFrom(void (*action)(const std::string&), const std::string& path) {
  try {
    action(path);
  } catch (const Error& e) {
    return e;
  }
  return Error(ErrorNumber::None, "nothing was raised");
}

void OpenToRead(const std::string& path) {
  File::Open(path, File::Mode::Read);
}
void OpenToWrite(const std::string& path) {
  File::Open(path, File::Mode::ReadWrite);
}

TEST_F(FileAccessTest, OpenRefusesWhatIsNotAnExistingFile) {
  const std::string folder = Utf8(folder_);
  const std::string missing = Utf8(folder_ / FromUtf8("n\xC3\xA9"
                                                      "ant.bmp"));
  const std::string missingFolder = Utf8(folder_ / "gone" / "x.bmp");
  const struct {
    const char* what;
    void (*open)(const std::string&);
    std::string path;
    ErrorNumber expected;
  } cases[] = {
      {"read a missing file", OpenToRead, missing, ErrorNumber::FileNotFound},
      {"write a missing file", OpenToWrite, missing, ErrorNumber::FileNotFound},
      {"read in a missing folder", OpenToRead, missingFolder, ErrorNumber::FileNotFound},
      {"read a folder", OpenToRead, folder, ErrorNumber::PathAccess},
      {"write a folder", OpenToWrite, folder, ErrorNumber::PathAccess},
      {"read nothing chosen", OpenToRead, "", ErrorNumber::FileNotFound},
  };
  for (const auto& c : cases) {
    const Error e = ErrorFrom(c.open, c.path);
    EXPECT_EQ(e.Number(), static_cast<std::int32_t>(c.expected))
        << c.what << ": " << e.Description();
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
    try {
      file.ReadAt(offset, bytes.data(), bytes.size());
      ADD_FAILURE() << "read at " << offset << " did not fail";
    } catch (const Error& e) {
      EXPECT_TRUE(e.Is(ErrorNumber::FileTooShort)) << "at " << offset << ": " << e.Description();
    }
  }
}

}  // namespace
}  // namespace quorrin
