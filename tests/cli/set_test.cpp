// `set` through the real program: each way of asking writes the expected
// eight bytes and nothing else; each refusal and failure names the file and
// leaves it exactly as it was (bytes and modification time); files already
// right and dry runs touch nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;
using testing::Bytes;

// ---- Each way of asking ------------------------------------------------------

struct AskCase {
  const char* name;
  // Written to disk before the run and also the base of the expected result, so a case lists no
  // expected bytes of its own.
  Bytes file;
  // Appended after `set <path>`, one element per argument, which is why `--ppm=5000` is one string
  // while `--ppi` and `300` are two.
  std::vector<std::string> options;
  std::int32_t x, y;  // what the file must hold afterwards
};

class SetAskTest : public testing::CliTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(SetAskTest, WritesTheResolutionAndNothingElse) {
  const AskCase& c = GetParam();
  const std::string path = Write("picture.bmp", c.file);
  std::vector<std::string> args = {"set", path};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 changed, 0 already right, 0 refused, 0 failed\n");
  EXPECT_EQ(run.err, "");
  // Compares the whole file, not just the two fields: the expectation is the original bytes with
  // the resolution replaced, so a changed size, palette or pixel byte fails too.
  EXPECT_EQ(testing::ReadBytes(path), testing::WithResolution(c.file, c.x, c.y));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SetAskTest,
    ::testing::Values(
        AskCase{"PixelsPerInch", BitmapBytes(), {"--ppi", "300"}, 11811, 11811},
        AskCase{"PixelsPerCentimetre", BitmapBytes(), {"--ppcm", "118.11"}, 11811, 11811},
        AskCase{"PixelsPerMetre", BitmapBytes(), {"--ppm=5000"}, 5000, 5000},
        AskCase{"FractionRoundsHalfToEven", BitmapBytes(), {"--ppm", "4000.5"}, 4000, 4000},
        AskCase{"HorizontalOnly", BitmapBytes(), {"--x-ppi", "300"}, 11811, 2835},
        AskCase{"VerticalOnly", BitmapBytes(), {"--y-ppcm", "40"}, 2835, 4000},
        AskCase{
            "EachAxisItsOwn", BitmapBytes(), {"--x-ppi", "300", "--y-ppm", "1000"}, 11811, 1000},
        AskCase{"WidthInInches", BitmapBytes(), {"--width", "10in"}, 3150, 3150},
        AskCase{"HeightInCentimetres", BitmapBytes(), {"--height", "25.4cm"}, 2362, 2362},
        AskCase{"WidthInMetres", BitmapBytes(), {"--width=0.3m"}, 2667, 2667},
        AskCase{"WidthInFeet", BitmapBytes(), {"--width", "1ft"}, 2625, 2625},
        AskCase{"UnitInCapitals", BitmapBytes(), {"--width", "10IN"}, 3150, 3150},
        AskCase{"TopDownHeightStaysPositive",
                BitmapBytes({.height = -600}),
                {"--height", "2in"},
                11811,
                11811},
        AskCase{"FileWithoutResolution",
                BitmapBytes({.xPelsPerMeter = 0, .yPelsPerMeter = 0}),
                {"--ppi", "300"},
                11811,
                11811},
        AskCase{"NegativeStoredResolution",
                BitmapBytes({.xPelsPerMeter = -5, .yPelsPerMeter = -5}),
                {"--width", "10in"},
                3150,
                3150},
        AskCase{"V5Header",
                testing::Encoded({.infoHeaderSize = 124, .width = 30, .height = 2, .palette = {}}),
                {"--width", "0.1in"},
                11811,
                11811},
        // The largest number that is a float below 2^31 is the limit the
        // refusal names.
        AskCase{
            "LargestResolution", BitmapBytes(), {"--ppm", "2147483583"}, 2147483520, 2147483520},
        // An axis the request does not name keeps its integer, which a float
        // cannot hold: 2^24 + 1 would be written as 2^24, and 2^31 - 1 would
        // overflow.
        AskCase{"UnnamedAxisAboveTwoToThe24",
                BitmapBytes({.yPelsPerMeter = 16777217}),
                {"--x-ppm", "3000"},
                3000,
                16777217},
        AskCase{"UnnamedNegativeAxisAboveTwoToThe24",
                BitmapBytes({.xPelsPerMeter = -16777217}),
                {"--y-ppm", "3000"},
                -16777217,
                3000},
        AskCase{"UnnamedAxisAtTheLargestField",
                BitmapBytes({.xPelsPerMeter = 2147483647}),
                {"--y-ppm", "3000"},
                2147483647,
                3000},
        AskCase{"RunLengthEncoded",
                testing::RunLength({.width = 9,
                                    .height = 2,
                                    .bitCount = 8,
                                    .compression = 1,
                                    .palette = std::vector<std::uint32_t>(4, 0x808080)}),
                {"--ppcm", "100"},
                10000,
                10000}));

