// What quorrin-cli says is true: show's "can be set", a dry run's "would
// change" and set agree on every file, in the same words; a change is
// reported only once it is durable, and never when another program cut the
// file under the write; a file reached by two names is handled once; an
// interrupted run ends with its summary and every file whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/fuse_mount.h"
#include "support/immutable.h"
#include "support/read_only_mount.h"

#ifdef __linux__
#include <linux/fs.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BitmapBytes;
using testing::Bytes;

#ifdef __linux__

// "f<number>.bmp", built by appending: GCC 12's -Wrestrict misreads the
// same name made with operator+ in an optimised build.
std::string NumberedName(int number) {
  std::string name = "f";
  name += std::to_string(number);
  name += ".bmp";
  return name;
}

// ---- The three commands agree --------------------------------------------------

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// What each command said stood in the way of writing the file: "refused: "
// (show's "cannot be set: ") or "failed: " and the reason in its words, or
// "" where show says "can be set", the dry run "would change" and set
// changed it.
struct Verdicts {
  std::string show, dryRun, set;
  bool operator==(const Verdicts&) const = default;
};

void PrintTo(const Verdicts& v, std::ostream* out) {
  *out << "show: '" << v.show << "', dry run: '" << v.dryRun << "', set: '" << v.set << "'";
}

std::string Problem(const testing::ProgramRun& run, const std::string& path) {
  const std::string prefix = "quorrin-cli: " + path + ": ";
  if (run.err.rfind(prefix, 0) == 0)
    return run.err.substr(prefix.size(), run.err.find('\n') - prefix.size());
  return "(unexpected: " + run.err + ")";
}

std::string ShowVerdict(const testing::ProgramRun& run, const std::string& path) {
  const std::string marker = ", cannot be set: ";
  if (const auto at = run.out.find(marker); at != std::string::npos)
    return "refused: " +
           run.out.substr(at + marker.size(), run.out.find('\n', at) - at - marker.size());
  if (run.out.find(", can be set\n") != std::string::npos) return "";
  if (run.status == 1 && run.out.empty()) return "failed: " + Problem(run, path);
  return "(unexpected: " + run.out + run.err + ")";
}

std::string SetVerdict(const testing::ProgramRun& run, const std::string& path) {
  if (run.status == 0) return "";
  if (run.out.find(", 1 refused, 0 failed") != std::string::npos)
    return "refused: " + Problem(run, path);
  if (run.out.find(", 0 refused, 1 failed") != std::string::npos)
    return "failed: " + Problem(run, path);
  return "(unexpected: " + run.out + run.err + ")";
}

enum class Obstacle {
  None,
  ReadOnlyForUser,
  ReadOnlyDisk,
  Immutable,
  AppendOnly,
  Flock,
  RecordLock,
  OpenFileDescriptionLock
};

struct AgreeCase {
  const char* name;
  Bytes file;
  Obstacle obstacle;
  std::vector<std::string> request;
  const char* reason;     // "" where nothing stands in the way
  bool showKnows;         // false where the reason depends on the request
  bool noBitmap = false;  // every command fails the file, rather than refuse it
};

class AgreeTest : public testing::CliTest, public ::testing::WithParamInterface<AgreeCase> {
 protected:
  Verdicts Run(const std::string& path, const std::vector<std::string>& request, bool otherUser) {
    std::vector<std::string> set = {"set", path};
    set.insert(set.end(), request.begin(), request.end());
    std::vector<std::string> dry = set;
    dry.push_back("--dry-run");
    const testing::ProgramRun show = Cli({"show", path}, otherUser);
    const testing::ProgramRun dryRun = Cli(dry, otherUser);
    const testing::ProgramRun real = Cli(set, otherUser);
    return {ShowVerdict(show, path), SetVerdict(dryRun, path), SetVerdict(real, path)};
  }
};

// Holds another program's kind of lock for the test's length: this test
// program is that program for the one it runs.
class HeldLock {
 public:
  HeldLock(const std::string& path, Obstacle kind) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    if (kind == Obstacle::Flock) held_ = ::flock(fd_, LOCK_SH | LOCK_NB) == 0;
    if (kind == Obstacle::RecordLock) held_ = ::fcntl(fd_, F_SETLK, &shared) == 0;
    if (kind == Obstacle::OpenFileDescriptionLock) held_ = ::fcntl(fd_, F_OFD_SETLK, &shared) == 0;
  }
  ~HeldLock() { ::close(fd_); }
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

