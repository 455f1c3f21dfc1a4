// quorrin-cli.exe as cmd.exe starts it: the command line as typed, so that
// the program expands wildcards itself; either slash; paths past MAX_PATH;
// and /? for the help.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;

// The paths show lists, one a line before ": " (past a drive's colon).
std::vector<std::string> ShownPaths(const std::string& out) {
  // Each line must end in a newline: `end + 1` is then the start of the next line, and the loop
  // stops once it reaches the size of the output.
  std::vector<std::string> paths;
  for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    // Whatever stands before the first ": " counts as the path, so a line of `set -v` yields
    // "changed " and the path together.
    paths.push_back(out.substr(start, out.find(": ", start + 2) - start));
  }
  return paths;
}

struct CommandLineCase {
  const char* name;
  const char* arguments;           // DIR: the folder; DIR/: the folder with forward slashes
  std::vector<std::string> shown;  // the same placeholders
  const char* problem;             // a line standard error must hold, or ""
  int status;
};

// Cases write DIR for a folder known only at run time; the arguments, the expected paths and the
// expected problem all go through Expanded, so they agree on its spelling.
class CommandLineTest : public testing::CliTest,
                        public ::testing::WithParamInterface<CommandLineCase> {
 protected:
  std::string Expanded(std::string text) {
    const std::string folder = PathOf("scans");
    std::string slashed = folder;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    // DIR/ has to go first, because the plain DIR replacement below would match it too and put in
    // the folder with its own slashes. Both loops search from the start again after each
    // replacement, so the folder's path must not contain DIR itself.
    for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;)
      text.replace(at, 4, slashed + "/");
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
  }
};

