// `set --log` and `undo` through the real program on real files: what undo
// writes back is exactly what was there before the batch, and every file
// that is no longer as the journal left it (changed, replaced, deleted, cut)
// or that a hostile journal names is refused with its reason and left alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/cli_test_support.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;
using testing::Bytes;
using testing::ReadBytes;

constexpr const char* kRestoredAll = " already as before, 0 refused, 0 failed\n";

class UndoTest : public testing::CliTest {
 protected:
  // Files that differ in their pixels and their resolution, so that bytes
  // written back to the wrong file or from the wrong record show.
  std::vector<std::string> WriteOriginals(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      Bytes bytes = testing::WithResolution(BitmapBytes(), 1000 + i, 2000 + i);
      bytes.back() = static_cast<unsigned char>(i);
      // Appended piece by piece: GCC 12 misreads a literal added to a string.
      std::string name = "f";
      name += std::to_string(i);
      name += ".bmp";
      paths.push_back(Write(name, bytes));
      originals_.push_back(bytes);
    }
    return paths;
  }

  std::string Journal() const { return output_.PathOf("journal.jsonl"); }

  testing::ProgramRun Seamed(const std::vector<std::string>& args, const std::string& seam) {
    SetSeam(seam.c_str());
    testing::ProgramRun run =
        testing::RunProgram(QUORRIN_CLI_SEAMED_PATH, args, output_.PathOf(""));
    SetSeam("");
    return run;
  }

  // The child inherits it; empty removes it.
  static void SetSeam(const char* seam) {
#ifdef _WIN32
    _putenv_s("QUORRIN_TEST_SEAM", seam);
#else
    if (*seam)
      ::setenv("QUORRIN_TEST_SEAM", seam, 1);
    else
      ::unsetenv("QUORRIN_TEST_SEAM");
#endif
  }

  void ExpectOriginals(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(ReadBytes(paths[i]), originals_[i]) << paths[i];
  }

  std::vector<Bytes> originals_;
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- A batch, changed in part by hand, undone -------------------------------------

TEST_F(UndoTest, RestoresUntouchedFilesAndRefusesEachTouchedOneWithItsReason) {
  const std::vector<std::string> paths = WriteOriginals(7);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal(), "-j", "3"}, paths)).status, 0);
  // 1: another value; 2: replaced by a copy (same bytes, another file);
  // 3: deleted; 4: cut; 5: already put back by hand.
  ASSERT_EQ(Cli({"set", "--ppm", "5000", paths[1]}).status, 0);
  // As an editor saves: a new file renamed over the old one.
  fs::rename(Write("copy.bmp", ReadBytes(paths[2])), paths[2]);
  fs::remove(paths[3]);
  fs::resize_file(paths[4], 60);
  Write("f5.bmp", originals_[5]);
  std::vector<Bytes> touched;
  for (int i : {1, 2, 4}) touched.push_back(ReadBytes(paths[static_cast<std::size_t>(i)]));

  const testing::ProgramRun run = Cli({"undo", Journal()});

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "2 restored, 1 already as before, 4 refused, 0 failed\n");
  for (int i : {0, 5, 6})
    EXPECT_EQ(ReadBytes(paths[static_cast<std::size_t>(i)]),
              originals_[static_cast<std::size_t>(i)]);
  EXPECT_EQ(ReadBytes(paths[1]), touched[0]);
  EXPECT_EQ(ReadBytes(paths[2]), touched[1]);
  EXPECT_FALSE(fs::exists(paths[3]));
  EXPECT_EQ(ReadBytes(paths[4]), touched[2]);
  // Three workers journal in the order they come, done records between:
  // any line, but each file's own reason.
  for (const char* refusal : {"f1.bmp: journal line [0-9]+: it was changed since",
                              "f2.bmp: journal line [0-9]+: it was replaced",
                              "f3.bmp: journal line [0-9]+: it is missing",
                              "f4.bmp: journal line [0-9]+: its length changed: it is 60 bytes"})
    EXPECT_TRUE(std::regex_search(run.err, std::regex(refusal))) << refusal << "\n" << run.err;
}

