// `show` on every kind of file: the line it prints after the path, its exit
// status, and that it never changes a file.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::Bytes;

// Used with two sizes on either side of a limit. At 45 bytes the pixel counts are there but the
// last byte of the vertical resolution is missing, so `show` still prints a line and exits with 0.
// At 20 bytes the file ends inside the width, which takes up bytes 18 to 21 counted from 0, and
// the command fails.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// An OS/2 2.x header (64 bytes) with the given compression code, whose
// meaning is OS/2's own: 3 is Huffman coding, 4 run-length 24-bit.
Bytes Os2Header(std::uint32_t compression) {
  Bytes bytes = BitmapBytes({.infoHeaderSize = 64});
  testing::PutInt32(bytes, 30, static_cast<std::int32_t>(compression));
  return bytes;
}

struct ShowCase {
  const char* name;
  // The name the bytes are written under; the run-length cases use .RLE and .rle, so a file named
  // on the command line need not end in .bmp.
  const char* file;
  Bytes bytes;
  std::vector<std::string> options;
  const char* line;  // after "<path>: "; empty when the file fails
  // Expected after "quorrin-cli: <path>: " on standard error; when empty, the test does not look
  // for a message.
  const char* problem;
  // Also decides which summary the test looks for: 0 means one file shown, anything else one file
  // failed.
  int status;
};

