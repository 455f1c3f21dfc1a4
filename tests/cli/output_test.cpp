// What quorrin-cli writes and how: names that cannot be printed as they are,
// standard output or error that cannot be written, --quiet, and show --below.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;
using testing::Bytes;

// Runs quorrin-cli on files in a temporary folder and checks its exit status, what it prints on
// each stream and what it leaves in the bitmaps. Lines cuts captured text into lines for the
// checks below. Tables of cases cover names that need quoting, a stream that is full, a stream
// that is closed from the start, and the threshold of show --below; single tests cover --quiet,
// JSON records and millimetres. The cases for names and for full or closed streams are built on
// POSIX only. A fresh bitmap is 800 x 600 pixels at 2835 px/m, and 300 px/in is stored as 11811
// px/m.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A newline ends a line rather than starting another: "a\nb\n" gives a and b, with no empty
  // third line, and empty text gives no lines. An empty line in the middle is kept.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    // A last line without a newline runs to the end of the text. Left at npos, end + 1 would wrap
    // to 0 and the loop would start over without end.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Adds nothing to CliTest; it gives the tests without a table their suite name.
class OutputTest : public testing::CliTest {};

#ifndef _WIN32

// ---- Names ------------------------------------------------------------------

struct NameCase {
  const char* name;
  // The raw bytes of the name, which need not be valid UTF-8.
  const char* file;
  const char* shown;  // the name part of the shown path; nullptr: as it is
};

class NameTest : public testing::CliTest, public ::testing::WithParamInterface<NameCase> {
 protected:
  // What bash makes of a word: the shown form read back.
  std::string ShellWord(const std::string& word) {
    // The script lies beside the bitmaps, which does no harm here because the tests name their
    // files one by one and walk no folder.
    const std::string script = PathOf("decode.sh");
    std::FILE* file = std::fopen(script.c_str(), "wb");
    // printf %s adds no newline, so the output is exactly the decoded word and can be compared
    // with the path. The script is for bash because not every sh knows the $'...' form.
    std::fputs(("printf %s " + word + "\n").c_str(), file);
    std::fclose(file);
    return testing::RunProgram("/bin/bash", {script}, output_.PathOf("")).out;
  }
};