TEST_P(CommandLineTest, ExpandsAsCmdUsersExpect) {
  const CommandLineCase& c = GetParam();
  // Every file holds the same bitmap, notes.txt too, so only its name decides whether a file is
  // listed. The names differ in the case of the extension, in one letter after it, and in depth.
  for (const char* name : {"a.bmp", "B.BMP", "c.rle", "a.bmpx", "notes.txt", "sub/d.bmp"})
    Write(std::string("scans/") + name, BitmapBytes());
  const std::string arguments = Expanded(c.arguments);

  // The arguments go over as one string, quotes included, rather than as a list, since the program
  // must see which patterns were quoted.
  const testing::ProgramRun run =
      testing::RunCommandLine(QUORRIN_CLI_PATH, testing::Wide(arguments), output_.PathOf(""));

  EXPECT_EQ(run.status, c.status) << run.err;
  std::vector<std::string> expected;
  for (const std::string& path : c.shown) expected.push_back(Expanded(path));
  // Compares the order as well as the paths.
  EXPECT_EQ(ShownPaths(run.out), expected) << run.out;
  // An empty problem leaves standard error unchecked; otherwise the text may stand anywhere in it.
  if (*c.problem) {
    EXPECT_NE(run.err.find(Expanded(c.problem)), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CommandLineTest,
    ::testing::Values(
        // Sorted as a walk sorts; a.bmpx does not match *.bmp.
        CommandLineCase{"Star", "show DIR\\*.bmp", {"DIR\\B.BMP", "DIR\\a.bmp"}, "", 0},
        CommandLineCase{"QuestionMark", "show DIR\\?.RLE", {"DIR\\c.rle"}, "", 0},
        CommandLineCase{"ForwardSlashes", "show DIR/*.bmp", {"DIR/B.BMP", "DIR/a.bmp"}, "", 0},
        CommandLineCase{"SeveralPatterns",
                        "show DIR\\a.* DIR\\sub\\*",
                        {"DIR\\a.bmp", "DIR\\a.bmpx", "DIR\\sub\\d.bmp"},
                        "",
                        0},
        CommandLineCase{"QuotedIsNotExpanded",
                        "show \"DIR\\*.bmp\"",
                        {},
                        "quorrin-cli: DIR\\*.bmp: No file or folder matches this pattern\n",
                        1},
        CommandLineCase{"NothingMatches",
                        "show DIR\\*.tif DIR\\c.rle",
                        {"DIR\\c.rle"},
                        "quorrin-cli: DIR\\*.tif: No file or folder matches this pattern\n",
                        1},
        CommandLineCase{"OnlyTheLastPartIsExpanded",
                        "show DIR\\s*\\d.bmp",
                        {},
                        "quorrin-cli: DIR\\s*\\d.bmp: No file or folder matches this pattern\n",
                        1},
        // Globs for the walk reach it as typed.
        CommandLineCase{"GlobValuesAreNotExpanded",
                        "show -r DIR --exclude *.bmp --include=*.*",
                        {"DIR\\a.bmpx", "DIR\\c.rle", "DIR\\notes.txt"},
                        "quorrin-cli: skipped DIR\\B.BMP: left out by --exclude '*.bmp'\n",
                        0},
        CommandLineCase{"BothSlashesInAWalk",
                        "show -r DIR/sub DIR\\sub/d.bmp",
                        {"DIR/sub\\d.bmp"},
                        "skipped DIR\\sub/d.bmp: the same file is already in the list\n",
                        0}));

// The second run asks for help in the middle of a `set` that names no file, and must still end
// with status 0.
TEST_F(CommandLineTest, SlashQuestionMarkPrintsTheHelp) {
  const testing::ProgramRun run =
      testing::RunCommandLine(QUORRIN_CLI_PATH, L"/?", output_.PathOf(""));
  EXPECT_EQ(run.status, 0);
  // With a start position of 0, rfind can match only at the very beginning, so this tests how the
  // output starts.
  EXPECT_EQ(run.out.rfind("quorrin-cli shows and sets the resolution", 0), 0u) << run.out;
  EXPECT_EQ(testing::RunCommandLine(QUORRIN_CLI_PATH, L"set /? --ppi 0", output_.PathOf("")).status,
            0);
}

// Past MAX_PATH (260 characters), named with either slash and walked.
TEST_F(CommandLineTest, LongPathsAreNamedAndWalked) {
  // Two folder names of 100 letters each stay within the limit for a single name, and only the
  // whole path grows past MAX_PATH.
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e');
  const std::string named = Write("long/" + deep + "/named.bmp", BitmapBytes());
  const std::string walked = Write("long/" + deep + "/f/walked.bmp", BitmapBytes());
  // The part below the test's folder has 5 + 201 + 13 = 219 characters, so the folder must supply
  // more than 41. If it did not, the test would pass without ever trying a long path.
  ASSERT_GT(walked.size(), 260u);
  std::string slashed = named;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const testing::Bytes set = testing::WithResolution(BitmapBytes(), 11811, 11811);

  // This run must come before the walk: it sets named.bmp alone, which the walk then counts as
  // already right while it changes walked.bmp.
  const testing::ProgramRun one = Cli({"set", "-v", "--ppi", "300", slashed});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(ShownPaths(one.out)[0], "changed " + slashed);

  const testing::ProgramRun walk = Cli({"set", "-r", "--ppi", "300", PathOf("long")});
  EXPECT_EQ(walk.status, 0) << walk.err;
  EXPECT_EQ(walk.out, "1 changed, 1 already right, 0 refused, 0 failed\n");
  EXPECT_EQ(walk.err, "");

  const testing::ProgramRun fromDeep = Cli({"show", "-r", PathOf("long/" + deep)});
  // The walk joins its own parts with backslashes, and f sorts before n, so walked.bmp comes
  // first.
  EXPECT_EQ(ShownPaths(fromDeep.out),
            (std::vector<std::string>{PathOf("long/" + deep) + "\\f\\walked.bmp",
                                      PathOf("long/" + deep) + "\\named.bmp"}));
  // 300 pixels per inch are 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811.
  EXPECT_NE(fromDeep.out.find("11811 x 11811 px/m"), std::string::npos) << fromDeep.out;
}

}  // namespace
}  // namespace quorrin
