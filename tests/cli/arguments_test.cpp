// Bad arguments are usage errors, found before any file is touched: exit
// status 2, the reason and the usage text on standard error, nothing on
// standard output, and the file named beside them unchanged.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

namespace quorrin {
namespace {

// Runs quorrin-cli with many command lines and checks its exit status, both output streams and the
// files it was given. UsageTest sends a table of bad arguments through one test body, which puts a
// real bitmap's path in place of the word FILE and compares that file before and after. BundleTest
// runs set on the same folder twice, with short options apart and then bundled, and requires equal
// results. Two more tests on the UsageTest fixture cover file names that start with a dash, and
// --help and --version.
struct UsageCase {
  // Labels the row for the reader; the test body does not use it.
  const char* name;
  std::vector<std::string> args;  // FILE stands for a bitmap that must stay as it is
  // The first line expected on standard error, without the "quorrin-cli: " that the test puts in
  // front.
  const char* message;
};

// CliTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base. The TEST_F cases below share
// this class and must not call GetParam, which has no value there.
class UsageTest : public testing::CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, RefusesBeforeTouchingAnything) {
  const UsageCase& c = GetParam();
  // The bitmap is written for each row, even one that does not name it. Write sets its
  // modification time a year back, so rewriting the same bytes would still show in the state taken
  // next.
  const std::string path = Write("picture.bmp", testing::BitmapBytes());
  const testing::FileState before = testing::StateOf(path);
  std::vector<std::string> args = c.args;
  // Only an argument that is exactly FILE is replaced, and in a copy, since the row itself is
  // const. FILE inside a longer argument would stay as it is.
  for (std::string& arg : args)
    if (arg == "FILE") arg = path;

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // The reason must be the whole first line, so text added after it fails the row as well.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), std::string("quorrin-cli: ") + c.message);
  // The newline in front requires the usage text to start a line of its own below the reason.
  EXPECT_NE(run.err.find("\nusage: quorrin-cli show"), std::string::npos) << run.err;
  EXPECT_EQ(testing::StateOf(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(
        UsageCase{"Nothing", {}, "no command: use show, set or undo"},
        UsageCase{
            "UnknownCommand", {"apply", "FILE"}, "unknown command 'apply' (use show, set or undo)"},
        UsageCase{"NoFiles", {"set", "--ppi", "300"}, "no files or folders given"},
        UsageCase{"NoFilesToShow", {"show", "--json"}, "no files or folders given"},
        UsageCase{"UnknownOption", {"set", "FILE", "--dpi", "300"}, "unknown option '--dpi'"},
        UsageCase{"NoRequest",
                  {"set", "FILE"},
                  "set needs a resolution (--ppi, --ppcm, --ppm, or an --x-/--y- form) or a size "
                  "(--width, --height)"},
        UsageCase{
            "ZeroResolution", {"set", "FILE", "--ppi", "0"}, "--ppi: 0 is not greater than zero"},
        UsageCase{"NegativeResolution",
                  {"set", "FILE", "--x-ppcm", "-5"},
                  "--x-ppcm: -5 is not greater than zero"},
        UsageCase{"NotANumber", {"set", "FILE", "--ppi", "3OO"}, "--ppi: '3OO' is not a number"},
        UsageCase{"ExponentIsNotANumber",
                  {"set", "FILE", "--ppm", "1e4"},
                  "--ppm: '1e4' is not a number"},
        UsageCase{"ResolutionTooLarge",
                  {"set", "FILE", "--ppm", "3000000000"},
                  "--ppm 3000000000 is more than this program can write (2,147,483,520 pixels "
                  "per metre at most)"},
        // The largest a field holds is a float of 2^31 in the arithmetic.
        UsageCase{"LargestFieldValue",
                  {"set", "FILE", "--ppm", "2147483647"},
                  "--ppm 2147483647 is more than this program can write (2,147,483,520 pixels "
                  "per metre at most)"},
        UsageCase{"ResolutionRoundsToZero",
                  {"set", "FILE", "--ppm", "0.4"},
                  "--ppm 0.4 is less than half a pixel per metre"},
        UsageCase{"ValueMissing", {"set", "FILE", "--ppi"}, "--ppi needs a value"},
        UsageCase{"SizeWithoutUnit",
                  {"set", "FILE", "--width", "10"},
                  "--width: '10' needs a unit, as in 10in, 25.4cm, 254mm, 1ft or 0.3m"},
        UsageCase{"SizeInUnknownUnit",
                  {"set", "FILE", "--height", "3yd"},
                  "--height: unknown unit 'yd' (use in, cm, mm, ft or m)"},
        UsageCase{
            "ZeroSize", {"set", "FILE", "--width", "0cm"}, "--width: 0 is not greater than zero"},
        UsageCase{"NegativeSize",
                  {"set", "FILE", "--width", "-2in"},
                  "--width: -2 is not greater than zero"},
        UsageCase{"WidthAndHeight",
                  {"set", "FILE", "--width", "2in", "--height", "2in"},
                  "give --width or --height, not both: the other follows from square pixels"},
        UsageCase{"SizeAndResolution",
                  {"set", "FILE", "--width", "2in", "--ppi", "300"},
                  "--width and --height set the resolution themselves; leave out the resolution "
                  "options"},
        UsageCase{"BothAxesAndOne",
                  {"set", "FILE", "--ppi", "300", "--y-ppi", "200"},
                  "a resolution for both axes and one for a single axis cannot be given together"},
        UsageCase{"AxisTwice",
                  {"set", "FILE", "--x-ppi", "300", "--x-ppcm", "100"},
                  "--x-ppcm: that axis is given a resolution twice"},
        UsageCase{"ZeroJobs",
                  {"set", "FILE", "--ppi", "300", "--jobs", "0"},
                  "--jobs: '0' is not a number of jobs from 1 to 1024"},
        UsageCase{"UnknownUnit",
                  {"show", "FILE", "--unit", "yd"},
                  "--unit: unknown unit 'yd' (use in, cm, mm, ft or m)"},
        UsageCase{"SetOptionForShow",
                  {"show", "FILE", "--ppi", "300"},
                  "--ppi is an option of set, not of show"},
        UsageCase{"ValueForAFlag",
                  {"set", "FILE", "--ppi", "300", "--dry-run=yes"},
                  "--dry-run takes no value"},
        UsageCase{"UnknownLetterInABundle",
                  {"set", "FILE", "--ppi", "300", "-nrx"},
                  "unknown option '-x' in '-nrx'"},
        UsageCase{"JobsEndingABundleWithoutValue",
                  {"set", "FILE", "--ppi", "300", "-nj"},
                  "-j needs a value"},
        UsageCase{"JobsInABundleNotANumber",
                  {"set", "FILE", "--ppi", "300", "-j4x"},
                  "--jobs: '4x' is not a number of jobs from 1 to 1024"},
        UsageCase{
            "QuietAndVerbose", {"set", "FILE", "--ppi", "300", "-qv"}, "give -q or -v, not both"},
        UsageCase{"DryRunInABundleForShow",
                  {"show", "FILE", "-rn"},
                  "-n is an option of set or undo, not of show"},
        // show lists every file anyway: -v would promise what it does not do.
        UsageCase{"VerboseForShow",
                  {"show", "FILE", "--verbose"},
                  "--verbose is an option of set or undo, not of show"},
        UsageCase{"VerboseInABundleForShow",
                  {"show", "FILE", "-rv"},
                  "-v is an option of set or undo, not of show"},
        UsageCase{"ExcludeWithoutWalk",
                  {"set", "FILE", "--ppi", "300", "--exclude", "*.bak"},
                  "--exclude chooses what a walk takes: give -r as well"},
        UsageCase{"EmptyInclude",
                  {"show", "-r", "FILE", "--include="},
                  "--include needs a pattern, as in '*.bmp'"},
        UsageCase{"NulWithoutList",
                  {"show", "FILE", "-0"},
                  "-0 reads the list of --files-from: give that as well"},
        UsageCase{"ListTwice",
                  {"show", "--files-from", "a", "--files-from", "b"},
                  "--files-from is given twice"},
        UsageCase{"BelowForSet",
                  {"set", "FILE", "--ppi", "300", "--below", "300"},
                  "--below is an option of show, not of set"},
        UsageCase{
            "BelowZero", {"show", "FILE", "--below", "0"}, "--below: 0 is not greater than zero"},
        // The unit that comes after --below is the one it is in.
        UsageCase{"BelowRoundsToZeroInItsUnit",
                  {"show", "FILE", "--below", "0.4", "--unit", "m"},
                  "--below 0.4 is less than half a pixel per metre"},
        UsageCase{"BelowTooLarge",
                  {"show", "FILE", "--below", "60000000"},
                  "--below 60000000 is more than this program can write (2,147,483,520 pixels "
                  "per metre at most)"},
        // Arguments in messages cannot split a line or reach the terminal.
        UsageCase{"CommandWithANewline",
                  {"sh\now", "FILE"},
                  "unknown command $'sh\\now' (use show, set or undo)"},
        UsageCase{"OptionWithAnEscape",
                  {"set", "FILE", "--\x1b[2Jppi", "300"},
                  "unknown option $'--\\x1b[2Jppi'"}));

// A bundle of short options does what the same options do one by one; -n in
// every row, so a letter the bundle lost shows as a changed file.
struct BundleCase {
  const char* name;
  // Both lists are appended to the same set command, after the folder.
  std::vector<std::string> bundled;
  std::vector<std::string> separate;
};

// Built from two bases for the same reason as UsageTest.
class BundleTest : public testing::CliTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleTest, DoesWhatTheOptionsDoOneByOne) {
  const BundleCase& c = GetParam();
  Write("tree/a.bmp", testing::BitmapBytes());
  // 300 / 0.0254 is 11811.02, stored as 11811, so b.bmp already has the requested resolution while
  // a.bmp does not. The runs therefore have two different outcomes to report, and a.bmp is the
  // file that a lost -n would change.
  Write("tree/b.bmp", testing::WithResolution(testing::BitmapBytes(), 11811, 11811));
  const testing::FileState before = testing::StateOf(PathOf("tree/a.bmp"));
  const auto run = [&](const std::vector<std::string>& options) {
    // The folder comes before the options, so a bundle that ends in j is followed directly by its
    // value, as in -vrnj 2.
    std::vector<std::string> args = {"set", "--ppi", "300", PathOf("tree")};
    args.insert(args.end(), options.begin(), options.end());
    return Cli(args);
  };