TEST_P(NameTest, TextQuotesTheNameReversiblyAndJsonKeepsIt) {
  const NameCase& c = GetParam();
  const std::string good = Write(c.file, BitmapBytes());
  const std::string bad = Write(std::string("not a bitmap ") + c.file, Bytes(60, 'x'));
  const std::string folder = PathOf("");
  const std::string shown = c.shown ? "$'" + folder + c.shown + "'" : good;
  const std::string shownBad = c.shown ? "$'" + folder + "not a bitmap " + c.shown + "'" : bad;

  const testing::ProgramRun show = Cli({"show", good, bad});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out,
            shown +
                ": 800 x 600 pixels, 2835 x 2835 px/m (72 x 72 px/in), printed 11.11 x 8.332 in, "
                "40-byte header, 24 bpp, compression none, bottom-up, can be set\n");
  const std::vector<std::string> problems = Lines(show.err);
  ASSERT_EQ(problems.size(), 2u) << show.err;
  EXPECT_EQ(problems[0].rfind("quorrin-cli: " + shownBad + ": This ", 0), 0u) << problems[0];
  if (c.shown) {
    EXPECT_EQ(ShellWord(shown), good);
  }

  const testing::ProgramRun set = Cli({"set", "-v", "--ppi", "300", good});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Lines(set.out)[0], "changed " + shown +
                                   ": 2835 x 2835 px/m (72 x 72 px/in) -> 11811 x 11811 px/m "
                                   "(300 x 300 px/in)");

  // JSON has its own escapes, and no control character reaches the line.
  const testing::ProgramRun json = Cli({"show", "--json", good});
  EXPECT_EQ(Lines(json.out).size(), 2u) << json.out;
  for (char ch : json.out) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(
        NameCase{"NewLine", "two\nlines.bmp", "two\\nlines.bmp"},
        NameCase{"EscapeSequence", "\x1b[2J\x1b[31mred.bmp", "\\x1b[2J\\x1b[31mred.bmp"},
        NameCase{"TabAndCarriageReturn", "a\tb\r.bmp", "a\\tb\\r.bmp"},
        NameCase{"QuoteAndBackslashBesideAControl", "it's\\\x01.bmp", "it\\'s\\\\\\x01.bmp"},
        // U+009B is a terminal's one-byte CSI.
        NameCase{"C1Control",
                 "\xc2\x9b"
                 "2J.bmp",
                 "\\xc2\\x9b2J.bmp"},
        NameCase{"NotUtf8", "caf\xe9.bmp", "caf\\xe9.bmp"},
        NameCase{"DeleteCharacter", "del\x7f.bmp", "del\\x7f.bmp"},
        // A right-to-left override would show "photo\u202Epmb.exe" as
        // "photoexe.bmp"; the isolates, zero-width characters and separators
        // hide or move text as well.
        NameCase{"RightToLeftOverride", "photo\xe2\x80\xaepmb.exe", "photo\\xe2\\x80\\xaepmb.exe"},
        NameCase{"FirstStrongIsolate",
                 "a\xe2\x81\xa8"
                 "b.bmp",
                 "a\\xe2\\x81\\xa8b.bmp"},
        NameCase{"ZeroWidthSpace", "a\xe2\x80\x8b.bmp", "a\\xe2\\x80\\x8b.bmp"},
        NameCase{"ByteOrderMark",
                 "\xef\xbb\xbf"
                 "a.bmp",
                 "\\xef\\xbb\\xbf"
                 "a.bmp"},
        NameCase{"LineSeparator",
                 "a\xe2\x80\xa8"
                 "b.bmp",
                 "a\\xe2\\x80\\xa8"
                 "b.bmp"},
        NameCase{"TagCharacter", "a\xf3\xa0\x80\x81.bmp", "a\\xf3\\xa0\\x80\\x81.bmp"},
        // The neighbours of the format characters are ordinary text.
        NameCase{"HyphenAndEllipsis",
                 "a\xe2\x80\x90"
                 "b\xe2\x80\xa6.bmp",
                 nullptr},
        // Only a shown name that starts with $' is the quoted form.
        NameCase{"HoldsTheQuotedFormsStart", "$'x'.bmp", nullptr},
        NameCase{"SpacesAndQuotes", "it's a \"photo\".bmp", nullptr},
        NameCase{"Utf8",
                 "Gr\xc3\xbc\xc3\x9f"
                 "e \xe6\x97\xa5.bmp",
                 nullptr}));

// A name that starts like the quoted form is quoted (the rows above have the
// folder in front of every name).
TEST_F(OutputTest, ANameStartingLikeTheQuotedFormIsQuoted) {
  const std::string path = Write("$'x'.bmp", BitmapBytes());
  // The shell takes the folder as $0, the program as $1 and the name as $2, so the name needs no
  // quoting in the script. After the cd it is given without a folder, which puts its $' at the
  // very start of the shown path.
  const testing::ProgramRun run = testing::RunProgram(
      "/bin/sh",
      {"-c", "cd \"$0\" && exec \"$1\" show \"$2\"", PathOf(""), QUORRIN_CLI_PATH, "$'x'.bmp"},
      output_.PathOf(""));
  EXPECT_EQ(run.out.substr(0, run.out.find(':')), "$'$\\'x\\'.bmp'") << run.err;
}

// ---- Output that cannot be written ------------------------------------------

struct FullCase {
  const char* name;
  std::vector<std::string> args;  // FILE: a bitmap at 72 ppi; MISSING: no file
  bool fullOut;                   // else standard error is the full one
  bool changes;                   // whether FILE is set all the same
  int status;
  std::vector<std::string> lastErrors;  // the last lines of standard error, when fullOut
};