TEST_F(UndoTest, DryRunSaysWhatWouldBeRestoredAndChangesNothing) {
  const std::vector<std::string> paths = WriteOriginals(2);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);
  const testing::FileState before = testing::StateOf(paths[0]);

  const std::string second = output_.PathOf("dry.jsonl");

  const testing::ProgramRun run = Cli({"undo", "-n", "--log", second, Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("would restore"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 would be restored, 0"), std::string::npos) << run.out;
  EXPECT_EQ(testing::StateOf(paths[0]), before);
  // A dry run writes nothing, not even the journal it is given.
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(UndoTest, ALockedFileIsRefusedAndLeftAsItIs) {
  const std::vector<std::string> paths = WriteOriginals(1);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);
  const Bytes set = ReadBytes(paths[0]);
  testing::LockHolder lock;
  ASSERT_TRUE(lock.Lock(paths[0]));

  const testing::ProgramRun run = Cli({"undo", Journal()});

  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("journal line 2: "), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(paths[0]), set);
}

// ---- Journals of several runs, of set --json, of an undo ---------------------------

TEST_F(UndoTest, TwoRunsOnOneJournalAreUndoneLastFirst) {
  const std::vector<std::string> paths = WriteOriginals(6);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);
  ASSERT_EQ(Cli(With({"set", "--ppm", "4000", "--log", Journal()}, paths)).status, 0);

  const testing::ProgramRun run = Cli({"undo", "-j", "4", Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("12 restored, 0") + kRestoredAll);
  ExpectOriginals(paths);
}

TEST_F(UndoTest, SetJsonOutputIsAJournal) {
  const std::vector<std::string> paths = WriteOriginals(3);
  const testing::ProgramRun set = Cli(With({"set", "--json", "--x-ppi", "300"}, paths));
  ASSERT_EQ(set.status, 0) << set.err;
  const std::string json = output_.PathOf("set.json");
  std::ofstream(json, std::ios::binary) << set.out;

  const testing::ProgramRun run = Cli({"undo", json});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("3 restored, 0") + kRestoredAll);
  ExpectOriginals(paths);
}

// An undo's own journal: its --log, or its --json output.
class UndoAgainTest : public UndoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UndoAgainTest, AnUndoJournalledIsUndoneAgain) {
  const bool json = GetParam();
  const std::vector<std::string> paths = WriteOriginals(3);
  ASSERT_EQ(Cli(With({"set", "--ppcm", "40", "--log", Journal()}, paths)).status, 0);
  std::vector<Bytes> set;
  for (const std::string& path : paths) set.push_back(ReadBytes(path));
  const std::string second = output_.PathOf("undo.jsonl");
  const testing::ProgramRun undo =
      json ? Cli({"undo", "--json", Journal()}) : Cli({"undo", "--log", second, Journal()});
  ASSERT_EQ(undo.status, 0) << undo.err;
  if (json) std::ofstream(second, std::ios::binary) << undo.out;
  ExpectOriginals(paths);

  const testing::ProgramRun run = Cli({"undo", second});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3 restored, 0" + std::string(kRestoredAll));
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ReadBytes(paths[i]), set[i]);
}

INSTANTIATE_TEST_SUITE_P(Journals, UndoAgainTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "JsonOutput" : "Log"; });