  // Both runs see the same tree only because neither writes. If this one changed a.bmp, the next
  // would find it already at 300 ppi.
  const testing::ProgramRun separate = run(c.separate);
  const testing::ProgramRun bundled = run(c.bundled);

  // The separate form is the reference, so it must succeed by itself; otherwise two equal failures
  // would pass the comparisons below.
  EXPECT_EQ(separate.status, 0) << separate.err;
  EXPECT_EQ(bundled.status, separate.status);
  EXPECT_EQ(bundled.out, separate.out);
  EXPECT_EQ(bundled.err, separate.err);
  EXPECT_EQ(testing::StateOf(PathOf("tree/a.bmp")), before);
}

// The letter j takes a value: the rest of the bundle if there is any, else the next argument. So
// -rnj2 reads as -r -n -j 2, and -vrnj 2 takes its 2 from the following argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BundleTest,
    ::testing::Values(
        BundleCase{"Flags", {"-nrv"}, {"-n", "-r", "-v"}},
        BundleCase{"QuietFlag", {"-qrn"}, {"--quiet", "--recursive", "--dry-run"}},
        BundleCase{"JobsValueInTheBundle", {"-rnj2"}, {"-r", "-n", "--jobs", "2"}},
        BundleCase{"JobsValueAfterTheBundle", {"-vrnj", "2"}, {"-v", "-r", "-n", "-j", "2"}}));

// A file whose name starts with - is taken for options; the error says how
// to name it, and -- does.
TEST_F(UsageTest, FileNamedLikeAnOptionIsNamedAfterDashes) {
  Write("-dash.bmp", testing::BitmapBytes());
  Write("--long.bmp", testing::BitmapBytes());
  // The names must reach the program bare, with the dash first, and still lead to the files, so
  // the program is started from inside their folder. The current folder belongs to the whole test
  // process and is put back before the results are checked.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(PathOf(""));
  const testing::ProgramRun bundle = Cli({"show", "-dash.bmp"});
  const testing::ProgramRun long_ = Cli({"show", "--long.bmp"});
  const testing::ProgramRun named = Cli({"show", "--", "-dash.bmp", "--long.bmp"});
  // No file has this name, so the error must come without the hint about naming it after --.
  const testing::ProgramRun notAFile = Cli({"show", "-nrx"});
  std::filesystem::current_path(before);

  EXPECT_EQ(bundle.status, 2);
  EXPECT_EQ(bundle.err.substr(0, bundle.err.find('\n')),
            "quorrin-cli: unknown option '-d' in '-dash.bmp' ('-dash.bmp' is a file: name it "
            "after --)");
  EXPECT_EQ(long_.err.substr(0, long_.err.find('\n')),
            "quorrin-cli: unknown option '--long.bmp' ('--long.bmp' is a file: name it after --)");
  // After -- both names are taken as files, though each was refused as an option without it.
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(notAFile.err.substr(0, notAFile.err.find('\n')),
            "quorrin-cli: unknown option '-x' in '-nrx'");
}

TEST_F(UsageTest, HelpAndVersion) {
  // Help that was asked for is a success on standard output, unlike the usage text of a bad
  // command line, which goes to standard error with status 2.
  const testing::ProgramRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: quorrin-cli show"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--width SIZE"), std::string::npos) << help.out;
  // Every status a run can end with, as the manual page lists them.
  for (const char* status : {"0 all done", "1 some files", "2 usage error", "130 or 143"})
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  EXPECT_EQ(help.err, "");

  // Help wins over everything else on the line, even over errors after it.
  EXPECT_EQ(Cli({"set", "--help", "--ppi", "-1"}).status, 0);

  const testing::ProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  // QUORRIN_VERSION has to be a string literal, because it is joined with its neighbours at
  // compile time. The output must be this one line and nothing more.
  EXPECT_EQ(version.out, "quorrin-cli " QUORRIN_VERSION "\n");
}