bool SetAppendOnly(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return done;
}

TEST_P(AgreeTest, ShowDryRunAndSetSayTheSame) {
  const AgreeCase& c = GetParam();
  const std::string path = Write("picture.bmp", c.file);
  const testing::FileState before = testing::StateOf(path);
  const std::string verdict =
      *c.reason ? std::string(c.noBitmap ? "failed: " : "refused: ") + c.reason : "";
  const Verdicts expected{c.showKnows ? verdict : "", verdict, verdict};
  Verdicts seen;
  switch (c.obstacle) {
    case Obstacle::ReadOnlyForUser:
      ::chmod(path.c_str(), 0444);
      seen = Run(path, c.request, ::geteuid() == 0);
      break;
    case Obstacle::ReadOnlyDisk: {
      const auto result = testing::OnReadOnlyMount(files_.PathOf(""), [&] {
        const Verdicts v = Run(path, c.request, false);
        return v.show + "\n" + v.dryRun + "\n" + v.set;
      });
      if (!result) GTEST_SKIP() << "this system lets the tests mount nothing, even in a namespace";
      const auto first = result->find('\n'), second = result->find('\n', first + 1);
      seen = {result->substr(0, first), result->substr(first + 1, second - first - 1),
              result->substr(second + 1)};
      break;
    }
    case Obstacle::Immutable: {
      testing::ImmutableFile immutable(path);
      if (!immutable.Set()) GTEST_SKIP() << "this account cannot make a file immutable";
      seen = Run(path, c.request, false);
      break;
    }
    case Obstacle::AppendOnly: {
      if (!SetAppendOnly(path, true)) GTEST_SKIP() << "this account cannot make a file append-only";
      seen = Run(path, c.request, false);
      SetAppendOnly(path, false);
      break;
    }
    case Obstacle::Flock:
    case Obstacle::RecordLock:
    case Obstacle::OpenFileDescriptionLock: {
      HeldLock lock(path, c.obstacle);
      ASSERT_TRUE(lock.Held());
      seen = Run(path, c.request, false);
      break;
    }
    case Obstacle::None: seen = Run(path, c.request, false); break;
  }
  EXPECT_EQ(seen, expected);
  if (*c.reason) {
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(testing::StateOf(path), before);
  }
}

constexpr const char* kDenied = "Permission denied";
constexpr const char* kLocked = "The file is locked by another program";