// Ctrl-C at the first write of a journalled batch: the files planned with
// it are written and reported, those not begun are counted as not handled,
// every file reported changed is changed and journalled as done, and undo
// gives back every original.
TEST_F(UndoTest, AnInterruptedJournalledBatchReportsWhatItWroteAndIsUndone) {
  const std::vector<std::string> paths = WriteOriginals(40);

  const testing::ProgramRun stopped =
      Seamed(With({"set", "--ppi", "300", "-j", "1", "--log", Journal()}, paths),
             "before-write signal INT 0");

  EXPECT_EQ(stopped.status, 130) << stopped.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(stopped.out, said, std::regex("^([0-9]+) changed, 0 already")))
      << stopped.out;
  const std::size_t reported = std::stoul(said[1]);
  ASSERT_TRUE(std::regex_search(stopped.err, said,
                                std::regex("stopped by SIGINT; ([0-9]+) of the files were not "
                                           "handled")))
      << stopped.err;
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(reported + std::stoul(said[1]), paths.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) changed += ReadBytes(paths[i]) != originals_[i];
  EXPECT_EQ(changed, reported);
  std::ifstream journal(Journal());
  std::size_t done = 0;
  for (std::string line; std::getline(journal, line);)
    done += line.find("\"type\":\"done\"") != std::string::npos;
  EXPECT_EQ(done, reported);

  const testing::ProgramRun undo = Cli({"undo", Journal()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  ExpectOriginals(paths);
}

// A journal of two runs over the same files names each file twice, in one
// worker's task with few files: the later change is undone first and
// written before the earlier one is planned, with undo journalling its own
// writes, on one job and on several.
class UndoTwiceNamedTest : public UndoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UndoTwiceNamedTest, BothRunsAreUndoneAndTheUndoJournalGivesBackTheSecond) {
  const std::vector<std::string> paths = WriteOriginals(3);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);
  ASSERT_EQ(Cli(With({"set", "--ppi", "200", "--log", Journal()}, paths)).status, 0);
  std::vector<Bytes> second;
  for (const std::string& path : paths) second.push_back(ReadBytes(path));
  const std::string again = output_.PathOf("undo.jsonl");

  const testing::ProgramRun run = Cli({"undo", "--jobs", GetParam(), "--log", again, Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("6 restored, 0") + kRestoredAll);
  ExpectOriginals(paths);
  const testing::ProgramRun redo = Cli({"undo", "--jobs", GetParam(), again});
  EXPECT_EQ(redo.status, 0) << redo.err;
  EXPECT_EQ(redo.out, std::string("6 restored, 0") + kRestoredAll);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ReadBytes(paths[i]), second[i]);
}

INSTANTIATE_TEST_SUITE_P(Jobs, UndoTwiceNamedTest, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("Jobs") + info.param; });

// Names of one file in one task's files and in different tasks, set with a
// journal on one job and on several: the files planned before a later name
// are written first, each later name is skipped for the earliest (on
// Windows, where a file held open to write cannot be opened to write again,
// a later name is not held open meanwhile, nor an earlier one while the
// thread's group waits), and the journal gives back every file.
class JournalledLinksTest : public UndoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JournalledLinksTest, AreSkippedAndEveryFileIsGivenBack) {
  std::vector<std::string> paths;
  std::string skipped;
  for (int i = 0; i < 200; ++i) {
    std::string name = "f";
    name.append(std::to_string(1000 + i)).append(".bmp");
    if (i % 7 == 3 && i >= 10) {
      // Alternately the file 3 before (most likely the same task) and 9 before.
      const std::size_t earlier = static_cast<std::size_t>(i - (i % 2 == 0 ? 3 : 9));
      fs::create_hard_link(paths[earlier], PathOf(name));
      paths.push_back(PathOf(name));
      skipped.append("quorrin-cli: skipped ").append(paths.back()).append(": the same file as ");
      skipped.append(paths[earlier]).append(" (another name for it)\n");
      originals_.push_back(originals_[earlier]);
    } else {
      Bytes bytes = testing::WithResolution(BitmapBytes(), 1000 + i, 2000 + i);
      bytes.back() = static_cast<unsigned char>(i);
      paths.push_back(Write(name, bytes));
      originals_.push_back(bytes);
    }
  }

  const testing::ProgramRun run =
      Cli(With({"set", "--ppi", "300", "--jobs", GetParam(), "--log", Journal()}, paths));

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, skipped);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_NE(ReadBytes(paths[i]), originals_[i]);
  const testing::ProgramRun undo = Cli({"undo", Journal()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  ExpectOriginals(paths);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JournalledLinksTest, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("Jobs") + info.param; });

// Ctrl-C during an undo: the files at hand are finished, the summary says
// what was done, and a second undo takes back the rest.
TEST_F(UndoTest, AnInterruptedUndoSaysWhatItDidAndASecondFinishesIt) {
  const std::vector<std::string> paths = WriteOriginals(5);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);

  const testing::ProgramRun stopped =
      Seamed({"undo", "-j", "1", Journal()}, "before-write signal INT 0");

  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped by SIGINT"), std::string::npos) << stopped.err;
  EXPECT_TRUE(std::regex_search(stopped.out, std::regex("^[1-5] restored, 0 already as before")))
      << stopped.out;
  const testing::ProgramRun rest = Cli({"undo", Journal()});
  EXPECT_EQ(rest.status, 0) << rest.err;
  ExpectOriginals(paths);
}

// ---- Batches killed ------------------------------------------------------------

struct KillCase {
  const char* name;
  const char* seam;
  const char* jobs;
};