class ShowTest : public testing::CliTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowTest, PrintsOneLinePerBitmap) {
  const ShowCase& c = GetParam();
  const std::string path = Write(c.file, c.bytes);
  // Taken after Write and before the run, so a difference at the end can only come from what
  // happened during the run.
  const testing::FileState before = testing::StateOf(path);
  std::vector<std::string> args = {"show", path};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, c.status);
  // `*c.line` is the first character, which is the terminating zero for an empty string, so a
  // failing case demands that standard output be completely empty. The comparison is exact, so the
  // summary must not appear here.
  EXPECT_EQ(run.out, *c.line ? path + ": " + c.line + "\n" : "");
  // A search instead of an exact match, because the summary is written to standard error as well.
  // The newline at the end of the searched text still makes the message match to its end.
  if (*c.problem) {
    EXPECT_NE(run.err.find("quorrin-cli: " + path + ": " + c.problem + "\n"), std::string::npos)
        << run.err;
  }
  // Unlike `set`, `show` puts its summary on standard error, which leaves standard output with
  // nothing but the lines about files.
  EXPECT_NE(run.err.find(c.status == 0 ? "1 shown, 0 failed" : "0 shown, 1 failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testing::StateOf(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShowTest,
    ::testing::Values(
        ShowCase{"InfoHeader",
                 "photo.bmp",
                 BitmapBytes(),
                 {},
                 "800 x 600 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 11.11 x 8.332 in, "
                 "40-byte header, 24 bpp, compression none, bottom-up, can be set",
                 "",
                 0},
        ShowCase{
            "InCentimetres",
            "photo.bmp",
            BitmapBytes(),
            {"--unit", "cm"},
            "800 x 600 pixels, 2835 x 2835 px/m (28.3 x 28.3 px/cm), printed 28.219 x 21.164 cm, "
            "40-byte header, 24 bpp, compression none, bottom-up, can be set",
            "",
            0},
        ShowCase{"InMetres",
                 "photo.bmp",
                 BitmapBytes({.xPelsPerMeter = 1000, .yPelsPerMeter = 500}),
                 {"--unit=m"},
                 "800 x 600 pixels, 1000 x 500 px/m, printed 0.8 x 1.2 m, 40-byte header, 24 bpp, "
                 "compression none, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"ZeroResolution",
                 "zero.bmp",
                 BitmapBytes({.xPelsPerMeter = 0, .yPelsPerMeter = 0}),
                 {},
                 "800 x 600 pixels, 0 x 0 px/m (0 x 0 px/in), printed - x - in, 40-byte header, "
                 "24 bpp, compression none, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"TopDown",
                 "top.bmp",
                 testing::Encoded({.width = 5,
                                   .height = -3,
                                   .palette = {},
                                   .xPelsPerMeter = 11811,
                                   .yPelsPerMeter = 11811}),
                 {},
                 "5 x 3 pixels, 11811 x 11811 px/m (300 x 300 px/in), printed 0.017 x 0.01 in, "
                 "40-byte header, 24 bpp, compression none, top-down, can be set",
                 "",
                 0},
        ShowCase{
            "CoreHeader",
            "old.bmp",
            testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}}),
            {},
            "4 x 3 pixels, no resolution, 12-byte header, 24 bpp, compression none, bottom-up, "
            "cannot be set: This is not a Windows bitmap whose header holds a resolution"
            " (its 12-byte header has no resolution fields)",
            "",
            0},
        ShowCase{"V4Bitfields",
                 "v4.bmp",
                 testing::Encoded({.infoHeaderSize = 108,
                                   .width = 3,
                                   .height = 2,
                                   .bitCount = 32,
                                   .compression = 3,
                                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                   .palette = {}}),
                 {},
                 "3 x 2 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 0.042 x 0.028 in, "
                 "108-byte header, 32 bpp, compression bitfields, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"V5",
                 "v5.bmp",
                 testing::Encoded({.infoHeaderSize = 124,
                                   .width = 2,
                                   .height = 2,
                                   .palette = {},
                                   .xPelsPerMeter = 3780,
                                   .yPelsPerMeter = 7559}),
                 {},
                 "2 x 2 pixels, 3780 x 7559 px/m (96 x 192 px/in), printed 0.021 x 0.01 in, "
                 "124-byte header, 24 bpp, compression none, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"Rle8",
                 "scan.RLE",
                 testing::RunLength({.width = 9,
                                     .height = 2,
                                     .bitCount = 8,
                                     .compression = 1,
                                     .palette = std::vector<std::uint32_t>(4, 0x808080)}),
                 {},
                 "9 x 2 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 0.125 x 0.028 in, "
                 "40-byte header, 8 bpp, compression RLE8, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"Rle4",
                 "scan4.rle",
                 testing::RunLength({.width = 9,
                                     .height = 2,
                                     .bitCount = 4,
                                     .compression = 2,
                                     .palette = std::vector<std::uint32_t>(4, 0x808080)}),
                 {},
                 "9 x 2 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 0.125 x 0.028 in, "
                 "40-byte header, 4 bpp, compression RLE4, bottom-up, can be set",
                 "",
                 0},
        ShowCase{
            "ShortOs2Header",
            "os2.bmp",
            testing::Encoded({.infoHeaderSize = 16, .width = 2, .height = 2, .palette = {}}),
            {},
            "2 x 2 pixels, no resolution, 16-byte header, 24 bpp, compression none, bottom-up, "
            "cannot be set: This is not a Windows bitmap whose header holds a resolution (its "
            "16-byte OS/2 header has no resolution fields)",
            "",
            0},
        ShowCase{"Os2Rle24",
                 "os2-24.bmp",
                 Os2Header(4),
                 {},
                 "800 x 600 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 11.11 x 8.332 in, "
                 "64-byte header, 24 bpp, compression RLE24, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"Os2Huffman",
                 "os2-1.bmp",
                 Os2Header(3),
                 {},
                 "800 x 600 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 11.11 x 8.332 in, "
                 "64-byte header, 24 bpp, compression Huffman 1D, bottom-up, can be set",
                 "",
                 0},
        ShowCase{"TooShortForTheResolution",
                 "cut.bmp",
                 Truncated(BitmapBytes(), 45),
                 {},
                 "800 x 600 pixels, no resolution, 40-byte header, 24 bpp, compression none, "
                 "bottom-up, cannot be set: The file is too short to hold a bitmap header",
                 "",
                 0},
        ShowCase{"TooShortForThePixelCounts",
                 "stub.bmp",
                 Truncated(BitmapBytes(), 20),
                 {},
                 "",
                 "The file is too short to hold a bitmap header",
                 1},
        ShowCase{"NotABitmap",
                 "text.bmp",
                 Bytes{'h', 'e', 'l', 'l', 'o'},
                 {},
                 "",
                 "This is not a Windows bitmap (it does not start with \"BM\")",
                 1},
        ShowCase{"Empty",
                 "empty.bmp",
                 Bytes{},
                 {},
                 "",
                 "This is not a Windows bitmap (the file is empty)",
                 1},
        // Where the fields lie is not known, so no number is shown.
        ShowCase{"HeaderOf200Bytes",
                 "odd.bmp",
                 BitmapBytes({.infoHeaderSize = 200}),
                 {},
                 "",
                 "This is not a Windows bitmap (its 200-byte header is of a kind this program "
                 "does not know)",
                 1},
        ShowCase{"NegativeWidth",
                 "minus.bmp",
                 BitmapBytes({.width = -127}),
                 {},
                 "",
                 "This is not a Windows bitmap (its width is negative: -127 pixels)",
                 1}));

}  // namespace
}  // namespace quorrin