INSTANTIATE_TEST_SUITE_P(
    Files, AgreeTest,
    ::testing::Values(
        AgreeCase{"Writable", BitmapBytes(), Obstacle::None, {"--ppi", "300"}, "", true},
        AgreeCase{"ReadOnlyForTheUser",
                  BitmapBytes(),
                  Obstacle::ReadOnlyForUser,
                  {"--ppi", "300"},
                  kDenied,
                  true},
        AgreeCase{"ReadOnlyDisk",
                  BitmapBytes(),
                  Obstacle::ReadOnlyDisk,
                  {"--ppi", "300"},
                  "Permission denied: the disk is read-only",
                  true},
        AgreeCase{"Immutable",
                  BitmapBytes(),
                  Obstacle::Immutable,
                  {"--ppi", "300"},
                  "Permission denied: the file is marked immutable",
                  true},
        AgreeCase{"AppendOnly",
                  BitmapBytes(),
                  Obstacle::AppendOnly,
                  {"--ppi", "300"},
                  "Permission denied: the file is marked append-only",
                  true},
        AgreeCase{"FlockLock", BitmapBytes(), Obstacle::Flock, {"--ppi", "300"}, kLocked, true},
        AgreeCase{
            "RecordLock", BitmapBytes(), Obstacle::RecordLock, {"--ppi", "300"}, kLocked, true},
        AgreeCase{"OpenFileDescriptionLock",
                  BitmapBytes(),
                  Obstacle::OpenFileDescriptionLock,
                  {"--ppi", "300"},
                  kLocked,
                  true},
        AgreeCase{"CoreHeader",
                  testing::Encoded({.infoHeaderSize = 12, .width = 4, .height = 3, .palette = {}}),
                  Obstacle::None,
                  {"--ppi", "300"},
                  "This is not a Windows bitmap whose header holds a resolution (its 12-byte "
                  "header has no resolution fields)",
                  true},
        AgreeCase{"Os2HeaderOf16Bytes",
                  testing::Encoded({.infoHeaderSize = 16, .width = 4, .height = 3, .palette = {}}),
                  Obstacle::None,
                  {"--ppi", "300"},
                  "This is not a Windows bitmap whose header holds a resolution (its 16-byte "
                  "OS/2 header has no resolution fields)",
                  true},
        AgreeCase{"FileEndsBeforeTheResolution",
                  Cut(BitmapBytes(), 45),
                  Obstacle::None,
                  {"--ppi", "300"},
                  "The file is too short to hold a bitmap header",
                  true},
        // What is no bitmap: show cannot list it, and both sets fail it in
        // show's words, whatever the file's length.
        AgreeCase{"ThreeBytesOfText",
                  Bytes{'a', 'b', '\n'},
                  Obstacle::None,
                  {"--ppi", "300"},
                  "This is not a Windows bitmap (it does not start with \"BM\")",
                  true,
                  true},
        AgreeCase{"TwoBytesBM",
                  Bytes{'B', 'M'},
                  Obstacle::None,
                  {"--ppi", "300"},
                  "The file is too short to hold a bitmap header",
                  true,
                  true},
        AgreeCase{"HeaderOf200Bytes",
                  BitmapBytes({.infoHeaderSize = 200}),
                  Obstacle::None,
                  {"--ppi", "300"},
                  "This is not a Windows bitmap (its 200-byte header is of a kind this program "
                  "does not know)",
                  true,
                  true},
        AgreeCase{"NegativeWidth",
                  BitmapBytes({.width = -100}),
                  Obstacle::None,
                  {"--width", "4in"},
                  "This is not a Windows bitmap (its width is negative: -100 pixels)",
                  true,
                  true},
        AgreeCase{"SizeThatRoundsToZero",
                  BitmapBytes({.width = 40, .height = 30}),
                  Obstacle::None,
                  {"--width", "1000000m"},
                  "The size asked for gives this picture less than half a pixel per metre",
                  false},
        AgreeCase{"SizeOutOfRange",
                  BitmapBytes({.width = 100000}),
                  Obstacle::None,
                  {"--width", "0.001cm"},
                  "Overflow: a resolution cannot be stored in the file (this program writes "
                  "whole numbers of pixels per metre from -2,147,483,648 to 2,147,483,520)",
                  false},
        AgreeCase{"WidthOfAPictureWithoutColumns",
                  BitmapBytes({.width = 0}),
                  Obstacle::None,
                  {"--width", "10in"},
                  "The picture is 0 pixels wide, so no resolution prints it at the size asked for",
                  false},
        AgreeCase{"HeightOfAPictureWithoutRows",
                  BitmapBytes({.height = 0}),
                  Obstacle::None,
                  {"--height", "10cm"},
                  "The picture is 0 pixels high, so no resolution prints it at the size asked for",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Durability and races -------------------------------------------------------

class TruthTest : public testing::CliTest {
 protected:
  testing::ProgramRun Seamed(const std::vector<std::string>& args, const std::string& seam) {
    ::setenv("QUORRIN_TEST_SEAM", seam.c_str(), 1);
    testing::ProgramRun run =
        testing::RunProgram(QUORRIN_CLI_SEAMED_PATH, args, output_.PathOf(""));
    ::unsetenv("QUORRIN_TEST_SEAM");
    return run;
  }
};

constexpr const char* kOneFailed = "0 changed, 0 already right, 0 refused, 1 failed\n";

// Another program cuts the file after set read it: reported failed, never
// changed, and the file is not made longer.
TEST_F(TruthTest, FileCutDuringTheWriteIsAFailureAndStaysCut) {
  const std::string path = Write("picture.bmp", BitmapBytes());
  const testing::ProgramRun run =
      Seamed({"set", path, "--ppi", "300"}, "before-length-check truncate " + path + " 20");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorrin-cli: " + path +
                         ": Another program shortened the file while it was being written; check "
                         "it and set it again\n");
  EXPECT_EQ(run.out, kOneFailed);
  const Bytes original = BitmapBytes();
  EXPECT_EQ(testing::ReadBytes(path), Bytes(original.begin(), original.begin() + 20));
}

// Another file renamed over the name after set opened it: the file that was
// read is the one written; the newcomer keeps every byte.
TEST_F(TruthTest, FileRenamedOverDuringTheWriteIsLeftAlone) {
  const std::string path = Write("picture.bmp", BitmapBytes());
  const Bytes newcomer = BitmapBytes({.width = 17, .height = 9, .xPelsPerMeter = 100});
  const std::string other = Write("other.bmp", newcomer);
  const testing::ProgramRun run =
      Seamed({"set", path, "--width", "1in"}, "before-write rename " + other + " " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(path), newcomer);
}

TEST_F(TruthTest, TwoNamesOfOneFileAreHandledOnce) {
  const std::string first = Write("a.bmp", BitmapBytes());
  const std::string second = PathOf("b.bmp");
  fs::create_hard_link(first, second);
  const testing::ProgramRun run = Cli({"set", "--jobs", "2", "-v", "--ppi", "300", second, first});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "changed " + second +
                         ": 2835 x 2835 px/m (72 x 72 px/in) -> 11811 x 11811 px/m (300 x 300 "
                         "px/in)\n1 changed, 0 already right, 0 refused, 0 failed, 1 skipped\n");
  EXPECT_EQ(run.err, "quorrin-cli: skipped " + first + ": the same file as " + second +
                         " (another name for it)\n");
  EXPECT_EQ(testing::ReadBytes(first), testing::WithResolution(BitmapBytes(), 11811, 11811));
}

TEST_F(TruthTest, KeepTimeLeavesTheModificationTime) {
  const std::string path = Write("picture.bmp", BitmapBytes());
  const auto before = fs::last_write_time(path);
  const testing::ProgramRun run = Cli({"set", "--keep-time", "--ppi", "300", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(path), testing::WithResolution(BitmapBytes(), 11811, 11811));
  EXPECT_EQ(fs::last_write_time(path), before);
}

#ifndef QUORRIN_FAILING_FUSE
#define QUORRIN_FAILING_FUSE ""
#endif

// A FUSE file system's own flush fails: the change is reported failed, by
// name, never changed.
TEST_F(TruthTest, FailedFlushOnAFuseFileSystemIsAFailure) {
  if (!*QUORRIN_FAILING_FUSE)
    GTEST_SKIP() << "built without libfuse3, so without the FUSE test file system "
                    "(scripts/setup test installs it)";
  const std::string source = Write("source.bmp", BitmapBytes());
  testing::TempFolder mountPoint;
  testing::FailingFuseMount mount(QUORRIN_FAILING_FUSE, source, testing::Utf8(mountPoint.Path()));
  if (!mount.Mounted()) GTEST_SKIP() << "no FUSE test file system: " << mount.Why();
  // Where nothing is written, the failing close loses nothing and is no
  // failure of the file.
  const testing::ProgramRun right = Cli({"set", "--ppm", "2835", mount.File()});
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(right.out, "0 changed, 1 already right, 0 refused, 0 failed\n");
  const testing::ProgramRun dry = Cli({"set", "--dry-run", "--ppi", "300", mount.File()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const testing::ProgramRun show = Cli({"show", mount.File()});
  EXPECT_EQ(show.status, 0) << show.err;
  const testing::ProgramRun run = Cli({"set", "--ppi", "300", mount.File()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorrin-cli: " + mount.File() +
                         ": The change may not have reached the disk: Device I/O error\n");
  EXPECT_EQ(run.out, kOneFailed);
}

// A file show cannot read is counted, as failed, with the reason.
TEST_F(TruthTest, ShowCountsAFileItCannotReadAsFailed) {
  const std::string path = Write("picture.bmp", BitmapBytes());
  ::chmod(path.c_str(), 0);
  const testing::ProgramRun run = Cli({"show", path}, ::geteuid() == 0);
  const testing::ProgramRun json = Cli({"show", "--json", path}, ::geteuid() == 0);
  ::chmod(path.c_str(), 0644);
  if (run.status == 0) GTEST_SKIP() << "this account reads a file of mode 0000";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quorrin-cli: " + path + ": Permission denied\n0 shown, 1 failed\n");
  EXPECT_NE(json.out.find("\"status\":\"failed\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"shown\":0,\"failed\":1"), std::string::npos) << json.out;
}

// JSON gives sizes without the sign a top-down header stores; the order of
// the rows is its own member.
TEST_F(TruthTest, JsonSizesOfATopDownPictureAreNotNegative) {
  const std::string path = Write("top.bmp", testing::Encoded({.width = 5,
                                                              .height = -3,
                                                              .palette = {},
                                                              .xPelsPerMeter = 11811,
                                                              .yPelsPerMeter = 11811}));
  const testing::ProgramRun run = Cli({"show", "--json", "--unit", "cm", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"width\":5,\"height\":3,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"printed_height\":0.025400052,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"row_order\":\"top-down\""), std::string::npos) << run.out;
}

#if !defined(__SANITIZE_ADDRESS__)
// With room for only a few threads, the run goes on with those it could
// start: every file is still changed.
TEST_F(TruthTest, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
  std::vector<std::string> args = {QUORRIN_CLI_PATH, "set", "--jobs", "200", "--ppi", "300"};
  for (int i = 0; i < 300; ++i) args.push_back(Write(NumberedName(i), BitmapBytes()));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Far too little address space for 200 thread stacks of 8 MB.
    const rlimit limit{256u << 20, 256u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    ::freopen("/dev/null", "w", stdout);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (std::size_t i = 6; i < args.size(); ++i)
    EXPECT_EQ(testing::ReadBytes(args[i]), testing::WithResolution(BitmapBytes(), 11811, 11811))
        << args[i];
}
#endif

// ---- File systems of a disk image ---------------------------------------------------

// Runs `check` in a child with its own mounts, `image` (made by `make`, a
// shell command) mounted on `folder` with `options`; nothing where this
// machine cannot (no loop devices, no such file system in the kernel).
std::optional<std::string> OnLoopMount(const std::string& make, const std::string& image,
                                       const std::string& folder, const std::string& options,
                                       const std::function<std::string()>& check) {
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return testing::OnReadOnlyMountLike(folder, [&]() -> std::optional<std::string> {
    const std::string mount = "mount -o loop," + options + " " + image + " " + folder;
    if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    return check();
  });
}

TEST_F(TruthTest, ReadOnlyLoopMountIsRefusedInTheSameWords) {
  testing::TempFolder image, content, mountPoint;
  content.Write("picture.bmp", BitmapBytes());
  const std::string file = image.PathOf("disk.img");
  const std::string folder = testing::Utf8(mountPoint.Path());
  const std::string path = folder + "/picture.bmp";
  const auto result =
      OnLoopMount("truncate -s 4M " + file + " && mkfs.ext4 -q -F -d " +
                      testing::Utf8(content.Path()) + " " + file,
                  file, folder, "ro", [&] {
                    const testing::ProgramRun show = Cli({"show", path});
                    const testing::ProgramRun dry = Cli({"set", "--dry-run", "--ppi", "300", path});
                    const testing::ProgramRun set = Cli({"set", "--ppi", "300", path});
                    return ShowVerdict(show, path) + "\n" + SetVerdict(dry, path) + "\n" +
                           SetVerdict(set, path);
                  });
  if (!result) GTEST_SKIP() << "this machine cannot mount an ext4 disk image read-only here";
  const std::string reason = "refused: Permission denied: the disk is read-only";
  EXPECT_EQ(*result, reason + "\n" + reason + "\n" + reason);
}

// FAT keeps no inode numbers of its own; a change there is flushed file by
// file, and reported.
TEST_F(TruthTest, FileOnAFatDiskIsChanged) {
  testing::TempFolder image, mountPoint;
  const std::string file = image.PathOf("disk.img");
  const std::string folder = testing::Utf8(mountPoint.Path());
  const std::string source = Write("source.bmp", BitmapBytes());
  const auto result =
      OnLoopMount("truncate -s 4M " + file + " && mkfs.vfat " + file, file, folder, "rw", [&] {
        const std::string path = folder + "/PICTURE.BMP";
        fs::copy_file(source, path);
        const testing::ProgramRun set = Cli({"set", "--ppi", "300", path});
        const bool changed =
            testing::ReadBytes(path) == testing::WithResolution(BitmapBytes(), 11811, 11811);
        return std::to_string(set.status) + " " + set.out +
               (changed ? "bytes right" : "bytes wrong");
      });
  if (!result)
    GTEST_SKIP() << "this machine cannot mount a FAT disk image (no vfat in the kernel, "
                    "or no loop devices)";
  EXPECT_EQ(*result, "0 1 changed, 0 already right, 0 refused, 0 failed\nbytes right");
}

// ---- Interruption ------------------------------------------------------------------

struct TerminalRun {
  int status = -1;
  std::string output;  // standard output and error, as the terminal got them
};

// Runs the seamed program on a pseudo-terminal of its own, as at a prompt;
// `columns` wide where given.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& seam,
                          unsigned short columns = 0) {
  std::vector<char*> argv;
  const std::string program = QUORRIN_CLI_SEAMED_PATH;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, columns ? &size : nullptr);
  if (pid == 0) {
    ::setenv("QUORRIN_TEST_SEAM", seam.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

struct StopCase {
  const char* name;
  const char* signal;
  int status;
};

class StopTest : public testing::CliTest, public ::testing::WithParamInterface<StopCase> {};

// The signal comes while the first of many files is written, after the
// progress line is up: that file is finished, no other is begun, the
// progress line is cleared and the summary of what was done is printed.
TEST_P(StopTest, FinishesTheFileAtHandAndReports) {
  const StopCase& c = GetParam();
  std::vector<std::string> args = {"set", "--jobs", "1", "--ppi", "300"};
  for (int i = 0; i < 40; ++i) args.push_back(Write(NumberedName(100 + i), BitmapBytes()));

  const TerminalRun run =
      RunOnTerminal(args, std::string("before-write signal ") + c.signal + " 800");

  EXPECT_EQ(run.status, c.status) << run.output;
  const std::string summary = "1 changed, 0 already right, 0 refused, 0 failed";
  const auto summaryAt = run.output.find(summary);
  ASSERT_NE(summaryAt, std::string::npos) << run.output;
  EXPECT_NE(run.output.find(std::string("quorrin-cli: stopped by SIG") + c.signal +
                            "; 39 of the files were not handled"),
            std::string::npos)
      << run.output;
  // The progress line was drawn, then blanked out before the report.
  const auto progressAt = run.output.rfind(" files/s");
  ASSERT_NE(progressAt, std::string::npos) << run.output;
  const auto clearedAt = run.output.find("    \r", progressAt);
  EXPECT_LT(clearedAt, summaryAt) << run.output;
  EXPECT_EQ(testing::ReadBytes(args[5]), testing::WithResolution(BitmapBytes(), 11811, 11811));
  for (std::size_t i = 6; i < args.size(); ++i)
    EXPECT_EQ(testing::ReadBytes(args[i]), BitmapBytes());
}

class ProgressTest : public testing::CliTest {};

// On a terminal narrower than the bar, each redraw of a line that wrapped
// would leave a line behind: every drawing of the progress line keeps within
// the width, and the run's lines still come out whole.
TEST_F(ProgressTest, FitsANarrowTerminal) {
  std::vector<std::string> args = {"set", "--jobs", "1", "--ppi", "300"};
  for (int i = 0; i < 40; ++i) args.push_back(Write(NumberedName(100 + i), BitmapBytes()));
  constexpr std::size_t kColumns = 30;

  const TerminalRun run = RunOnTerminal(args, "before-write signal INT 800", kColumns);

  EXPECT_EQ(run.status, 130) << run.output;
  ASSERT_NE(run.output.find(" files/s"), std::string::npos) << run.output;
  for (std::size_t start = 0; start < run.output.size();) {
    const std::size_t end = std::min(run.output.find_first_of("\r\n", start), run.output.size());
    const std::string piece = run.output.substr(start, end - start);
    if (piece.find(" files/s") != std::string::npos) {
      EXPECT_LT(piece.size(), kColumns) << piece;
    }
    start = end + 1;
  }
  EXPECT_NE(run.output.find("1 changed, 0 already right, 0 refused, 0 failed"), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{"Interrupt", "INT", 130},
                                           StopCase{"Terminate", "TERM", 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// The signal comes while a folder is being walked: the walk ends there, no
// file is begun, and the report says so instead of counting a list that was
// never finished.
TEST_F(TruthTest, SignalDuringTheWalkEndsItBeforeAnyFile) {
  fs::create_directories(PathOf("tree/sub"));
  const std::vector<std::string> files = {Write("tree/a.bmp", BitmapBytes()),
                                          Write("tree/b.bmp", BitmapBytes()),
                                          Write("tree/sub/c.bmp", BitmapBytes())};

  const testing::ProgramRun run =
      Seamed({"set", "-r", "--ppi", "300", PathOf("tree")}, "while-listing signal INT 0");

  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.err,
            "quorrin-cli: stopped by SIGINT while the files were being listed; no file was "
            "handled\n");
  EXPECT_EQ(run.out, "0 changed, 0 already right, 0 refused, 0 failed\n");
  for (const std::string& file : files) EXPECT_EQ(testing::ReadBytes(file), BitmapBytes()) << file;
}

#endif  // __linux__

}  // namespace
}  // namespace quorrin
