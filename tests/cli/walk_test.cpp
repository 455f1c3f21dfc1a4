// Folders, links, many files at once, and the JSON records.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "common/table_rows.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;
using testing::Bytes;

// The bytes BitmapBytes() has after a successful set to 300 pixels per inch: 300 / 0.0254 =
// 11811.02, stored as the whole number 11811 in both directions.
const Bytes kSet = testing::WithResolution(BitmapBytes(), 11811, 11811);

// Root() and InTree() only name paths and create nothing, so a test calls Tree(), or Write() with
// a name below "tree", before it runs the program on the folder.
class WalkTest : public testing::CliTest {
 protected:
  std::string Root() const { return PathOf("tree"); }
  // Takes `relative` with forward slashes and turns them into the platform's own separator,
  // because the tests compare the result character by character with the paths the program prints.
  std::string InTree(const std::string& relative) const {
    return (fs::path(Root()) / fs::path(relative).make_preferred()).string();
  }
  // Four bitmaps, one of them two folders down below a folder with no files of its own, and one
  // text file. The summaries expected by the tests count exactly these (4 changed, 1 skipped for
  // the plain recursive run), so a file added here changes those numbers.
  void Tree() {
    fs::create_directories(PathOf("tree/sub/deeper"));
    Write("tree/a.bmp", BitmapBytes());
    Write("tree/B.BMP", BitmapBytes());
    Write("tree/c.Rle", BitmapBytes());
    Write("tree/notes.txt", Bytes{'h', 'i'});
    Write("tree/sub/deeper/d.bmp", BitmapBytes());
  }
};

TEST_F(WalkTest, RecursiveTakesBitmapNamesInAnyCaseAndSaysWhatItSkipped) {
  Tree();
  const testing::FileState notes = testing::StateOf(InTree("notes.txt"));

  const testing::ProgramRun run = Cli({"set", Root(), "--recursive", "--ppi", "300", "-v"});

  EXPECT_EQ(run.status, 0) << run.err;
  const std::string change =
      ": 2835 x 2835 px/m (72 x 72 px/in) -> 11811 x 11811 px/m (300 x 300 px/in)\n";
  // Sorted by name within each folder, byte order: capitals first.
  EXPECT_EQ(run.out, "changed " + InTree("B.BMP") + change + "changed " + InTree("a.bmp") + change +
                         "changed " + InTree("c.Rle") + change + "changed " +
                         InTree("sub/deeper/d.bmp") + change +
                         "4 changed, 0 already right, 0 refused, 0 failed, 1 skipped\n");
  EXPECT_EQ(run.err, "quorrin-cli: skipped " + InTree("notes.txt") +
                         ": not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png\n");
  for (const char* name : {"a.bmp", "B.BMP", "c.Rle", "sub/deeper/d.bmp"})
    EXPECT_EQ(testing::ReadBytes(InTree(name)), kSet) << name;
  EXPECT_EQ(testing::StateOf(InTree("notes.txt")), notes);
}

