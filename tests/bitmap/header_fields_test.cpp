#include "bitmap/header_fields.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "bitmap_files.h"
#include "common/error.h"
#include "common/table_rows.h"
#include "dims/dimension_set.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/immutable.h"
#include "support/loaded_record.h"
#include "support/other_program_lock.h"
#include "support/read_only_mount.h"
#include "support/temp_folder.h"
#include "support/test_seams.h"

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::Bytes;
using testing::Int32At;
using testing::ReadBytes;
using testing::TempFolder;

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

const char* const kNoBM = "This is not a Windows bitmap (it does not start with \"BM\")";

// The width and height are filled in as well, but a write must not store them:
// ChangesOnlyOffsets38To45 compares the bytes outside the resolutions too.
DimensionSet Resolutions(float horizontal, float vertical) {
  DimensionSet dims;
  dims[WidthPixels] = 800, dims[HeightPixels] = 600;
  dims[HorizontalResolution] = horizontal;
  dims[VerticalResolution] = vertical;
  return dims;
}

// ---- Reading ------------------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* file;
  // Rows list width, height, horizontal and vertical resolution, then optionally the info header
  // size and signature; whatever a row leaves out keeps the default of BitmapFields.
  BitmapFields fields;
};

class ReadFieldsTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFieldsTest, ReadsTheFourFields) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Write(c.file, BitmapBytes(c.fields));
  HeaderReader reader;
  reader.OpenForReading(path);
  EXPECT_EQ(reader.ReadField(biWidth), c.fields.width);
  EXPECT_EQ(reader.ReadField(biHeight), c.fields.height);
  EXPECT_EQ(reader.ReadField(biXPelsPerMeter), c.fields.xPelsPerMeter);
  EXPECT_EQ(reader.ReadField(biYPelsPerMeter), c.fields.yPelsPerMeter);
  reader.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadFieldsTest,
    ::testing::Values(ReadCase{"Plain", "plain.bmp", {800, 600, 2835, 3780}},
                      ReadCase{"NoResolution", "zero.bmp", {800, 600, 0, 0}},
                      ReadCase{"TopDown", "topdown.bmp", {800, -600, 2835, 2835}},
                      ReadCase{"ExtremeValues", "extreme.bmp", {kMax32, kMin32, -1, kMin32}},
                      ReadCase{"RunLengthEncoded", "picture.rle", {1024, 768, 3780, 3780}},
                      // Reading validates nothing: any file shows what its offsets hold.
                      ReadCase{"WithoutSignature", "old.bmp", {16, 16, 7, 9, 40, {'X', 'Y'}}},
                      ReadCase{"UnknownHeaderSize", "odd.bmp", {16, 16, 7, 9, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// A core header's pixel counts are the 16-bit ones at 18 and 20: read as
// 32-bit fields, a 4 x 3 picture would be 196,612 x 0 pixels.
TEST(HeaderReader, CoreHeaderPixelCountsAreSixteenBits) {
  TempFolder folder;
  HeaderReader reader;
  reader.OpenForReading(folder.Write(
      "core.bmp", BitmapBytes({.width = 4 | 3 << 16, .height = 0x7FFF7FFF, .infoHeaderSize = 12})));
  EXPECT_EQ(reader.ReadField(biWidth), 4);
  EXPECT_EQ(reader.ReadField(biHeight), 3);
  ASSERT_TRUE(reader.Header());
  EXPECT_EQ(reader.Header()->NoResolutionReason(), "its 12-byte header has no resolution fields");
}

struct ShortCase {
  const char* name;
  // Bytes kept from the start of the file; the last offset present is one less.
  std::size_t length;
  HeaderField field;
  bool readable;
};

class ShortFileTest : public ::testing::TestWithParam<ShortCase> {};

// A field is readable when its own four bytes are there, whatever else is cut off.
TEST_P(ShortFileTest, FieldPastTheEndIsTooShort) {
  const ShortCase& c = GetParam();
  TempFolder folder;
  Bytes bytes = BitmapBytes();
  bytes.resize(c.length);
  HeaderReader reader;
  reader.OpenForReading(folder.Write("short.bmp", bytes));
  if (c.readable) {
    // The expected value comes from the uncut bytes, with the field itself serving as the offset.
    EXPECT_EQ(reader.ReadField(c.field), Int32At(BitmapBytes(), c.field));
  } else {
    EXPECT_ERROR(reader.ReadField(c.field), ErrorNumber::FileTooShort,
                 "The file is too short to hold a bitmap header");
  }
}

// The width fills offsets 18 to 21, so 20 bytes hold half of it and 22 hold it whole. With 45
// bytes the last offset is 44: the horizontal resolution at 38 to 41 is complete, but the vertical
// one at 42 to 45 lacks its last byte.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortFileTest,
    ::testing::Values(ShortCase{"Empty", 0, biWidth, false},
                      ShortCase{"TenBytes", 10, biWidth, false},
                      ShortCase{"WidthHalfThere", 20, biWidth, false},
                      ShortCase{"WidthJustThere", 22, biWidth, true},
                      ShortCase{"FortyFiveHasHorizontal", 45, biXPelsPerMeter, true},
                      ShortCase{"FortyFiveLacksVertical", 45, biYPelsPerMeter, false},
                      ShortCase{"FortySixHasVertical", 46, biYPelsPerMeter, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderReader, MissingFileIsNotFound) {
  TempFolder folder;
  HeaderReader reader;
  EXPECT_ERROR(reader.OpenForReading(folder.PathOf("missing.bmp")), ErrorNumber::FileNotFound,
               "No such file or directory");
  // Opening for reading must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("missing.bmp")));
}

TEST(HeaderReader, FolderIsRefused) {
  TempFolder folder;
  std::filesystem::create_directory(folder.PathOf("x.bmp"));
  HeaderReader reader;
  EXPECT_ERROR(reader.OpenForReading(folder.PathOf("x.bmp")), ErrorNumber::PathAccess,
               "This is a folder, not a file");
}

// Covers both ways of having nothing open: a reader that was never opened, and one that was
// closed.
TEST(HeaderReader, ReadingWithNothingOpenIsNotOpen) {
  TempFolder folder;
  HeaderReader reader;
  EXPECT_ERROR(reader.ReadField(biWidth), ErrorNumber::FileNotOpen, "The file is not open");
  reader.OpenForReading(folder.Write("a.bmp", BitmapBytes()));
  reader.CloseAll();
  reader.CloseAll();  // closing again does nothing
  EXPECT_ERROR(reader.ReadField(biWidth), ErrorNumber::FileNotOpen, "The file is not open");
}

// A failed open must not leave the previous file readable under the new name.
TEST(HeaderReader, FailedOpenLeavesNothingOpen) {
  TempFolder folder;
  HeaderReader reader;
  reader.OpenForReading(folder.Write("a.bmp", BitmapBytes({640, 480, 1, 2})));
  // Opened without closing a.bmp first: the second open replaces the first, as the width of 320
  // shows.
  reader.OpenForReading(folder.Write("b.bmp", BitmapBytes({320, 240, 3, 4})));
  EXPECT_EQ(reader.ReadField(biWidth), 320);
  EXPECT_ERROR(reader.OpenForReading(folder.PathOf("missing.bmp")), ErrorNumber::FileNotFound,
               "No such file or directory");
  EXPECT_ERROR(reader.ReadField(biWidth), ErrorNumber::FileNotOpen, "The file is not open");
}

// ---- One table of header kinds ------------------------------------------------

// A 4 x 3 picture whose information header claims `size` bytes: the core
// header's own layout for 12, else a 124-byte header cut to that size (the
// fields below 40 bytes are where every longer kind has them).
Bytes WithInfoHeaderOf(std::uint32_t size) {
  testing::BitmapShape shape;
  shape.width = 4, shape.height = 3;
  shape.infoHeaderSize = size == 12 ? 12 : 124;
  Bytes bytes = testing::EncodeBitmap(
      shape, [](std::uint32_t x, std::uint32_t y) { return x * 0x10203u + y * 0x302010u; });
  testing::PutInt32(bytes, 14, static_cast<std::int32_t>(size));
  return bytes;
}

// For every size an information header could claim, the header reader, the
// preview and the writer decide by the same row: what the preview shows is a
// bitmap to show and set, and what the writer writes is what the table says
// holds resolution fields.
TEST(HeaderKinds, ReaderPreviewAndWriterAgreeOnEverySize) {
  TempFolder folder;
  for (std::uint32_t size = 0; size <= 130; ++size) {
    SCOPED_TRACE("a " + std::to_string(size) + "-byte information header");
    const Bytes bytes = WithInfoHeaderOf(size);
    const std::string path = folder.Write("kind.bmp", bytes);
    const BitmapHeader header = BitmapHeader::FromBytes(bytes.data(), bytes.size());
    bool shown = true;
    try {
      MakePreview(File::Open(path, File::Mode::Read));
    } catch (const Error&) {
      shown = false;
    }
    EXPECT_EQ(shown, !header.NotABitmap().has_value());
    const std::optional<HeaderKindRow> row = FindHeaderKind(size);
    EXPECT_EQ(shown, row && row->previewReads);
    bool written = true;
    try {
      WriteResolution(Resolutions(100, 200), path);
    } catch (const Error& e) {
      written = false;
      EXPECT_EQ(ReadBytes(path), bytes);
      ASSERT_TRUE(header.ResolutionRefusal());
      EXPECT_EQ(e.Description(), header.ResolutionRefusal()->Description());
    }
    EXPECT_EQ(written, row && row->resolutionFields);
  }
}

// ---- Writing ------------------------------------------------------------------

struct WriteCase {
  const char* name;
  const char* file;
  float horizontal, vertical;
  // The whole numbers expected at offsets 38 and 42 after rounding.
  std::int32_t storedHorizontal, storedVertical;
};

class WriteResolutionTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteResolutionTest, ChangesOnlyOffsets38To45) {
  const WriteCase& c = GetParam();
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write(c.file, before);

  WriteResolution(Resolutions(c.horizontal, c.vertical), path);

  const Bytes after = ReadBytes(path);
  // Has to stop the test on failure, because the loop below indexes both arrays by the length of
  // the first.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Int32At(after, 38), c.storedHorizontal);
  EXPECT_EQ(Int32At(after, 42), c.storedVertical);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Offsets 38 to 41 hold the horizontal resolution and 42 to 45 the vertical one; outside them
    // each byte must be as it was.
    if (i < 38 || i > 45) {
      EXPECT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
}

// Halves go to the even neighbour: 2834.5 gives 2834 and 2835.5 gives 2836, whereas rounding
// halves up would give 2835 for the first and cutting off the fraction 2835 for the second. Near
// the upper limit floats lie 128 apart, so 2147483520 is the largest one that still fits in 32
// signed bits, while -2147483648 is itself a float and fits exactly.
INSTANTIATE_TEST_SUITE_P(
    Values, WriteResolutionTest,
    ::testing::Values(WriteCase{"HalvesToEven", "a.bmp", 2834.5f, 2835.5f, 2834, 2836},
                      WriteCase{"TwoHundredPerInch", "a.bmp", 7874.0156f, 7874.0156f, 7874, 7874},
                      WriteCase{"AxesKeptApart", "a.bmp", 3780.0f, 1.0f, 3780, 1},
                      WriteCase{"Zero", "a.bmp", 0.0f, 0.0f, 0, 0},
                      WriteCase{"Negative", "a.bmp", -2834.5f, -1.0f, -2834, -1},
                      WriteCase{"Int32Limits", "a.bmp", 2147483520.0f, -2147483648.0f, 2147483520,
                                kMin32},
                      WriteCase{"RunLengthEncoded", "a.rle", 2834.5f, 7874.0156f, 2834, 7874}),
    [](const auto& info) { return std::string(info.param.name); });

// What Apply writes for an edit: an axis whose slots are still the loaded
// ones keeps the integer the file stored, which a float may not hold; only a
// changed axis is rounded from its slot, and only it can overflow.
struct KeptCase {
  const char* name;
  std::array<std::int32_t, 2> stored;
  std::optional<float> newHorizontal;  // typed into the horizontal axis
  std::array<std::int32_t, 2> written;
};

class KeptAxisTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptAxisTest, UnchangedAxisIsWrittenAsStored) {
  const KeptCase& c = GetParam();
  const DimensionSet loaded = testing::LoadedRecord(800, 600, c.stored[0], c.stored[1]);
  DimensionSet current = loaded;
  if (c.newHorizontal) {
    current[HorizontalResolution] = *c.newHorizontal;
    current[PhysicalWidth] = 800 / *c.newHorizontal;
  }
  EXPECT_EQ(ResolutionFieldValues(current, loaded, c.stored), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, KeptAxisTest,
    ::testing::Values(
        KeptCase{"NoEditAboveTwoToThe24", {16777217, -16777217}, {}, {16777217, -16777217}},
        KeptCase{"NoEditAtTheLargestField", {kMax32, kMax32}, {}, {kMax32, kMax32}},
        KeptCase{"OtherAxisEdited", {2835, 16777217}, 3000.0f, {3000, 16777217}},
        KeptCase{"EditedAxisIsRoundedAsAFloat", {2835, 2835}, 16777217.0f, {16777216, 2835}},
        KeptCase{"UneditedAxisCannotOverflow", {2835, kMax32}, 3000.0f, {3000, kMax32}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolutionFieldValues, OverflowNamesTheLimitsInTheGivenDigits) {
  const DimensionSet loaded = testing::LoadedRecord(800, 600, 2835, 2835);
  DimensionSet current = loaded;
  current[VerticalResolution] = 3e9f;
  EXPECT_ERROR(ResolutionFieldValues(current, loaded, {2835, 2835}, {".", ",", "-"}),
               ErrorNumber::Overflow,
               "Overflow: a resolution cannot be stored in the file (this program writes whole "
               "numbers of pixels per metre from -2.147.483.648 to 2.147.483.520)");
}

// Headers that hold the resolutions at 38..45, however long the file.
struct AcceptedCase {
  const char* name;
  // The size the header claims for itself, which need not agree with the length of the file.
  std::uint32_t infoHeaderSize;
  std::size_t length;
};

class WriteAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(WriteAcceptedTest, Writes) {
  const AcceptedCase& c = GetParam();
  TempFolder folder;
  BitmapFields fields;
  fields.infoHeaderSize = c.infoHeaderSize;
  Bytes before = BitmapBytes(fields);
  // Cuts the file to the row's length without touching the claimed header size.
  before.resize(c.length);
  const std::string path = folder.Write("a.bmp", before);
  WriteResolution(Resolutions(100.0f, 200.0f), path);
  Bytes after = ReadBytes(path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Int32At(after, 38), 100);
  EXPECT_EQ(Int32At(after, 42), 200);
}

INSTANTIATE_TEST_SUITE_P(Headers, WriteAcceptedTest,
                         ::testing::Values(AcceptedCase{"InfoHeaderEndsAtFields", 40, 46},
                                           AcceptedCase{"Version2Header", 52, 70},
                                           AcceptedCase{"Version4Header", 108, 70},
                                           AcceptedCase{"Version5Header", 124, 70},
                                           AcceptedCase{"ShortestOs2HeaderWithFields", 32, 46},
                                           AcceptedCase{"LongestOs2Header", 64, 70}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  // The complete content of the file before the attempt, and what it must still be afterwards.
  Bytes bytes;
  float horizontal, vertical;
  std::int32_t number;
  const char* description;
};

// A valid bitmap cut off after the given number of bytes, so that length is the one thing wrong
// with it.
Bytes Truncated(std::size_t length) {
  Bytes bytes = BitmapBytes();
  bytes.resize(length);
  return bytes;
}

// An otherwise valid bitmap whose info header claims the given size; the file itself does not get
// shorter.
Bytes WithHeaderSize(std::uint32_t size) {
  BitmapFields fields;
  fields.infoHeaderSize = size;
  return BitmapBytes(fields);
}

Bytes WithSignature(char first, char second) {
  BitmapFields fields;
  fields.signature[0] = first, fields.signature[1] = second;
  return BitmapBytes(fields);
}

class WriteRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// All or nothing: a refused write leaves every byte and the length as it was.
TEST_P(WriteRefusedTest, LeavesTheFileUnchanged) {
  const RefusedCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", c.bytes);
  EXPECT_ERROR(WriteResolution(Resolutions(c.horizontal, c.vertical), path), c.number,
               c.description);
  EXPECT_EQ(ReadBytes(path), c.bytes);
}

constexpr const char* kTooLarge =
    "Overflow: a resolution cannot be stored in the file (this program writes whole numbers of "
    "pixels per metre from -2,147,483,648 to 2,147,483,520)";
constexpr const char* kOs2TooShort =
    "This is not a Windows bitmap whose header holds a resolution (its 31-byte OS/2 header has no "
    "resolution fields)";
constexpr const char* kTooShort = "The file is too short to hold a bitmap header";

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRefusedTest,
    ::testing::Values(
        RefusedCase{"HorizontalOverflows", BitmapBytes(), 2147483648.0f, 2834.5f, 6, kTooLarge},
        RefusedCase{"VerticalOverflows", BitmapBytes(), 2834.5f, 2147483648.0f, 6, kTooLarge},
        RefusedCase{"VerticalBelowInt32", BitmapBytes(), 2834.5f, -2147483904.0f, 6, kTooLarge},
        RefusedCase{"InfiniteResolution", BitmapBytes(), 2834.5f, kInf, 6, kTooLarge},
        RefusedCase{"NaNResolution", BitmapBytes(), std::numeric_limits<float>::quiet_NaN(),
                    2834.5f, 6, kTooLarge},
        RefusedCase{"Empty", Bytes{}, 2834.5f, 2834.5f, 321,
                    "This is not a Windows bitmap (the file is empty)"},
        RefusedCase{"EndsInsideVertical", Truncated(45), 2834.5f, 2834.5f, 62, kTooShort},
        RefusedCase{"EndsBeforeFields", Truncated(30), 2834.5f, 2834.5f, 62, kTooShort},
        RefusedCase{"EndsBeforeHeaderSize", Truncated(17), 2834.5f, 2834.5f, 62, kTooShort},
        // The signature is looked at first, however short the file.
        RefusedCase{"TextOfThreeBytes", Bytes{'a', 'b', '\n'}, 2834.5f, 2834.5f, 321, kNoBM},
        RefusedCase{"NoSignature", WithSignature('X', 'Y'), 2834.5f, 2834.5f, 321, kNoBM},
        RefusedCase{"SignatureReversed", WithSignature('M', 'B'), 2834.5f, 2834.5f, 321, kNoBM},
        RefusedCase{"CoreHeader", WithHeaderSize(12), 2834.5f, 2834.5f, 321,
                    "This is not a Windows bitmap whose header holds a resolution (its 12-byte "
                    "header has no resolution fields)"},
        RefusedCase{"HeaderOneShort", WithHeaderSize(31), 2834.5f, 2834.5f, 321, kOs2TooShort},
        // Sizes no kind of header has: offsets 38..45 may be anything.
        RefusedCase{"HeaderOf200Bytes", WithHeaderSize(200), 2834.5f, 2834.5f, 321,
                    "This is not a Windows bitmap (its 200-byte header is of a kind this program "
                    "does not know)"},
        RefusedCase{"HeaderOf13Bytes", WithHeaderSize(13), 2834.5f, 2834.5f, 321,
                    "This is not a Windows bitmap (its 13-byte header is of a kind this program "
                    "does not know)"},
        RefusedCase{"NegativeWidth", BitmapBytes({.width = -100}), 2834.5f, 2834.5f, 321,
                    "This is not a Windows bitmap (its width is negative: -100 pixels)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteResolution, MissingFileIsNotCreated) {
  TempFolder folder;
  const std::string path = folder.PathOf("missing.bmp");
  EXPECT_ERROR(WriteResolution(Resolutions(2835, 2835), path), ErrorNumber::FileNotFound,
               "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// An empty path shares its number with a missing file but has words of its own.
TEST(WriteResolution, EmptyPathIsRefused) {
  EXPECT_ERROR(WriteResolution(Resolutions(2835, 2835), ""), ErrorNumber::FileNotFound,
               "No file has been chosen");
}

TEST(WriteResolution, FolderIsRefused) {
  TempFolder folder;
  std::filesystem::create_directory(folder.PathOf("x.bmp"));
  EXPECT_ERROR(WriteResolution(Resolutions(2835, 2835), folder.PathOf("x.bmp")),
               ErrorNumber::PathAccess, "This is a folder, not a file");
}

#ifndef _WIN32
TEST(WriteResolution, NamedPipeIsRefused) {
  TempFolder folder;
  const std::string path = folder.PathOf("pipe.bmp");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_ERROR(WriteResolution(Resolutions(2835, 2835), path), ErrorNumber::NotAFile,
               "This is a device, pipe or socket, not a file");
}
#endif

using testing::LockKind;
using testing::OtherProgramLock;

class FileLockedTest : public ::testing::TestWithParam<LockKind> {};

TEST_P(FileLockedTest, IsRefusedAndUnchanged) {
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write("locked.bmp", before);
  OtherProgramLock holder(path, GetParam());
  ASSERT_TRUE(holder.Locked());

  EXPECT_ERROR(WriteResolution(Resolutions(7874.0156f, 7874.0156f), path), ErrorNumber::FileLocked,
               "The file is locked by another program");
  EXPECT_EQ(ReadBytes(path), before);
  if (!testing::kLocksBarReads) {
    // Loading takes no lock, so the file still reads.
    HeaderReader reader;
    reader.OpenForReading(path);
    EXPECT_EQ(reader.ReadField(biXPelsPerMeter), 2835);
    reader.CloseAll();
  }

  holder.Release();
  WriteResolution(Resolutions(7874.0156f, 7874.0156f), path);
  EXPECT_EQ(Int32At(ReadBytes(path), 38), 7874);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileLockedTest, ::testing::ValuesIn(testing::kLockKinds),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

#ifndef _WIN32
// Asking leaves nothing behind: while a file that was checked is still open,
// another program takes any kind of lock on it.
TEST_P(FileLockedTest, CheckTakesNoLockOfItsOwn) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", BitmapBytes());
  File file = File::Open(path, File::Mode::ReadWrite);
  file.RefuseIfLocked();
  OtherProgramLock holder(path, GetParam());
  EXPECT_TRUE(holder.Locked());
}
#endif

// What the account running the tests may not do to a file. Root may write
// and read whatever the permission bits say (and so may Wine run by root);
// scripts/test-unprivileged runs these rows as another user.
bool MayOpenForWriting(const std::string& path) {
  // Opening for both input and output neither creates nor empties the file, so the probe leaves
  // its content alone.
  return std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).is_open();
}

struct ProtectedCase {
  const char* name;
  std::filesystem::perms mode;
};

class ProtectedFileTest : public ::testing::TestWithParam<ProtectedCase> {};

TEST_P(ProtectedFileTest, IsRefusedAndUnchanged) {
  namespace fs = std::filesystem;
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write("protected.bmp", before);
  fs::permissions(path, GetParam().mode);
  // Tries the open itself instead of looking at the account, so the test is skipped wherever the
  // permission bits do not bind. The skip returns at once, hence the permissions are restored
  // before it.
  if (MayOpenForWriting(path)) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    GTEST_SKIP() << "this account may open the file for writing all the same";
  }
  EXPECT_ERROR(WriteResolution(Resolutions(1, 1), path), ErrorNumber::PermissionDenied,
               "Permission denied");
  // In the write-only case the test could not read the bytes back without this.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadBytes(path), before);
}

const ProtectedCase kProtectedCases[] = {
    {"ReadOnly", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                     std::filesystem::perms::others_read},
#ifndef _WIN32
    // Apply reads the header before it writes, so a file it may only write
    // is refused too, before a byte is written.
    {"WriteOnly", std::filesystem::perms::owner_write},
#endif
};

INSTANTIATE_TEST_SUITE_P(Modes, ProtectedFileTest, ::testing::ValuesIn(kProtectedCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Windows refuses a handle that may write a file with the read-only
// attribute; Wine hands one out, so the attribute is looked at on the handle
// too, also when another program sets it after the file was opened.
class ReadOnlyAttributeTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadOnlyAttributeTest, IsRefusedAndUnchanged) {
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write("a.bmp", before);
  const std::wstring wide = std::filesystem::path(path).wstring();
  const auto setReadOnly = [&] { SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY); };
  if (GetParam())
    testing::OnSeam(testing::Seam::BeforeWrite, setReadOnly);
  else
    setReadOnly();
  EXPECT_ERROR(WriteResolution(Resolutions(1, 1), path), ErrorNumber::PermissionDenied,
               "Permission denied");
  testing::ClearSeams();
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReadOnlyAttributeTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "SetWhileWriting" : "SetBeforeWriting");
});
#endif

#ifndef _WIN32
// Apply writes in place and makes no file beside it, so a folder it may not
// write to does not stop it (the open dialog refuses such files by its own
// rule).
TEST(WriteResolution, FileInReadOnlyFolderIsWrittenInPlace) {
  namespace fs = std::filesystem;
  TempFolder folder;
  const std::string path = folder.Write("locked/a.bmp", BitmapBytes());
  fs::permissions(folder.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  WriteResolution(Resolutions(100, 200), path);
  Bytes expected = BitmapBytes();
  testing::PutInt32(expected, biXPelsPerMeter, 100);
  testing::PutInt32(expected, biYPelsPerMeter, 200);
  EXPECT_EQ(ReadBytes(path), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path() / "locked"), {}), 1);
}
#endif

#ifdef __linux__
TEST(WriteResolution, FileOnReadOnlyDiskIsUnchanged) {
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write("a.bmp", before);
  const std::optional<std::string> seen =
      testing::OnReadOnlyMount(testing::Utf8(folder.Path()), [&]() -> std::string {
        try {
          WriteResolution(Resolutions(1, 1), path);
          return "written";
        } catch (const Error& e) {
          return std::to_string(e.Number()) + " " + e.Description();
        }
      });
  if (!seen) GTEST_SKIP() << "this system lets the tests mount nothing, even in a namespace";
  EXPECT_EQ(*seen, "70 Permission denied: the disk is read-only");
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(WriteResolution, ImmutableFileIsUnchanged) {
  TempFolder folder;
  const Bytes before = BitmapBytes();
  const std::string path = folder.Write("immutable.bmp", before);
  const testing::ImmutableFile immutable(path);
  if (!immutable.Set()) GTEST_SKIP() << "this account or file system cannot make a file immutable";
  EXPECT_ERROR(WriteResolution(Resolutions(1, 1), path), ErrorNumber::PermissionDenied,
               "Permission denied: the file is marked immutable");
  EXPECT_EQ(ReadBytes(path), before);
}
#endif

}  // namespace
}  // namespace quorrin