class UndoKillTest : public UndoTest, public ::testing::WithParamInterface<KillCase> {};

// Wherever the batch dies, the journal covers every file it may have
// written, and undo gives back every original.
TEST_P(UndoKillTest, UndoGivesBackEveryOriginal) {
  const std::vector<std::string> paths = WriteOriginals(6);
  const testing::ProgramRun killed =
      Seamed(With({"set", "--ppi", "300", "--log", Journal(), "-j", GetParam().jobs}, paths),
             GetParam().seam);
  ASSERT_NE(killed.status, 0) << "the batch was not killed";

  const testing::ProgramRun run = Cli({"undo", Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectOriginals(paths);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UndoKillTest,
    ::testing::Values(KillCase{"JournalFlushedFirstFileNotWritten", "after-journal kill 1", "1"},
                      KillCase{"JournalFlushedThirdFileNotWritten", "after-journal kill 3", "1"},
                      KillCase{"InsideTheSecondWrite", "before-write kill 2", "1"},
                      KillCase{"InsideTheLastWrite", "before-write kill 6", "1"},
                      KillCase{"FourWorkersAfterTheJournal", "after-journal kill 2", "4"},
                      KillCase{"FourWorkersInsideAWrite", "before-write kill 3", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// kill -9 of the real program from outside, at moments through a batch.
TEST_F(UndoTest, KillNineMidBatchThenUndoGivesBackEveryOriginal) {
  const std::vector<std::string> paths = WriteOriginals(400);
  for (const int delayMicroseconds : {0, 2000, 8000, 30000}) {
    std::vector<std::string> args =
        With({QUORRIN_CLI_PATH, "set", "--ppi", "300", "--log", Journal(), "-q"}, paths);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delayMicroseconds));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!fs::exists(Journal())) {
      // Killed before it opened its journal: before any write, too.
      ExpectOriginals(paths);
      continue;
    }

    const testing::ProgramRun run = Cli({"undo", "-q", Journal()});

    EXPECT_EQ(run.status, 0) << "killed after " << delayMicroseconds << " us: " << run.err;
    ExpectOriginals(paths);
    fs::remove(Journal());
  }
}
#endif

#ifndef _WIN32
// ---- JPEG, TIFF and PNG -------------------------------------------------------

// Files general tools made (tests/cli/format_fixtures.py), several fields
// each: a set journalled, then undone, gives every byte back; so does a set
// killed between two of a file's patches.
class UndoFormatsTest : public UndoTest {
 protected:
  static void SetUpTestSuite() {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    fixtures_ = new testing::TempFolder;
    const std::string make = python + " '" + QUORRIN_FORMAT_FIXTURES + "' make '" +
                             fixtures_->PathOf("") + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
      missing_ = "the fixtures could not be made (scripts/setup test installs the tools)";
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }
  std::vector<std::string> Fixtures(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      originals_.push_back(ReadBytes(fixtures_->PathOf(name)));
      paths.push_back(Write(name, originals_.back()));
    }
    return paths;
  }

  static inline testing::TempFolder* fixtures_ = nullptr;
  static inline std::string missing_;
};

const std::vector<std::string> kFormatFixtures = {
    "both.jpg", "xmp.jpg", "photoshop.jpg", "little.tif", "big.tif", "pages.tif", "phys.png"};

TEST_F(UndoFormatsTest, EveryFieldOfEveryFormatIsGivenBack) {
  const std::vector<std::string> paths = Fixtures(kFormatFixtures);
  const testing::ProgramRun set = Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths));
  ASSERT_EQ(set.status, 0) << set.err;
  for (std::size_t i = 0; i < paths.size(); ++i) ASSERT_NE(ReadBytes(paths[i]), originals_[i]);

  const testing::ProgramRun run = Cli({"undo", Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "7 restored, 0" + std::string(kRestoredAll));
  ExpectOriginals(paths);
}

TEST_F(UndoFormatsTest, AFileKilledBetweenItsPatchesIsGivenBack) {
  // both.jpg has JFIF and EXIF fields: the kill comes before the second
  // patch, with the first written and no done record.
  const std::vector<std::string> paths = Fixtures({"both.jpg", "pages.tif"});
  const testing::ProgramRun killed = Seamed(
      With({"set", "--ppi", "300", "--log", Journal(), "-j", "1"}, paths), "before-write kill 2");
  ASSERT_NE(killed.status, 0);
  ASSERT_NE(ReadBytes(paths[0]), originals_[0]) << "the first patch was not written";

  const testing::ProgramRun run = Cli({"undo", Journal()});

  EXPECT_EQ(run.status, 0) << run.err;
  ExpectOriginals(paths);
}

