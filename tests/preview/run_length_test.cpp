#include "preview/run_length.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "preview/plan.h"
#include "support/bitmap_writer.h"
#include "support/temp_folder.h"

namespace quorrin::preview {
namespace {

using Bytes = std::vector<unsigned char>;

// Codes of every kind in random order: runs (short, and longer than a row),
// literal groups of odd and even length, ends of line, deltas right and
// down, sometimes an end of bitmap before the data ends, sometimes data cut
// off inside a code. `runs`: mostly short runs, rows left by deltas down,
// so that a row's start column depends on many runs counted together.
Bytes RandomCodes(std::mt19937& random, unsigned bits, std::size_t count, bool runs) {
  Bytes codes;
  const auto byte = [&] { return static_cast<unsigned char>(random() & 0xFF); };
  const auto colour = [&] {
    const int n = bits == 24 ? 3 : 1;
    for (int i = 0; i < n; ++i) codes.push_back(byte());
  };
  for (std::size_t i = 0; i < count; ++i) {
    unsigned kind = random() % 100;
    if (runs) kind = kind < 90 ? 0 : kind < 97 ? 90 : 75;
    if (kind < 55) {
      codes.push_back(
          static_cast<unsigned char>(kind < 45 ? 1 + random() % 4 : 1 + random() % 255));
      colour();
    } else if (kind < 75) {
      const unsigned n = 3 + random() % 14;
      codes.insert(codes.end(), {0, static_cast<unsigned char>(n)});
      const unsigned bytes = bits == 8 ? n : bits == 4 ? (n + 1) / 2 : 3 * n;
      for (unsigned j = 0; j < bytes + bytes % 2; ++j) codes.push_back(byte());
    } else if (kind < 90) {
      codes.insert(codes.end(), {0, 0});
    } else if (kind < 99) {
      codes.insert(codes.end(), {0, 2, static_cast<unsigned char>(random() % 9),
                                 static_cast<unsigned char>(random() % 3)});
    } else {
      codes.insert(codes.end(), {0, 1});
    }
  }
  if (random() % 3 == 0) codes.resize(codes.size() - 1 - random() % 3);
  return codes;
}

testing::BitmapShape ShapeOf(unsigned bits, std::int32_t width, std::int32_t height) {
  // Compression 4 under a 40-byte header is OS/2's 24-bit run-length coding
  // when the data does not start as JPEG.
  testing::BitmapShape shape =
      testing::MakeShape(40, static_cast<std::uint16_t>(bits), width, height,
                         bits == 8   ? 1
                         : bits == 4 ? 2
                                     : 4);
  // A palette shorter than the indices reach, so that some show black.
  for (std::uint32_t i = 0; i < (bits == 8 ? 200u : bits == 4 ? 12u : 0u); ++i)
    shape.palette.push_back((i * 53 % 256) << 16 | (i * 29 % 256) << 8 | (i * 97 % 256));
  return shape;
}

PreviewPicture Reduced(const File& file, const PreviewOptions& options,
                       const RunLengthTuning& tuning) {
  const Plan plan = MakePlan(file);
  EXPECT_TRUE(plan.refusal.empty()) << plan.refusal;
  return ReduceRunLength(file, plan, GeometryOf(plan, options), tuning);
}

struct Split {
  const char* name;
  RunLengthTuning tuning;
};

// However the codes are shared out (one thread or several; one buffer, or
// buffers so small that rows are carried from one to the next, or that no
// job fits and the decoding starts over on one thread), the picture is the
// one the code-by-code decoding makes.
TEST(RunLengthTest, SharedOutDecodingMatchesTheSerialOne) {
  const Split splits[] = {
      {"one-thread-one-buffer", {.threads = 1}},
      {"three-threads-one-buffer", {.threads = 3}},
      {"three-threads-carrying", {.bufferBytes = 96, .threads = 3}},
      {"one-thread-carrying", {.bufferBytes = 40, .threads = 1}},
      {"buffers-too-small", {.bufferBytes = 16, .threads = 2}},
  };
  struct Size {
    std::int32_t width, height;
    std::uint32_t maxSide, rows;
  };
  // Unreduced, reduced on both axes with every row averaged, tall bands of
  // which a few rows are sampled, one column for the whole width, and
  // columns a pixel and a twelfth wide, so that most runs cross a column's
  // edge inside a pixel and long ones pass whole columns, and a preview wider
  // than the default 2048.
  const Size sizes[] = {{23, 9, 64, 4}, {37, 29, 7, 0}, {11, 40, 5, 2},
                        {60, 3, 1, 4},  {13, 6, 12, 0}, {2600, 5, 2500, 0}};
  testing::TempFolder folder;
  std::mt19937 random(20);
  int files = 0;
  for (const unsigned bits : {8u, 4u, 24u}) {
    for (const Size& size : sizes) {
      for (const bool topDown : {false, true}) {
        for (int round = 0; round < 8; ++round) {
          const testing::BitmapShape shape =
              ShapeOf(bits, size.width, topDown ? -size.height : size.height);
          const Bytes codes = RandomCodes(random, bits, 40 + random() % 200, round % 2 == 1);
          std::string name = std::to_string(files++);
          name += ".bmp";
          const std::string path = folder.Write(name, testing::WithPixelData(shape, codes));
          const File file = File::Open(path, File::Mode::Read);
          const PreviewOptions options{.maxSide = size.maxSide, .rowsPerPreviewRow = size.rows};
          const PreviewPicture expected = Reduced(file, options, {.serial = true});
          for (const Split& split : splits) {
            SCOPED_TRACE(::testing::Message() << "RLE" << bits << " " << size.width << " x "
                                              << size.height << (topDown ? " top-down" : "")
                                              << ", round " << round << ", " << split.name);
            const PreviewPicture picture = Reduced(file, options, split.tuning);
            ASSERT_EQ(picture.width, expected.width);
            ASSERT_EQ(picture.height, expected.height);
            ASSERT_EQ(picture.pixels, expected.pixels);
          }
        }
      }
    }
  }
}

// Rows so wide that a pixel's position in units of 1 / (width x preview
// width) passes 2^32: runs of every length, literal pixels and deltas across
// the whole row, shared out as the serial decoding does them.
TEST(RunLengthTest, RowsWiderThanThirtyTwoBitPositionsMatchTheSerialDecoding) {
  constexpr std::int32_t kWidth = 3000011, kHeight = 3;
  testing::TempFolder folder;
  std::mt19937 random(31);
  for (const unsigned bits : {8u, 4u}) {
    Bytes codes;
    for (int row = 0; row < kHeight; ++row) {
      for (std::int64_t x = 0; x < kWidth;) {
        const unsigned kind = random() % 10;
        if (kind == 0) {
          codes.insert(codes.end(), {0, 2, static_cast<unsigned char>(random() % 256), 0});
          x += codes[codes.size() - 2];
        } else if (kind == 1) {
          codes.insert(codes.end(), {0, 4, static_cast<unsigned char>(random()),
                                     static_cast<unsigned char>(random())});
          if (bits == 8) codes.insert(codes.end(), {static_cast<unsigned char>(random()), 7});
          x += 4;
        } else {
          const unsigned n = kind < 5 ? 1 + random() % 3 : 1 + random() % 255;
          codes.insert(codes.end(),
                       {static_cast<unsigned char>(n), static_cast<unsigned char>(random())});
          x += n;
        }
      }
      codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    SCOPED_TRACE(::testing::Message() << "RLE" << bits);
    const std::string path =
        folder.Write("wide.bmp", testing::WithPixelData(ShapeOf(bits, kWidth, kHeight), codes));
    const File file = File::Open(path, File::Mode::Read);
    const PreviewOptions options{.maxSide = 2048, .rowsPerPreviewRow = 0};
    const PreviewPicture expected = Reduced(file, options, {.serial = true});
    ASSERT_EQ(expected.width, 2048u);
    for (const std::uint32_t threads : {1u, 3u}) {
      const PreviewPicture picture = Reduced(file, options, {.threads = threads});
      ASSERT_EQ(picture.pixels, expected.pixels) << threads << " threads";
    }
  }
}

// A file cut short while its codes are read (another program truncating
// it): the failure of the read reaches the caller, from the reading threads
// as from the caller's own reads, and nothing waits for a block that never
// comes.
TEST(RunLengthTest, AFileCutShortWhileReadFailsTheDecoding) {
  testing::TempFolder folder;
  Bytes codes;
  for (int row = 0; row < 400; ++row) {
    for (int run = 0; run < 20; ++run) codes.insert(codes.end(), {3, 5});
    codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  const testing::BitmapShape shape = ShapeOf(8, 60, 400);
  const Split splits[] = {
      {"read-ahead-by-threads", {.bufferBytes = 256, .threads = 3}},
      {"read-on-the-caller", {.bufferBytes = 1 << 20, .threads = 3}},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    const std::string path = folder.Write("cut.bmp", testing::WithPixelData(shape, codes));
    const File file = File::Open(path, File::Mode::Read);
    const Plan plan = MakePlan(file);
    ASSERT_TRUE(plan.refusal.empty()) << plan.refusal;
    std::filesystem::resize_file(path, plan.dataStart + codes.size() / 3);
    try {
      (void)ReduceRunLength(file, plan, GeometryOf(plan, {.maxSide = 20}), split.tuning);
      ADD_FAILURE() << "the decoding did not fail";
    } catch (const Error& e) {
      EXPECT_TRUE(e.Is(ErrorNumber::FileTooShort)) << e.Description();
    }
  }
}

}  // namespace
}  // namespace quorrin::preview