// ---- Refusals and failures ---------------------------------------------------

// What stands in the way, besides the file's bytes.
enum class Obstacle { None, Missing, Folder, Locked, ReadOnly, Pipe };

// `reason` and `summary` are compared exactly once the test has added the program name, the path
// and the line ends, so they hold just the text in between.
struct RefusalCase {
  const char* name;
  // Left empty for Missing, Folder and Pipe, where the test does not write it.
  Bytes file;
  Obstacle obstacle;
  std::vector<std::string> options;
  const char* reason;
  const char* summary;
};

class SetRefusalTest : public testing::CliTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SetRefusalTest, NamesTheFileAndLeavesItAlone) {
  const RefusalCase& c = GetParam();
  const std::string path = PathOf("picture.bmp");
  if (c.obstacle != Obstacle::Missing && c.obstacle != Obstacle::Folder &&
      c.obstacle != Obstacle::Pipe)
    Write("picture.bmp", c.file);
  if (c.obstacle == Obstacle::Folder) fs::create_directory(path);
  bool asOtherUser = false;
  if (c.obstacle == Obstacle::ReadOnly) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#ifndef _WIN32
    asOtherUser = ::geteuid() == 0;  // root writes read-only files; nobody does not
#endif
    // On Windows this sets the read-only attribute, which quorrin-cli looks
    // at itself: Wine would let it open the file for writing.
  }
#ifndef _WIN32
  if (c.obstacle == Obstacle::Pipe) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
#endif
  const testing::FileState before = testing::StateOf(path);
  // This test program is the other program holding the lock; taken last, as
  // closing any descriptor of the file (reading it) drops a POSIX lock.
  testing::LockHolder lock;
  if (c.obstacle == Obstacle::Locked) {
    ASSERT_TRUE(lock.Lock(path));
  }
  std::vector<std::string> args = {"set", path};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args, asOtherUser);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorrin-cli: " + path + ": " + c.reason + "\n");
  EXPECT_EQ(run.out, std::string(c.summary) + "\n");
  lock.Release();
  if (c.obstacle == Obstacle::ReadOnly)
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(testing::StateOf(path), before);
}

constexpr const char* kRefused = "0 changed, 0 already right, 1 refused, 0 failed";
constexpr const char* kFailed = "0 changed, 0 already right, 0 refused, 1 failed";
constexpr const char* kNoResolution =
    "This is not a Windows bitmap whose header holds a resolution";
constexpr const char* kNoBM = "This is not a Windows bitmap (it does not start with \"BM\")";
constexpr const char* kTooShort = "The file is too short to hold a bitmap header";