// Each row runs with one stream sent to /dev/full, where writes fail as on a full disk.
class FullTest : public testing::CliTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullTest, IsAFailureWithAMessage) {
  const FullCase& c = GetParam();
  const std::string path = Write("photo.bmp", BitmapBytes());
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "FILE") arg = path;
    if (arg == "MISSING") arg = path + ".missing";
  }
  testing::Streams streams;
  (c.fullOut ? streams.out : streams.err) = "/dev/full";

  const testing::ProgramRun run = CliWith(streams, args);

  EXPECT_EQ(run.status, c.status);
  if (c.fullOut) {
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_GE(lines.size(), c.lastErrors.size()) << run.err;
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(c.lastErrors.size()), lines.end()),
        c.lastErrors)
        << run.err;
  }
  EXPECT_EQ(testing::ReadBytes(path),
            c.changes ? testing::WithResolution(BitmapBytes(), 11811, 11811) : BitmapBytes());
}

constexpr const char* kNoSpace =
    "quorrin-cli: the output could not be written: No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Output, FullTest,
    ::testing::Values(FullCase{"Show", {"show", "FILE"}, true, false, 1, {kNoSpace}},
                      FullCase{"ShowJson", {"show", "--json", "FILE"}, true, false, 1, {kNoSpace}},
                      FullCase{"Help", {"--help"}, true, false, 1, {kNoSpace}},
                      // The reason is the write's, not that of the open failing after it.
                      FullCase{"ShowWithAMissingFileAfter",
                               {"show", "-j", "1", "FILE", "MISSING", "FILE"},
                               true,
                               false,
                               1,
                               {kNoSpace}},
                      // The change is made and on the disk; its line is lost, so the
                      // summary goes where it can still be read, and the reason once.
                      FullCase{"Set",
                               {"set", "-v", "--ppi", "300", "FILE"},
                               true,
                               true,
                               1,
                               {kNoSpace, "1 changed, 0 already right, 0 refused, 0 failed"}},
                      FullCase{"SetJson",
                               {"set", "--json", "--ppi", "300", "FILE"},
                               true,
                               true,
                               1,
                               {kNoSpace, "1 changed, 0 already right, 0 refused, 0 failed"}},
                      // show's summary goes to standard error.
                      FullCase{"ShowWithErrorFull", {"show", "FILE"}, false, false, 1, {}},
                      FullCase{"UsageErrorKeepsItsStatus", {"show"}, false, false, 2, {}}));

// The number before `what` in the summary on standard error: "N changed, M
// already right, ...".
std::size_t CountInSummary(const std::string& err, const std::string& what) {
  const std::size_t at = err.rfind(" " + what + ", ");
  if (at == std::string::npos) return static_cast<std::size_t>(-1);
  const std::size_t start = err.find_last_not_of("0123456789", at - 1) + 1;
  return std::stoul(err.substr(start, at - start));
}

std::size_t ChangedInSummary(const std::string& err) {
  return CountInSummary(err, "changed");
}

// ---- Output that breaks in the middle of a batch ------------------------------

struct BrokenCase {
  const char* name;
  bool pipe;  // a pipe whose reader has gone, else /dev/full
  bool json;
  int jobs;
};

class BrokenOutputTest : public testing::CliTest,
                         public ::testing::WithParamInterface<BrokenCase> {};