// The usage synopsis names every option a command takes, in the form a
// person would type it.
TEST_F(UsageTest, SynopsisNamesEveryOptionOfEachCommand) {
  const std::string usage = Cli({"show"}).err;
  const std::size_t set = usage.find("quorrin-cli set");
  const std::size_t last = usage.find("quorrin-cli --help");
  ASSERT_NE(set, std::string::npos) << usage;
  ASSERT_NE(last, std::string::npos) << usage;
  const std::string show = usage.substr(0, set), setPart = usage.substr(set, last - set);
  const std::vector<std::string> both = {
      "[-r]",          "[--include GLOB]", "[--exclude GLOB]", "[-L]", "[-0]", "[-j N]",
      "[--unit UNIT]", "[--json]",         "--files-from LIST"};
  for (const std::string& option : both) {
    EXPECT_NE(show.find(option), std::string::npos) << option << " for show in:\n" << usage;
    EXPECT_NE(setPart.find(option), std::string::npos) << option << " for set in:\n" << usage;
  }
  for (const char* option : {"[--below N]", "[-q]"})
    EXPECT_NE(show.find(option), std::string::npos) << option << " in:\n" << usage;
  for (const char* option : {"[-n]", "[--keep-time]", "[-q | -v]", "(--ppi N", "| --x-ppcm N",
                             "| --y-ppm N", "| --width SIZE", "| --height SIZE)"})
    EXPECT_NE(setPart.find(option), std::string::npos) << option << " in:\n" << usage;
  for (const char* option : {"-n", "--keep-time", "-v", "--ppi", "--width"})
    EXPECT_EQ(show.find(option), std::string::npos) << option << " for show in:\n" << usage;
  EXPECT_EQ(setPart.find("--below"), std::string::npos) << usage;
  for (const std::string& line : {show, setPart})
    for (std::size_t start = 0, end; (end = line.find('\n', start)) != std::string::npos;
         start = end + 1)
      EXPECT_LT(end - start, 80u) << line.substr(start, end - start);
}

// show reads the files on as many threads as it is asked for; what it shows
// and in which order is the same.
TEST_F(UsageTest, ShowTakesJobs) {
  for (int i = 0; i < 6; ++i)
    Write("tree/" + std::to_string(i) + ".bmp",
          testing::WithResolution(testing::BitmapBytes(), 100 * i + 1, 2835));
  const testing::ProgramRun one = Cli({"show", "-r", PathOf("tree")});
  ASSERT_EQ(one.status, 0) << one.err;
  for (const std::vector<std::string>& jobs :
       {std::vector<std::string>{"-j", "4"}, {"--jobs=1"}, {"-rj3"}}) {
    std::vector<std::string> args = {"show", "-r", PathOf("tree")};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const testing::ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, 0) << jobs.front() << ": " << run.err;
    EXPECT_EQ(run.out, one.out) << jobs.front();
  }
}

}  // namespace
}  // namespace quorrin