// Used with 45 to stop one byte short: the vertical resolution takes up bytes 42 to 45 counted
// from 0, so a file needs at least 46 bytes to hold both fields.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<RefusalCase> RefusalCases() {
  std::vector<RefusalCase> cases = {
      {"CoreHeader",
       testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}}),
       Obstacle::None,
       {"--ppi", "300"},
       "This is not a Windows bitmap whose header holds a resolution (its "
       "12-byte header has no resolution fields)",
       kRefused},
      {"Os2HeaderOf16Bytes",
       testing::Encoded({.infoHeaderSize = 16, .width = 2, .height = 2, .palette = {}}),
       Obstacle::None,
       {"--ppi", "300"},
       "This is not a Windows bitmap whose header holds a resolution (its 16-byte OS/2 header has "
       "no resolution fields)",
       kRefused},
      {"ShortHeader",
       BitmapBytes({.infoHeaderSize = 31}),
       Obstacle::None,
       {"--ppi", "300"},
       "This is not a Windows bitmap whose header holds a resolution (its 31-byte OS/2 header has "
       "no resolution fields)",
       kRefused},
      {"TooShort",
       Truncated(BitmapBytes(), 45),
       Obstacle::None,
       {"--ppi", "300"},
       kTooShort,
       kRefused},
      // What is no bitmap fails, as it does in show, with show's number and words.
      {"NotABitmap", Bytes(100, 'x'), Obstacle::None, {"--ppi", "300"}, kNoBM, kFailed},
      {"ThreeBytesOfText", Bytes{'a', 'b', '\n'}, Obstacle::None, {"--ppi", "300"}, kNoBM, kFailed},
      {"TwoBytesBM", Bytes{'B', 'M'}, Obstacle::None, {"--ppi", "300"}, kTooShort, kFailed},
      {"HeaderOf200Bytes",
       BitmapBytes({.infoHeaderSize = 200}),
       Obstacle::None,
       {"--ppi", "300"},
       "This is not a Windows bitmap (its 200-byte header is of a kind this program does not "
       "know)",
       kFailed},
      {"NegativeWidth",
       BitmapBytes({.width = -100}),
       Obstacle::None,
       {"--width", "4in"},
       "This is not a Windows bitmap (its width is negative: -100 pixels)",
       kFailed},
      {"ResolutionOutOfRange",
       BitmapBytes({.width = 100000}),
       Obstacle::None,
       {"--width", "0.001cm"},
       "Overflow: a resolution cannot be stored in the file (this program writes whole numbers of "
       "pixels per metre from -2,147,483,648 to 2,147,483,520)",
       kRefused},
      {"Locked",
       BitmapBytes(),
       Obstacle::Locked,
       {"--ppi", "300"},
       "The file is locked by another program",
       kRefused},
      {"ReadOnly",
       BitmapBytes(),
       Obstacle::ReadOnly,
       {"--ppi", "300"},
       "Permission denied",
       kRefused},
      {"Missing", {}, Obstacle::Missing, {"--ppi", "300"}, "No such file or directory", kFailed},
      {"Folder",
       {},
       Obstacle::Folder,
       {"--ppi", "300"},
       "This is a folder, not a file (--recursive walks it)",
       kFailed},
  };
#ifndef _WIN32
  cases.push_back({"NamedPipe",
                   {},
                   Obstacle::Pipe,
                   {"--ppi", "300"},
                   "This is a device, pipe or socket, not a file",
                   kFailed});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, SetRefusalTest, ::testing::ValuesIn(RefusalCases()));

// ---- Nothing touched ---------------------------------------------------------

struct UntouchedCase {
  const char* name;
  Bytes file;
  std::vector<std::string> options;
  // Must contain the word FILE, which the test replaces with the real path.
  const char* out;  // after the file's path, then the summary
  const char* summary;
};

class UntouchedTest : public testing::CliTest,
                      public ::testing::WithParamInterface<UntouchedCase> {};

TEST_P(UntouchedTest, KeepsBytesAndModificationTime) {
  const UntouchedCase& c = GetParam();
  const std::string path = Write("picture.bmp", c.file);
  const testing::FileState before = testing::StateOf(path);
  // `--verbose` adds the line about the file; without it a successful run prints just the summary,
  // as SetAskTest expects.
  std::vector<std::string> args = {"set", path, "--verbose"};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  // Swaps the first FILE (4 characters) for the path. Without that word, find returns npos and
  // replace throws std::out_of_range, so the case fails with an exception.
  EXPECT_EQ(run.out, std::string(c.out).replace(std::string(c.out).find("FILE"), 4, path) + "\n" +
                         c.summary + "\n");
  EXPECT_EQ(testing::StateOf(path), before);
}