// Every file changed is counted where it can still be read, and the run
// takes no file after the first line it could not write.
TEST_P(BrokenOutputTest, StopsAndCountsEveryChange) {
  const BrokenCase& c = GetParam();
  const Bytes small = testing::Encoded({.width = 1, .height = 1, .palette = {}});
  const Bytes right = testing::WithResolution(small, 11811, 11811);
  constexpr int kFiles = 300;
  // The first files are right already: their lines need no sync of the
  // changes before them, so the output breaks while most files wait.
  constexpr int kRight = 20;
  std::vector<std::string> bitmaps;
  for (int i = 0; i < kFiles; ++i)
    bitmaps.push_back(
        Write("tree/f" + std::to_string(1000 + i) + ".bmp", i < kRight ? right : small));
  std::vector<std::string> args = {"set", "-r", "-j", std::to_string(c.jobs), "--ppi", "300"};
  if (c.json)
    args.push_back("--json");
  else
    args.push_back("-v");
  args.push_back(PathOf("tree"));

  testing::ProgramRun run;
  if (c.pipe) {
    // A pipe's write end with no reader left, as `| head -1` leaves it once
    // head has exited: a FIFO opened for both, then its reading end closed.
    std::vector<std::string> shell = {
        "-c",
        "mkfifo \"$0/fifo\" && exec 5<>\"$0/fifo\" 6>\"$0/fifo\" 5<&- && exec \"$@\" >&6 6>&-",
        PathOf(""), QUORRIN_CLI_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    run = testing::RunProgram("/bin/bash", shell, output_.PathOf(""));
  } else {
    testing::Streams streams;
    streams.out = "/dev/full";
    run = CliWith(streams, args);
  }

  EXPECT_EQ(run.status, 1) << run.err;
  std::size_t changed = 0;
  for (const std::string& path : bitmaps) {
    const Bytes now = testing::ReadBytes(path);
    if (now != small && path >= bitmaps[kRight]) {
      ASSERT_EQ(now, right) << path;
      ++changed;
    }
  }
  EXPECT_EQ(ChangedInSummary(run.err), changed) << run.err;
  // One job reports the first files long before the last; several may have
  // every file in hand by then.
  if (c.jobs == 1) {
    EXPECT_LT(changed, static_cast<std::size_t>(kFiles - kRight));
  }
  const std::size_t handled = changed + CountInSummary(run.err, "already right");
  const std::string reason = c.pipe ? "Broken pipe" : "No space left on device";
  std::string said = "quorrin-cli: the output could not be written: " + reason;
  // The walk stops with the run: what it had not listed yet is not counted.
  if (handled < kFiles) said += "; stopped, ";
  EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  if (handled < kFiles) {
    EXPECT_TRUE(run.err.find(" were not handled\n") != std::string::npos ||
                run.err.find(" and the rest were not listed\n") != std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Output, BrokenOutputTest,
                         ::testing::Values(BrokenCase{"PipeOneJob", true, false, 1},
                                           BrokenCase{"PipeFourJobs", true, false, 4},
                                           BrokenCase{"PipeJson", true, true, 1},
                                           BrokenCase{"FullDiskOneJob", false, false, 1},
                                           BrokenCase{"FullDiskFourJobs", false, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingCase {
  const char* name;
  // 1 for standard output, 2 for standard error. POSIX gives a newly opened file the lowest free
  // descriptor, which is how a bitmap could end up with this one.
  int descriptor;  // started without it
  std::vector<std::string> options;
};

class MissingStreamTest : public testing::CliTest,
                          public ::testing::WithParamInterface<MissingCase> {};

// Started without standard output or error, the program must not let a
// bitmap it opens take that descriptor: the lines written there while other
// files are being changed would land in that bitmap. Each bitmap sits
// beside a name the walk skips, whose line is written while workers have
// the next bitmaps open.
TEST_P(MissingStreamTest, NoLineIsWrittenIntoABitmap) {
  const MissingCase& c = GetParam();
  const Bytes small = testing::Encoded({.width = 1, .height = 1, .palette = {}});
  std::vector<std::string> bitmaps;
  for (int i = 100; i < 160; ++i) {
    bitmaps.push_back(Write("tree/f" + std::to_string(i) + "b.bmp", small));
    Write("tree/f" + std::to_string(i) + "a.txt", Bytes{'h', 'i'});
  }
  std::vector<std::string> args = {"set", "-r", "-j", "4", "--ppi", "300", PathOf("tree")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  testing::Streams streams;
  streams.closed = {c.descriptor};

  const testing::ProgramRun run = CliWith(streams, args);

  EXPECT_EQ(run.status, 1) << run.err;
  // Without standard output the run stops at its first line, having
  // changed the files then at hand; without standard error it goes on.
  std::size_t changed = 0;
  for (const std::string& path : bitmaps) {
    const Bytes now = testing::ReadBytes(path);
    if (now == small) continue;
    ASSERT_EQ(now, testing::WithResolution(small, 11811, 11811)) << path;
    ++changed;
  }
  if (c.descriptor == 2)
    EXPECT_EQ(changed, bitmaps.size());
  else
    EXPECT_EQ(ChangedInSummary(run.err), changed) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Output, MissingStreamTest,
                         ::testing::Values(MissingCase{"StandardOutput", 1, {"--json"}},
                                           MissingCase{"StandardError", 2, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

// ---- Quiet ------------------------------------------------------------------

TEST_F(OutputTest, QuietLeavesOnlyProblemsAndTheSummary) {
  const std::string plain = Write("tree/a.bmp", BitmapBytes());
  Write("tree/b.bmp", testing::WithResolution(BitmapBytes(), 11811, 11811));
  const std::string bad =
      testing::Utf8(fs::path(Write("tree/c.bmp", Bytes(60, 'x'))).make_preferred());
  Write("tree/notes.txt", Bytes{'h', 'i'});
  const std::string tree = PathOf("tree");
  const auto problem = [&](const std::string& err) {
    const std::vector<std::string> lines = Lines(err);
    return lines[0].rfind("quorrin-cli: " + bad + ": This is not a Windows bitmap", 0) == 0;
  };

  const testing::ProgramRun dry = Cli({"set", "-nqr", "--ppi", "300", tree});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, "1 would change, 1 already right, 0 refused, 1 failed, 1 skipped\n");
  EXPECT_EQ(Lines(dry.err).size(), 1u) << dry.err;
  EXPECT_TRUE(problem(dry.err)) << dry.err;

  const testing::ProgramRun show = Cli({"show", "-qr", tree});
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(Lines(show.err).size(), 2u) << show.err;
  EXPECT_TRUE(problem(show.err)) << show.err;
  EXPECT_EQ(Lines(show.err).back(), "2 shown, 1 failed, 1 skipped");

  const testing::ProgramRun json = Cli({"set", "-qr", "--json", "--ppi", "300", tree});
  const std::vector<std::string> records = Lines(json.out);
  ASSERT_EQ(records.size(), 2u) << json.out;
  EXPECT_NE(records[0].find("\"status\":\"failed\""), std::string::npos) << records[0];
  EXPECT_EQ(records[1].rfind("{\"type\":\"summary\",\"command\":\"set\",\"dry_run\":false,"
                             "\"changed\":1,",
                             0),
            0u)
      << records[1];
  EXPECT_EQ(testing::ReadBytes(plain), testing::WithResolution(BitmapBytes(), 11811, 11811));
}

// ---- show --below -------------------------------------------------------------

struct BelowCase {
  const char* name;
  std::vector<std::string> options;
  // In the order the program prints them, which the test compares as well.
  std::vector<std::string> listed;  // of the files below, by name
  // The whole of standard error, without its newline.
  const char* summary;
};

class BelowTest : public testing::CliTest, public ::testing::WithParamInterface<BelowCase> {};

TEST_P(BelowTest, ComparesTheStoredPixelsPerMetre) {
  const BelowCase& c = GetParam();
  // 300 ppi is stored as 11811 px/m, which reads back as 299.9994 ppi.
  Write("at300.bmp", testing::WithResolution(BitmapBytes(), 11811, 11811));
  // One px/m under the stored form of 300 px/in, the closest a file can come to it from below.
  Write("just-under.bmp", testing::WithResolution(BitmapBytes(), 11810, 11810));
  // One low axis is enough for a file to be listed.
  Write("one-axis.bmp", testing::WithResolution(BitmapBytes(), 11811, 2835));
  // A resolution of zero counts as below the threshold, and so does the 12-byte header of the next
  // file, which has no resolution fields.
  Write("none.bmp", testing::WithResolution(BitmapBytes(), 0, 0));
  Write("old.bmp",
        testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}}));
  Write("more.bmp", testing::WithResolution(BitmapBytes(), 23622, 23622));
  std::vector<std::string> args = {"show", "-r", PathOf("")};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> listed;
  // Cuts each line at the first colon followed by a space, so the colon of a Windows drive does
  // not end the path early.
  for (const std::string& line : Lines(run.out))
    listed.push_back(fs::path(line.substr(0, line.find(": "))).filename().string());
  EXPECT_EQ(listed, c.listed) << run.out;
  EXPECT_EQ(run.err, std::string(c.summary) + "\n");
}

// There are six files, so the two counts in each summary add up to 6. The threshold is rounded to
// whole px/m before comparing: 11810.5 becomes 11810, so just-under.bmp is no longer below it and
// 3 are listed instead of 4. At 600 px/in the threshold is 23622, which more.bmp meets exactly.
INSTANTIATE_TEST_SUITE_P(
    Below, BelowTest,
    ::testing::Values(BelowCase{"Inches",
                                {"--below", "300"},
                                {"just-under.bmp", "none.bmp", "old.bmp", "one-axis.bmp"},
                                "4 shown below 300 px/in (11811 px/m), 2 at or above, 0 failed"},
                      // 118.11 px/cm is stored as 11811 px/m too.
                      BelowCase{"Centimetres",
                                {"--unit", "cm", "--below", "118.11"},
                                {"just-under.bmp", "none.bmp", "old.bmp", "one-axis.bmp"},
                                "4 shown below 118.11 px/cm (11811 px/m), 2 at or above, 0 failed"},
                      BelowCase{"Millimetres",
                                {"--below", "11.811", "--unit", "mm"},
                                {"just-under.bmp", "none.bmp", "old.bmp", "one-axis.bmp"},
                                "4 shown below 11.811 px/mm (11811 px/m), 2 at or above, 0 failed"},
                      BelowCase{"PixelsPerMetre",
                                {"--unit", "m", "--below", "11811"},
                                {"just-under.bmp", "none.bmp", "old.bmp", "one-axis.bmp"},
                                "4 shown below 11811 px/m (11811 px/m), 2 at or above, 0 failed"},
                      // Half to even, as set --ppm 11810.5 stores 11810.
                      BelowCase{"RoundedAsSetStoresIt",
                                {"--unit", "m", "--below", "11810.5"},
                                {"none.bmp", "old.bmp", "one-axis.bmp"},
                                "3 shown below 11810.5 px/m (11810 px/m), 3 at or above, 0 failed"},
                      BelowCase{
                          "Higher",
                          {"--below", "600"},
                          {"at300.bmp", "just-under.bmp", "none.bmp", "old.bmp", "one-axis.bmp"},
                          "5 shown below 600 px/in (23622 px/m), 1 at or above, 0 failed"}));

TEST_F(OutputTest, BelowInJsonGivesTheThresholdInStoredPixelsPerMetre) {
  Write("at300.bmp", testing::WithResolution(BitmapBytes(), 11811, 11811));
  Write("low.bmp", BitmapBytes());
  const testing::ProgramRun run = Cli({"show", "-r", "--json", "--below", "300", PathOf("")});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> records = Lines(run.out);
  // Only low.bmp gets a record of its own; at300.bmp is stored at exactly the threshold and
  // appears just as the 1 in not_below.
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_NE(records[0].find("low.bmp\",\"status\":\"shown\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("\"x_ppm\":2835,\"y_ppm\":2835,"), std::string::npos) << records[0];
  EXPECT_EQ(records[1],
            "{\"type\":\"summary\",\"command\":\"show\",\"shown\":1,\"failed\":0,\"skipped\":0,"
            "\"below_ppm\":11811,\"not_below\":1}");
}

// ---- Millimetres ----------------------------------------------------------------

TEST_F(OutputTest, MillimetresAreASizeAndADisplayUnit) {
  const std::string path = Write("photo.bmp", BitmapBytes());  // 800 x 600 pixels
  // 800 pixels over 254 mm: 3149.6 px/m, stored as 3150.
  const testing::ProgramRun set = Cli({"set", "-v", "--width", "254mm", path});
  EXPECT_EQ(set.status, 0) << set.err;
  // Only the width was given, yet both axes get 3150, because the pixels are taken as square.
  EXPECT_EQ(testing::ReadBytes(path), testing::WithResolution(BitmapBytes(), 3150, 3150));

  const testing::ProgramRun show = Cli({"show", "--unit", "mm", path});
  // The printed size follows from the stored whole number, not from the request: 800 / 3150 m is
  // 253.968 mm rather than 254, and 600 / 3150 m is 190.476 mm. The 3.15 px/mm is shown as 3.2.
  EXPECT_EQ(show.out, path +
                          ": 800 x 600 pixels, 3150 x 3150 px/m (3.2 x 3.2 px/mm), printed "
                          "253.968 x 190.476 mm, 40-byte header, 24 bpp, compression none, "
                          "bottom-up, can be set\n");
}

}  // namespace
}  // namespace quorrin