// ---- A journal that fails mid-batch ----------------------------------------------

// A journal that may grow only so far (a full disk, a quota): the batch stops
// at the first intent it cannot write, every file it changed is journalled
// and the rest are untouched.
TEST_F(UndoTest, AJournalThatFailsStopsTheBatchBeforeAnUnjournalledWrite) {
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  // Enough files for several rounds of intents on one job.
  const std::vector<std::string> paths = WriteOriginals(100);
  // Room for half of what the whole batch journals: the first round's
  // intents, not the second's; past that, writes fail with EFBIG (SIGXFSZ
  // ignored, as the child inherits). The whole is measured on the same
  // files, then they are written again as they were.
  const std::string whole = output_.PathOf("whole.jsonl");
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "-j", "1", "--log", whole}, paths)).status, 0);
  const std::string room = std::to_string(fs::file_size(whole) / 2);
  for (std::size_t i = 0; i < paths.size(); ++i)
    Write(fs::path(paths[i]).filename().string(), originals_[i]);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  const testing::ProgramRun run = testing::RunProgram(
      "/bin/sh",
      With({"-c", "exec prlimit --fsize=" + room + " \"$0\" \"$@\"", QUORRIN_CLI_PATH, "set",
            "--ppi", "300", "-j", "1", "--log", Journal()},
           paths),
      output_.PathOf(""));
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not be written"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("stopped, no file was written after that"), std::string::npos) << run.err;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) changed += ReadBytes(paths[i]) != originals_[i];
  EXPECT_GT(changed, 0u);
  EXPECT_LT(changed, paths.size());

  const testing::ProgramRun undo = Cli({"undo", Journal()});

  EXPECT_EQ(undo.status, 0) << undo.err;
  ExpectOriginals(paths);
}
#endif

// ---- Hostile journals -------------------------------------------------------------

struct HostileCase {
  const char* name;
  // A journal line; @PATH@ is the file's absolute path, @INODE@ its inode
  // and @DEVICE@ its device, as set --log wrote them.
  const char* record;
  const char* reason;
};

class HostileJournalTest : public UndoTest, public ::testing::WithParamInterface<HostileCase> {};

// Each line names a real file whose bytes match what the line says was
// written, so only the check under test stands between it and a write.
TEST_P(HostileJournalTest, ChangesNothingAndSaysWhy) {
  const std::vector<std::string> paths = WriteOriginals(1);
  ASSERT_EQ(Cli({"set", "--ppm", "5000", "--log", Journal(), paths[0]}).status, 0);
  const std::string good = testing::FileText(Journal());
  const std::smatch::string_type text = good;
  std::smatch device, inode, run;
  ASSERT_TRUE(std::regex_search(text, device, std::regex("\"device\":([0-9]+)")));
  ASSERT_TRUE(std::regex_search(text, inode, std::regex("\"inode\":([0-9]+)")));
  ASSERT_TRUE(std::regex_search(text, run, std::regex("\"run\":\"([^\"]+)\"")));
  std::string record = GetParam().record;
  const auto put = [&record](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = record.find(key)) != std::string::npos;)
      record.replace(at, key.size(), value);
  };
  put("@PATH@", fs::absolute(paths[0]).generic_string());
  put("@DEVICE@", device[1]);
  put("@INODE@", inode[1]);
  put("@RUN@", run[1]);
  const std::string journal = output_.PathOf("hostile.jsonl");
  std::ofstream(journal, std::ios::binary)
      << "{\"schema\":1,\"type\":\"run\",\"command\":\"set\",\"version\":\"0\",\"run\":\"" << run[1]
      << "\"}\n"
      << record << "\n";
  const testing::FileState before = testing::StateOf(paths[0]);

  const testing::ProgramRun result = Cli({"undo", journal});

  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.err.find("journal line 2: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
  EXPECT_EQ(testing::StateOf(paths[0]), before);
}