// Whether a file is already right is judged on the rounded values to be stored: 800 pixels over
// 10in give 3149.6, which matches a stored 3150. An axis that was not asked for does not count, so
// 2835 beside `--x-ppi 300` is fine. A dry run also exits with 0, and its summary says "would
// change" instead of "changed". `--unit` affects the density in brackets, not the px/m values.
INSTANTIATE_TEST_SUITE_P(
    Files, UntouchedTest,
    ::testing::Values(
        UntouchedCase{"AlreadyRight",
                      BitmapBytes({.xPelsPerMeter = 11811, .yPelsPerMeter = 11811}),
                      {"--ppi", "300"},
                      "already right FILE: 11811 x 11811 px/m (300 x 300 px/in)",
                      "0 changed, 1 already right, 0 refused, 0 failed"},
        UntouchedCase{"AlreadyRightForTheSize",
                      BitmapBytes({.xPelsPerMeter = 3150, .yPelsPerMeter = 3150}),
                      {"--width", "10in"},
                      "already right FILE: 3150 x 3150 px/m (80 x 80 px/in)",
                      "0 changed, 1 already right, 0 refused, 0 failed"},
        UntouchedCase{"AlreadyRightOnOneAxis",
                      BitmapBytes({.xPelsPerMeter = 11811}),
                      {"--x-ppi", "300"},
                      "already right FILE: 11811 x 2835 px/m (300 x 72 px/in)",
                      "0 changed, 1 already right, 0 refused, 0 failed"},
        UntouchedCase{"DryRun",
                      BitmapBytes(),
                      {"--dry-run", "--ppi", "300"},
                      "would change FILE: 2835 x 2835 px/m (72 x 72 px/in) -> 11811 x 11811 px/m "
                      "(300 x 300 px/in)",
                      "1 would change, 0 already right, 0 refused, 0 failed"},
        UntouchedCase{"DryRunInCentimetres",
                      BitmapBytes(),
                      {"-n", "--unit", "cm", "--height", "2in"},
                      "would change FILE: 2835 x 2835 px/m (28.3 x 28.3 px/cm) -> 11811 x 11811 "
                      "px/m (118.1 x 118.1 px/cm)",
                      "1 would change, 0 already right, 0 refused, 0 failed"}));

#ifndef _WIN32
// TEST_F on the parameterised fixture runs once and has no parameter, so GetParam must not be
// called here. Together with the ReadOnly refusal it fixes the rule that write permission matters
// only when there is something to write.
TEST_F(UntouchedTest, AlreadyRightFileThatIsReadOnlyIsNotRefused) {
  const std::string path =
      Write("picture.bmp", BitmapBytes({.xPelsPerMeter = 5000, .yPelsPerMeter = 5000}));
  ::chmod(path.c_str(), 0444);
  const testing::FileState before = testing::StateOf(path);
  // The last argument makes the child run as nobody when the tests run as root, since root could
  // open the file for writing and the test would prove nothing.
  const testing::ProgramRun run = Cli({"set", path, "--ppm", "5000"}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0 changed, 1 already right, 0 refused, 0 failed\n");
  EXPECT_EQ(testing::StateOf(path), before);
}
#endif

// ---- Many files in one run ---------------------------------------------------

TEST_F(UntouchedTest, EveryFileIsTriedAndEachProblemNamed) {
  const Bytes good = BitmapBytes();
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.bmp", good},
      {"b.bmp", testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}})},
      {"c.bmp", BitmapBytes({.xPelsPerMeter = 11811, .yPelsPerMeter = 11811})},
      {"d.bmp", good},
      {"e.bmp", Bytes{'B', 'M'}},
  };
  std::vector<std::string> args = {"set", "--ppi", "300", "--jobs", "3"};
  std::vector<testing::FileState> before;
  for (const auto& [name, bytes] : files) {
    args.push_back(Write(name, bytes));
    before.push_back(testing::StateOf(args.back()));
  }
  args.push_back(PathOf("missing.bmp"));

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "2 changed, 1 already right, 1 refused, 2 failed\n");
  EXPECT_EQ(run.err, "quorrin-cli: " + PathOf("b.bmp") + ": " + kNoResolution +
                         " (its 12-byte header has no resolution fields)\n" + "quorrin-cli: " +
                         PathOf("e.bmp") + ": The file is too short to hold a bitmap header\n" +
                         "quorrin-cli: " + PathOf("missing.bmp") + ": No such file or directory\n");
  EXPECT_EQ(testing::ReadBytes(PathOf("a.bmp")), testing::WithResolution(good, 11811, 11811));
  EXPECT_EQ(testing::ReadBytes(PathOf("d.bmp")), testing::WithResolution(good, 11811, 11811));
  for (std::size_t i : {1, 2, 4})
    EXPECT_EQ(testing::StateOf(args[5 + i]), before[i]) << args[5 + i];
}

}  // namespace
}  // namespace quorrin