// The snapshot is taken before the run, so the last check shows that the folder was turned down as
// a whole and a.bmp was not written on the way.
TEST_F(WalkTest, FolderWithoutRecursiveIsAFailureAndNothingInItChanges) {
  Tree();
  const testing::FileState before = testing::StateOf(InTree("a.bmp"));
  const testing::ProgramRun run = Cli({"set", Root(), "--ppi", "300"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "quorrin-cli: " + Root() + ": This is a folder, not a file (--recursive walks it)\n");
  EXPECT_EQ(testing::StateOf(InTree("a.bmp")), before);
}

// Two jobs are asked for, so a path left in the list twice could be taken by both workers. The
// repeat counts as skipped, which is reported even without -v and is no failure.
TEST_F(WalkTest, TheSameFileNamedTwiceIsHandledOnce) {
  const std::string path = Write("a.bmp", BitmapBytes());
  const testing::ProgramRun run = Cli({"set", path, path, "--ppi", "300", "--jobs", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 changed, 0 already right, 0 refused, 0 failed, 1 skipped\n");
  EXPECT_EQ(run.err, "quorrin-cli: skipped " + path + ": the same file is already in the list\n");
}

TEST_F(WalkTest, ManyFilesOnManyJobsKeepTheirOrderAndShowNoProgressOffATerminal) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back(std::string("f").append(std::to_string(100 + i)).append(".bmp"));
    Write("tree/" + names.back(), BitmapBytes({.xPelsPerMeter = i % 3 == 0 ? 5000 : 2835,
                                               .yPelsPerMeter = i % 3 == 0 ? 5000 : 2835}));
  }
  const testing::ProgramRun run = Cli({"set", "-r", Root(), "--ppm", "5000", "-j", "7", "-n"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (int i = 0; i < 60; ++i)
    if (i % 3 != 0)
      expected += "would change " + InTree(names[static_cast<std::size_t>(i)]) +
                  ": 2835 x 2835 px/m (72 x 72 px/in) -> 5000 x 5000 px/m (127 x 127 px/in)\n";
  EXPECT_EQ(run.out, expected + "40 would change, 20 already right, 0 refused, 0 failed\n");
  EXPECT_EQ(run.err, "");  // no progress bar: standard error is a file
}

#ifndef _WIN32
TEST_F(WalkTest, LinksOutOfTheFolderAreFollowedOnlyWhenAsked) {
  Tree();
  const std::string outside = Write("outside.bmp", BitmapBytes());
  fs::create_directories(PathOf("elsewhere"));
  Write("elsewhere/e.bmp", BitmapBytes());
  fs::create_symlink(outside, InTree("link-out.bmp"));
  fs::create_directory_symlink(PathOf("elsewhere"), InTree("folder-out"));
  fs::create_symlink(InTree("a.bmp"), InTree("link-in.bmp"));  // a.bmp under another name
  fs::create_symlink(PathOf("nowhere.bmp"), InTree("broken.bmp"));
  const testing::FileState before = testing::StateOf(outside);

  const testing::ProgramRun run = Cli({"set", "-r", Root(), "--ppi", "300"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4 changed, 0 already right, 0 refused, 0 failed, 5 skipped\n");
  const std::string notFollowed =
      ": a symbolic link out of the folder, not followed (--follow-symlinks follows it)\n";
  EXPECT_EQ(run.err, "quorrin-cli: skipped " + InTree("broken.bmp") +
                         ": a symbolic link to nothing\n" + "quorrin-cli: skipped " +
                         InTree("folder-out") + notFollowed + "quorrin-cli: skipped " +
                         InTree("link-in.bmp") + ": the same file is already in the list\n" +
                         "quorrin-cli: skipped " + InTree("link-out.bmp") + notFollowed +
                         "quorrin-cli: skipped " + InTree("notes.txt") +
                         ": not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png\n");
  EXPECT_EQ(testing::StateOf(outside), before);
  EXPECT_EQ(testing::StateOf(PathOf("elsewhere/e.bmp")).bytes, BitmapBytes());

  const testing::ProgramRun followed = Cli({"set", "-r", "-L", Root(), "--ppi", "300"});
  EXPECT_EQ(followed.out, "2 changed, 4 already right, 0 refused, 0 failed, 3 skipped\n");
  EXPECT_EQ(testing::ReadBytes(outside), kSet);
  EXPECT_EQ(testing::ReadBytes(PathOf("elsewhere/e.bmp")), kSet);
}

// /dev/zero never reaches an end, so a program that read it as a file until the end would hang
// here. With nothing shown, standard output stays empty and the summary goes to standard error.
TEST_F(WalkTest, DevicesAreRefusedWithoutWaiting) {
  const testing::ProgramRun run = Cli({"show", "/dev/null", "/dev/zero"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "quorrin-cli: /dev/null: This is a device, pipe or socket, not a file\n"
            "quorrin-cli: /dev/zero: This is a device, pipe or socket, not a file\n"
            "0 shown, 2 failed\n");
}
#endif

// ---- What a walk takes --------------------------------------------------------

// The files a walk takes, as show lists them: paths relative to `root`,
// with / between folders.
std::vector<std::string> ShownFiles(const std::string& out, const std::string& root) {
  std::vector<std::string> files;
  for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    const std::string path = out.substr(start, out.find(':', start + 2) - start);
    files.push_back(fs::path(path).lexically_relative(root).generic_string());
  }
  return files;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> taken;
  const char* skip;  // a line standard error must hold, after "skipped <tree>/"
};

class FilterTest : public WalkTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, TakesWhatTheGlobsSay) {
  const FilterCase& c = GetParam();
  Tree();
  fs::create_directories(PathOf("tree/.thumbnails"));
  fs::create_directories(PathOf("tree/raw"));
  Write("tree/.thumbnails/t.bmp", BitmapBytes());
  Write("tree/.hidden.bmp", BitmapBytes());
  Write("tree/raw/r.bmp", BitmapBytes());
  Write("tree/x.dib", BitmapBytes());
  std::vector<std::string> args = {"show", "-r", Root()};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ShownFiles(run.out, Root()), c.taken);
  EXPECT_NE(run.err.find(std::string("quorrin-cli: skipped ") + InTree(c.skip)), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Walk, FilterTest,
    ::testing::Values(
        // Hidden files and folders are walked like any others.
        FilterCase{"Everything",
                   {},
                   {".hidden.bmp", ".thumbnails/t.bmp", "B.BMP", "a.bmp", "c.Rle", "raw/r.bmp",
                    "sub/deeper/d.bmp"},
                   "x.dib: not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png"},
        FilterCase{"ExcludeHidden",
                   {"--exclude", ".*"},
                   {"B.BMP", "a.bmp", "c.Rle", "raw/r.bmp", "sub/deeper/d.bmp"},
                   ".thumbnails: left out by --exclude '.*'"},
        FilterCase{"ExcludeAFolderAndFiles",
                   {"--exclude=raw", "--exclude", "?.bmp"},
                   {".hidden.bmp", "c.Rle"},
                   "raw: left out by --exclude 'raw'"},
        FilterCase{"ExcludeInAnyLetterCase",
                   {"--exclude", "*.BMP"},
                   {"c.Rle"},
                   "a.bmp: left out by --exclude '*.BMP'"},
        FilterCase{"IncludeTakesOtherNames",
                   {"--include", "*.dib", "--include", "*.Bmp"},
                   {".hidden.bmp", ".thumbnails/t.bmp", "B.BMP", "a.bmp", "raw/r.bmp",
                    "sub/deeper/d.bmp", "x.dib"},
                   "c.Rle: not matching --include"},
        FilterCase{"ExcludeWinsOverInclude",
                   {"--include", "*", "--exclude", "*.txt", "--exclude", ".*"},
                   {"B.BMP", "a.bmp", "c.Rle", "raw/r.bmp", "sub/deeper/d.bmp", "x.dib"},
                   "notes.txt: left out by --exclude '*.txt'"}));

// ---- Lists of names -------------------------------------------------------------

struct ListCase {
  const char* name;
  std::vector<std::string> options;  // LIST: the list file
  std::string list;                  // A and B: the two files' paths
  bool onStandardInput;
};

class ListTest : public WalkTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, NamesComeAfterTheArgumentsInTheirOrder) {
  const ListCase& c = GetParam();
  const std::string named = Write("named.bmp", BitmapBytes());
  const std::string a = Write("tree/a.bmp", BitmapBytes());
  const std::string b = Write("tree/sub/b.bmp", BitmapBytes());
  std::string list = c.list;
  for (const auto& [token, path] : {std::pair{'A', a}, std::pair{'B', b}})
    list.replace(list.find(token), 1, path);
  const std::string listPath = files_.Write("list.txt", Bytes(list.begin(), list.end()));
  std::vector<std::string> args = {"show", named};
  for (std::string option : c.options) {
    if (const auto at = option.find("LIST"); at != std::string::npos)
      option.replace(at, 4, listPath);
    args.push_back(option);
  }
  testing::Streams streams;
  if (c.onStandardInput) streams.in = listPath;

  const testing::ProgramRun run = CliWith(streams, args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ShownFiles(run.out, PathOf("")),
            (std::vector<std::string>{"named.bmp", "tree/sub/b.bmp", "tree/a.bmp"}));
  EXPECT_EQ(run.err, "3 shown, 0 failed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Walk, ListTest,
    ::testing::Values(
        ListCase{"Lines", {"--files-from", "LIST"}, "B\nA\n", false},
        ListCase{"NoLastLineEnd", {"--files-from=LIST"}, "B\nA", false},
        ListCase{
            "CarriageReturnsAndEmptyLines", {"--files-from", "LIST"}, "\r\nB\r\n\nA\r\n", false},
        ListCase{"NulSeparated", {"-0", "--files-from", "LIST"}, std::string("B\0A\0", 4), false},
        ListCase{"StandardInput", {"--files-from", "-"}, "B\nA\n", true},
        ListCase{"StandardInputNulSeparated",
                 {"--null", "--files-from", "-"},
                 std::string("B\0A", 3),
                 true}));

TEST_F(WalkTest, AListWalksItsFoldersWithRecursiveAndMayHoldAnyName) {
  Tree();
#ifndef _WIN32
  const std::string odd = Write("two\nlines.bmp", BitmapBytes());
#else
  const std::string odd = Write("two lines.bmp", BitmapBytes());
#endif
  const std::string list = Root() + std::string(1, '\0') + odd + std::string(1, '\0');
  files_.Write("list", Bytes(list.begin(), list.end()));
  const testing::ProgramRun run =
      Cli({"set", "-r0v", "--files-from", PathOf("list"), "--ppi", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("5 changed, 0 already right, 0 refused, 0 failed, 1 skipped\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(testing::ReadBytes(odd), kSet);
}

TEST_F(WalkTest, AListThatCannotBeReadIsAUsageErrorBeforeAnyFile) {
  const std::string path = Write("a.bmp", BitmapBytes());
  const testing::FileState before = testing::StateOf(path);
  const testing::ProgramRun run =
      Cli({"set", path, "--ppi", "300", "--files-from", PathOf("missing.txt")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "quorrin-cli: --files-from " + PathOf("missing.txt") + ": No such file or directory\n");
  EXPECT_EQ(testing::StateOf(path), before);
}

// ---- One file reached twice -----------------------------------------------------

// The walk remembers only the files it reached by a name or a link; one it
// meets in its own folder is checked against those, and each of those
// against the folders walked so far, whichever comes first.
struct TwiceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link -> target, in the tree
  std::vector<std::string> args;                           // in the tree; "." is the tree itself
  std::vector<std::string> shown;
  std::vector<std::string> skipped;
};

class TwiceTest : public WalkTest, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(TwiceTest, IsHandledOnceUnderTheNameMetFirst) {
  const TwiceCase& c = GetParam();
  fs::create_directories(PathOf("tree/m"));
  for (const char* name : {"b.bmp", "m/n.bmp", "z.bmp"})
    Write(std::string("tree/") + name, BitmapBytes());
#ifndef _WIN32
  Write("out.bmp", BitmapBytes());
  for (const auto& [link, target] : c.links) fs::create_symlink(InTree(target), InTree(link));
#endif
  std::vector<std::string> args = {"show", "-r"};
  for (const std::string& arg : c.args)
    args.push_back(arg == "." ? Root() : arg[0] == '-' ? arg : InTree(arg));

  const testing::ProgramRun run = Cli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ShownFiles(run.out, Root()), c.shown);
  std::string skipped;
  for (const std::string& name : c.skipped)
    skipped += "quorrin-cli: skipped " + InTree(name) + ": the same file is already in the list\n";
  const std::string summary = std::to_string(c.shown.size()) + " shown, 0 failed";
  EXPECT_EQ(run.err,
            skipped + summary +
                (c.skipped.empty() ? "" : ", " + std::to_string(c.skipped.size()) + " skipped") +
                "\n");
}

const TwiceCase kNamedTwice[] = {
    {"NamedThenItsFolder", {}, {"m/n.bmp", "."}, {"m/n.bmp", "b.bmp", "z.bmp"}, {"m/n.bmp"}},
    {"FolderThenNamed", {}, {".", "z.bmp"}, {"b.bmp", "m/n.bmp", "z.bmp"}, {"z.bmp"}},
    {"AFolderInsideOneWalkedBefore", {}, {".", "m"}, {"b.bmp", "m/n.bmp", "z.bmp"}, {}},
    {"AFolderThenTheOneAroundIt", {}, {"m", "."}, {"m/n.bmp", "b.bmp", "z.bmp"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Names, TwiceTest, ::testing::ValuesIn(kNamedTwice),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Links met before and after their targets, in the same folder and from a
// folder inside it.
const TwiceCase kLinkedTwice[] = {
    {"LinkBeforeItsTarget", {{"a.bmp", "b.bmp"}}, {"."}, {"a.bmp", "m/n.bmp", "z.bmp"}, {"b.bmp"}},
    {"LinkAfterItsTarget", {{"c.bmp", "b.bmp"}}, {"."}, {"b.bmp", "m/n.bmp", "z.bmp"}, {"c.bmp"}},
    {"LinkInAFolderToAFileOfTheOneAroundItNotYetWalked",
     {{"m/l.bmp", "z.bmp"}},
     {"."},
     {"b.bmp", "m/l.bmp", "m/n.bmp"},
     {"z.bmp"}},
    {"LinkInAFolderToAFileOfTheOneAroundItWalkedBefore",
     {{"m/l.bmp", "b.bmp"}},
     {"."},
     {"b.bmp", "m/n.bmp", "z.bmp"},
     {"m/l.bmp"}},
    {"TwoLinksToAFileOutsideTheWalk",
     {{"a.bmp", "../out.bmp"}, {"c.bmp", "../out.bmp"}},
     {"-L", "."},
     {"a.bmp", "b.bmp", "m/n.bmp", "z.bmp"},
     {"c.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(Links, TwiceTest, ::testing::ValuesIn(kLinkedTwice),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Names of one file met by the walk in one task's files and in different
// tasks, on several jobs: each later name is skipped for the earliest,
// whichever thread meets which first.
TEST_F(WalkTest, HardLinksInALargeFolderAreHandledUnderTheirEarliestName) {
  // Built piece by piece: GCC 12 misreads a "..." + std::string sum in Release.
  const auto name = [](int i) {
    std::string text = "f";
    text.append(std::to_string(1000 + i)).append(".bmp");
    return text;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 3 && i >= 10) {
      // Alternately the file 3 before (most likely the same task) and 9 before.
      const int earlier = i - (i % 2 == 0 ? 3 : 9);
      fs::create_hard_link(InTree(name(earlier)), InTree(name(i)));
      std::string line = "quorrin-cli: skipped ";
      line.append(InTree(name(i))).append(": the same file as ").append(InTree(name(earlier)));
      expected.push_back(line.append(" (another name for it)\n"));
    } else {
      Write(std::string("tree/").append(name(i)), BitmapBytes());
    }
  }

  const testing::ProgramRun run = Cli({"show", "-r", "--jobs", "4", Root()});

  EXPECT_EQ(run.status, 0) << run.err;
  std::string skipped;
  for (const std::string& line : expected) skipped += line;
  EXPECT_EQ(run.err, skipped + std::to_string(300 - expected.size()) + " shown, 0 failed, " +
                         std::to_string(expected.size()) + " skipped\n");
}

#ifdef __linux__
// Files are handled while the walk goes on: a signal that comes while a
// folder is listed, after files named before it were handled, ends the walk
// there; the files found and not handled are counted, the rest were never
// listed, and nothing in the folder changes.
TEST_F(WalkTest, ASignalDuringTheWalkAfterSomeFilesCountsWhatWasFound) {
  std::vector<std::string> args = {"set", "-r", "--jobs", "1", "--ppi", "300"};
  for (int i = 0; i < 70; ++i)
    args.push_back(
        Write(std::string("named").append(std::to_string(100 + i)).append(".bmp"), BitmapBytes()));
  Tree();
  args.push_back(Root());
  ::setenv("QUORRIN_TEST_SEAM", "while-listing signal INT 0", 1);
  const testing::ProgramRun run =
      testing::RunProgram(QUORRIN_CLI_SEAMED_PATH, args, output_.PathOf(""));
  ::unsetenv("QUORRIN_TEST_SEAM");

  EXPECT_EQ(run.status, 130) << run.err;
  const std::string said = "quorrin-cli: stopped by SIGINT while the files were being listed; ";
  const std::string rest = " of the files found were not handled, and the rest were not listed\n";
  ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  ASSERT_NE(run.err.find(rest), std::string::npos) << run.err;
  const std::size_t notHandled = std::stoul(run.err.substr(said.size()));
  const std::size_t changed = std::stoul(run.out);
  EXPECT_GT(changed, 0u) << run.out;
  EXPECT_EQ(changed + notHandled, 70u) << run.out << run.err;
  std::size_t set = 0;
  for (std::size_t i = 6; i < 76; ++i) set += testing::ReadBytes(args[i]) == kSet;
  EXPECT_EQ(set, changed);
  for (const char* name : {"a.bmp", "B.BMP", "c.Rle", "sub/deeper/d.bmp"})
    EXPECT_EQ(testing::ReadBytes(InTree(name)), BitmapBytes()) << name;
}
#endif

#ifndef _WIN32
// Deeper than any path the system takes: the walk goes as deep as it can,
// says where it could not go on, and comes back up, in a program whose
// stack would not hold one call per folder.
TEST_F(WalkTest, ATreeDeeperThanAnyPathWalksOnASmallStack) {
  constexpr int kDepth = 5000;
  // Built and removed from the bottom up by renames, so that no path is
  // ever longer than a few names.
  const fs::path root = PathOf("deep");
  fs::create_directories(root / "d");
  for (int level = 1; level < kDepth; ++level) {
    fs::create_directory(root / "n");
    fs::rename(root / "d", root / "n" / "d");
    fs::rename(root / "n", root / "d");
  }
  struct Remove {
    fs::path root;
    ~Remove() {
      std::error_code ec;
      while (fs::exists(root / "d" / "d", ec)) {
        fs::rename(root / "d" / "d", root / "x", ec);
        fs::remove_all(root / "d", ec);
        fs::rename(root / "x", root / "d", ec);
      }
      fs::remove_all(root, ec);
    }
  } remove{root};
  const std::string inner = Write("deep/d/inner.bmp", BitmapBytes());
  const std::string top = Write("deep/top.bmp", BitmapBytes());

  testing::ProgramRun run;
  const std::string out = PathOf("deep-out.txt"), err = PathOf("deep-err.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit stack{256u << 10, 256u << 10};
    ::setrlimit(RLIMIT_STACK, &stack);
    if (!::freopen(out.c_str(), "w", stdout) || !::freopen(err.c_str(), "w", stderr)) ::_exit(126);
    ::execl(QUORRIN_CLI_PATH, QUORRIN_CLI_PATH, "show", "-r", "--jobs", "1", root.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ShownFiles(testing::FileText(out), root.string()),
            (std::vector<std::string>{"d/inner.bmp", "top.bmp"}));
  const std::string problems = testing::FileText(err);
  const std::string tooLong = ": The folder could not be read: File name too long\n";
  EXPECT_EQ(problems.find(tooLong), problems.rfind(tooLong)) << "one failure";
  EXPECT_NE(problems.find(tooLong), std::string::npos) << problems;
  EXPECT_NE(problems.find("\n2 shown, 1 failed\n"), std::string::npos) << problems;
}
#endif

// ---- JSON ----------------------------------------------------------------------

TEST_F(WalkTest, JsonRecordsFollowTheDocumentedSchema) {
#ifdef _WIN32
  const std::string photo = Write("photo 1.bmp", BitmapBytes());  // Windows forbids quotes
#else
  const std::string photo = Write("photo \"1\".bmp", BitmapBytes());
#endif
  const std::string old = Write(
      "old.bmp", testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}}));

  const testing::ProgramRun shown = Cli({"show", "--json", "--unit", "cm", photo, old});
  EXPECT_EQ(shown.status, 0) << shown.err;
  std::string escaped = photo;
  for (std::size_t at = 0; (at = escaped.find_first_of("\"\\", at)) != std::string::npos; at += 2)
    escaped.insert(at, 1, '\\');
  std::string escapedOld = old;
  for (std::size_t at = 0; (at = escapedOld.find('\\', at)) != std::string::npos; at += 2)
    escapedOld.insert(at, 1, '\\');
  EXPECT_EQ(
      shown.out,
      "{\"type\":\"file\",\"path\":\"" + escaped +
          "\",\"status\":\"shown\",\"unit\":\"cm\",\"width\":800,\"height\":600,\"x_ppm\":2835,"
          "\"y_ppm\":2835,\"x_resolution\":28.349998,\"y_resolution\":28.349998,"
          "\"printed_width\":28.218697,\"printed_height\":21.16402,\"header_size\":40,"
          "\"bits_per_pixel\":24,\"compression\":\"none\",\"row_order\":\"bottom-up\","
          "\"settable\":true,\"refusal\":null,\"error\":null}\n"
          "{\"type\":\"file\",\"path\":\"" +
          escapedOld +
          "\",\"status\":\"shown\",\"unit\":\"cm\",\"width\":4,\"height\":3,\"x_ppm\":null,"
          "\"y_ppm\":null,\"x_resolution\":null,\"y_resolution\":null,\"printed_width\":null,"
          "\"printed_height\":null,\"header_size\":12,\"bits_per_pixel\":24,"
          "\"compression\":null,\"row_order\":\"bottom-up\",\"settable\":false,"
          "\"refusal\":\"This is not a Windows bitmap whose header holds a resolution (its "
          "12-byte header has no resolution fields)\",\"error\":null}\n"
          "{\"type\":\"summary\",\"command\":\"show\",\"shown\":2,\"failed\":0,\"skipped\":0,"
          "\"below_ppm\":null,\"not_below\":0}\n");

  const testing::ProgramRun set = Cli({"set", "--json", "--ppi", "300", photo, old});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(
      set.out,
      "{\"type\":\"file\",\"path\":\"" + escaped +
          "\",\"status\":\"changed\",\"unit\":\"in\",\"before\":{\"x_ppm\":2835,\"y_ppm\":2835,"
          "\"x_resolution\":72.009,\"y_resolution\":72.009},\"after\":{\"x_ppm\":11811,"
          "\"y_ppm\":11811,\"x_resolution\":299.9994,\"y_resolution\":299.9994},"
          "\"patches\":[{\"format\":\"BMP\",\"field\":\"BMP header\",\"offset\":38,"
          "\"before\":\"130b0000130b\",\"after\":\"232e0000232e\"}],\"error\":null}\n"
          "{\"type\":\"file\",\"path\":\"" +
          escapedOld +
          "\",\"status\":\"refused\",\"unit\":\"in\",\"before\":null,\"after\":null,"
          "\"error\":{\"number\":321,\"message\":\"This is not a Windows bitmap whose header "
          "holds a resolution (its 12-byte header has no resolution "
          "fields)\"}}\n"
          "{\"type\":\"summary\",\"command\":\"set\",\"dry_run\":false,\"changed\":1,"
          "\"already_right\":0,\"refused\":1,\"failed\":0,\"skipped\":0}\n");
}

}  // namespace
}  // namespace quorrin