// A valid intent for the file set to 5000 px/m (88130000), with parts replaced.
#define INTENT_HEAD                                                                   \
  "{\"schema\":1,\"type\":\"intent\",\"run\":\"@RUN@\",\"id\":1,\"path\":\"f0.bmp\"," \
  "\"resolved\":\"@PATH@\",\"device\":@DEVICE@,\"inode\":@INODE@,"
#define MODIFIED "\"modified\":{\"seconds\":0,\"nanoseconds\":0},"
#define PATCHES(format, field, offset, before, after)                                  \
  "\"patches\":[{\"format\":\"" format "\",\"field\":\"" field "\",\"offset\":" offset \
  ",\"before\":\"" before "\",\"after\":\"" after "\"}]}"
#define GOOD_PATCH PATCHES("BMP", "BMP header", "38", "e8030000d0070000", "8813000088130000")

INSTANTIATE_TEST_SUITE_P(
    Lines, HostileJournalTest,
    ::testing::Values(
        HostileCase{"BadJson", INTENT_HEAD "\"size\":70," MODIFIED "\"patches\":[", "bad JSON"},
        HostileCase{"TextAfterTheObject", INTENT_HEAD "\"size\":70," MODIFIED GOOD_PATCH " x",
                    "bad JSON"},
        HostileCase{"UnknownSchema",
                    "{\"schema\":2,\"type\":\"intent\",\"run\":\"@RUN@\",\"id\":1}",
                    "schema 2 is not one this version reads"},
        HostileCase{"MissingKey", INTENT_HEAD MODIFIED GOOD_PATCH, "no \"size\""},
        HostileCase{"WrongKind", INTENT_HEAD "\"size\":\"70\"," MODIFIED GOOD_PATCH,
                    "\"size\" is not a number"},
        HostileCase{"NegativeOffset",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "-2", "e803", "8813"),
                    "\"offset\" is not a whole number"},
        HostileCase{"UnknownKey", INTENT_HEAD "\"size\":70,\"extra\":1," MODIFIED GOOD_PATCH,
                    "an unknown key \"extra\""},
        HostileCase{"OffsetPastTheEnd",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "66", "e8030000d0070000",
                                                    "8813000088130000"),
                    "a patch at offset 66 goes past the file's end"},
        HostileCase{"HugeOffset",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "18446744073709551615",
                                                    "e803", "8813"),
                    "goes past the file's end"},
        HostileCase{"NotHex",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "38", "zz030000d0070000",
                                                    "8813000088130000"),
                    "\"before\" is not hex"},
        HostileCase{"LengthsDiffer",
                    INTENT_HEAD "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "38",
                                                                "e8030000", "8813000088130000"),
                    "not the same length"},
        HostileCase{"SizeNotTheFiles", INTENT_HEAD "\"size\":71," MODIFIED GOOD_PATCH,
                    "its length changed"},
        HostileCase{
            "AnotherInode",
            "{\"schema\":1,\"type\":\"intent\",\"run\":\"@RUN@\",\"id\":1,\"path\":\"f0."
            "bmp\",\"resolved\":\"@PATH@\",\"device\":@DEVICE@,\"inode\":1,\"size\":70," MODIFIED
                GOOD_PATCH,
            "it was replaced"},
        // The file's own bytes "BM" as the bytes after: only the field check
        // keeps undo from writing "XY" over the signature.
        HostileCase{"BytesOutsideAResolutionField",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "BMP header", "0", "5859", "424d"),
                    "do not lie inside a resolution field"},
        HostileCase{"AnotherFieldsName",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("BMP", "pHYs", "38", "e8030000d0070000",
                                                    "8813000088130000"),
                    "do not lie inside a resolution field \"pHYs\""},
        HostileCase{"AnotherFormat",
                    INTENT_HEAD
                    "\"size\":70," MODIFIED PATCHES("PNG", "BMP header", "38", "e8030000d0070000",
                                                    "8813000088130000"),
                    "the journal says PNG, the file is BMP now"},
        HostileCase{"DoneWithoutIntent",
                    "{\"schema\":1,\"type\":\"done\",\"run\":\"@RUN@\",\"id\":9}",
                    "a done record without its intent"},
        HostileCase{"UnknownType", "{\"schema\":1,\"type\":\"erase\",\"run\":\"@RUN@\",\"id\":1}",
                    "an unknown record type \"erase\""},
        HostileCase{"RelativePath",
                    "{\"schema\":1,\"type\":\"intent\",\"run\":\"@RUN@\",\"id\":1,\"path\":\"f0."
                    "bmp\",\"resolved\":\"f0.bmp\",\"device\":@DEVICE@,\"inode\":@INODE@,\"size\":"
                    "70," MODIFIED GOOD_PATCH,
                    "\"resolved\" is not an absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that now leads to a file that is no image: the journal's own record
// of it (the same file, its text written over it in place), and a line of
// set --json, which names no identity. Where "x" stood the record says its
// bytes were written: only the reader's refusal keeps undo from writing.
TEST_F(UndoTest, AJournalNamingANonBitmapChangesItNot) {
  const std::vector<std::string> paths = WriteOriginals(1);
  ASSERT_EQ(Cli({"set", "--ppm", "5000", "--log", Journal(), paths[0]}).status, 0);
  {
    std::ofstream text(paths[0], std::ios::binary | std::ios::in | std::ios::out);
    text << std::string(70, 'x');
  }
  const std::string json = output_.PathOf("set.json");
  std::ofstream(json, std::ios::binary)
      << "{\"type\":\"file\",\"path\":\"" << fs::absolute(paths[0]).generic_string()
      << "\",\"status\":\"changed\"," << PATCHES("BMP", "BMP header", "38", "0000", "7878") << "\n";
  const testing::FileState before = testing::StateOf(paths[0]);

  for (const std::string& journal : {Journal(), json}) {
    const testing::ProgramRun run = Cli({"undo", journal});

    EXPECT_EQ(run.status, 1) << journal;
    EXPECT_NE(run.err.find("journal line "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not a BMP, JPEG, TIFF or PNG"), std::string::npos) << run.err;
    EXPECT_EQ(testing::StateOf(paths[0]), before);
  }
}

// ---- The journal itself -----------------------------------------------------------

TEST_F(UndoTest, AJournalThatCannotBeOpenedStopsTheBatchBeforeAnyWrite) {
  const std::vector<std::string> paths = WriteOriginals(2);

  const testing::ProgramRun run = Cli(With(
      {"set", "--ppi", "300", "--log", output_.PathOf("missing-folder/journal.jsonl")}, paths));

  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--log "), std::string::npos) << run.err;
  ExpectOriginals(paths);
}

TEST_F(UndoTest, JournalIsOneJsonObjectALineWithItsSchema) {
  const std::vector<std::string> paths = WriteOriginals(2);
  ASSERT_EQ(Cli(With({"set", "--ppi", "300", "--log", Journal()}, paths)).status, 0);
  std::istringstream lines(testing::FileText(Journal()));
  // Each type in the order of the lines, with its id; a done record comes
  // after its intent, whatever the workers' order.
  std::vector<std::string> types;
  std::vector<std::string> intents, dones;
  const std::regex id("\"id\":([0-9]+)");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("{\"schema\":1,\"type\":\"", 0), 0u) << line;
    types.push_back(line.substr(20, line.find('"', 20) - 20));
    std::smatch found;
    if (!std::regex_search(line, found, id)) continue;
    (types.back() == "intent" ? intents : dones).push_back(found[1]);
    if (types.back() == "done") {
      EXPECT_NE(std::find(intents.begin(), intents.end(), found[1]), intents.end()) << line;
    }
  }
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types.front(), "run");
  EXPECT_EQ(intents.size(), 2u);
  EXPECT_EQ(dones.size(), 2u);
}

// Each is a usage error naming what is wrong, though the journal exists and
// an empty one would be undone without a word.
TEST_F(UndoTest, ArgumentsUndoDoesNotTake) {
  const std::string journal = Write("empty.jsonl", {});
  const std::string log = output_.PathOf("log.jsonl");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {{"undo", "--ppi", "300", journal}, "--ppi is an option of set, not of undo"},
           {{"undo", "-r", journal}, "-r is an option of show or set, not of undo"},
           {{"undo", "--files-from", "-", journal}, "--files-from is an option of show or set"},
           {{"undo", "--below", "300", journal}, "--below is an option of show, not of undo"},
           {{"undo"}, "undo needs one journal"},
           {{"undo", journal, journal}, "undo needs one journal"},
           {{"show", "--log", log, journal}, "--log is an option of set or undo, not of show"}}) {
    const testing::ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  EXPECT_EQ(Cli({"undo", journal}).status, 0);
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace quorrin
