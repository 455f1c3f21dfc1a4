// The writability check the open dialog makes: it must give the true reason,
// and must not open the file for writing, which programs that watch files
// (sync and backup tools) take for a change.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/inotify.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "common/error.h"
#include "common/file_access.h"
#include "common/table_rows.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/immutable.h"
#include "support/read_only_mount.h"
#include "support/temp_folder.h"

namespace quorrin {

// Found by argument lookup, so it has to live beside WriteAccess.
void PrintTo(WriteAccess access, std::ostream* out) {
  switch (access) {
    case WriteAccess::Writable: *out << "Writable"; return;
    case WriteAccess::FileReadOnly: *out << "FileReadOnly"; return;
    case WriteAccess::FolderReadOnly: *out << "FolderReadOnly"; return;
    case WriteAccess::FileUnreadable: *out << "FileUnreadable"; return;
  }
}

namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::FromUtf8;
using testing::TempFolder;

const Bytes kContent(70, 0x42);

// Permission bits bind every account but root (and Wine run by root on a
// POSIX system still keeps the read-only attribute).
bool PermissionsBind() {
#ifdef _WIN32
  return true;
#else
  return ::geteuid() != 0;
#endif
}

#ifdef __linux__
// Every event the kernel reports for a folder and the files in it while the
// watch lasts. A folder, because a file's watch needs the right to read it.
class Watch {
 public:
  explicit Watch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ok_ = ::inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS) >= 0;
  }
  ~Watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool Ok() const { return ok_; }
  // The events seen so far, or-ed together.
  std::uint32_t Events() {
    alignas(inotify_event) char buffer[4096];
    std::uint32_t seen = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return seen;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen |= event->mask;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  bool ok_ = false;
};

constexpr std::uint32_t kLooksLikeWriting = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;

// The watch sees an open for writing, so its silence below means something.
TEST(CheckWriteAccess, WatchSeesAnOpenForWriting) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", kContent);
  Watch watch(path);
  ASSERT_TRUE(watch.Ok());
  File::Open(path, File::Mode::ReadWrite).Close();
  EXPECT_TRUE(watch.Events() & IN_CLOSE_WRITE);
}
#endif

struct AccessCase {
  const char* name;
  // Makes the file to check; returns its path.
  std::function<std::string(const TempFolder&)> make;
  WriteAccess expected;
  bool needsBindingPermissions;
};

class CheckWriteAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CheckWriteAccessTest, GivesTheReasonWithoutWriting) {
  const AccessCase& c = GetParam();
  if (c.needsBindingPermissions && !PermissionsBind())
    GTEST_SKIP() << "root may read and write whatever the permissions say; "
                    "scripts/test-unprivileged runs this row";
  TempFolder folder;
  const std::string path = c.make(folder);
#ifdef __linux__
  Watch watch(testing::Utf8(FromUtf8(path).parent_path()));
  ASSERT_TRUE(watch.Ok());
#endif
  EXPECT_EQ(CheckWriteAccess(path), c.expected);
#ifdef __linux__
  EXPECT_EQ(watch.Events() & kLooksLikeWriting, 0u);
#endif
  // Whatever the rights, the file is as it was (read back as the owner).
  fs::permissions(FromUtf8(path), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  EXPECT_EQ(testing::ReadBytes(path), kContent);
}

std::string WithMode(const TempFolder& folder, fs::perms mode) {
  const std::string path = folder.Write("a.bmp", kContent);
  fs::permissions(FromUtf8(path), mode);
  return path;
}

const AccessCase kAccessCases[] = {
    AccessCase{"Writable", [](const TempFolder& f) { return f.Write("a.bmp", kContent); },
               WriteAccess::Writable, false},
    AccessCase{"ReadOnly",
               [](const TempFolder& f) {
                 return WithMode(
                     f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
               },
               WriteAccess::FileReadOnly, true}
#ifndef _WIN32
    ,
    // Writable but not readable: refused for the true reason, as loading
    // could not read it either.
    AccessCase{"WriteOnly", [](const TempFolder& f) { return WithMode(f, fs::perms::owner_write); },
               WriteAccess::FileUnreadable, true},
    AccessCase{"NoAccess", [](const TempFolder& f) { return WithMode(f, fs::perms::none); },
               WriteAccess::FileUnreadable, true},
    AccessCase{"InReadOnlyFolder",
               [](const TempFolder& f) {
                 const std::string path = f.Write("locked/a.bmp", kContent);
                 fs::permissions(f.Path() / "locked",
                                 fs::perms::owner_read | fs::perms::owner_exec);
                 return path;
               },
               WriteAccess::FolderReadOnly, true},
    // The check follows the link to the file, but the folder is the name's.
    AccessCase{"LinkToReadOnlyFile",
               [](const TempFolder& f) {
                 WithMode(f, fs::perms::owner_read);
                 fs::create_symlink("a.bmp", f.Path() / "link.bmp");
                 return f.PathOf("link.bmp");
               },
               WriteAccess::FileReadOnly, true}
#endif
};

INSTANTIATE_TEST_SUITE_P(Files, CheckWriteAccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckWriteAccess, RefusesWhatIsNotAnExistingFile) {
  TempFolder folder;
  EXPECT_ERROR(CheckWriteAccess(folder.PathOf("missing.bmp")), ErrorNumber::FileNotFound,
               "No such file or directory");
  EXPECT_ERROR(CheckWriteAccess(testing::Utf8(folder.Path())), ErrorNumber::PathAccess,
               "This is a folder, not a file");
  EXPECT_ERROR(CheckWriteAccess(""), ErrorNumber::FileNotFound, "No file has been chosen");
}

#ifdef __linux__
TEST(CheckWriteAccess, FileOnReadOnlyDiskIsReadOnly) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", kContent);
  Watch watch(testing::Utf8(folder.Path()));
  const std::optional<std::string> seen =
      testing::OnReadOnlyMount(testing::Utf8(folder.Path()),
                               [&] { return ::testing::PrintToString(CheckWriteAccess(path)); });
  if (!seen) GTEST_SKIP() << "this system lets the tests mount nothing, even in a namespace";
  EXPECT_EQ(*seen, "FileReadOnly");
  EXPECT_EQ(watch.Events() & kLooksLikeWriting, 0u);
}
#endif

#ifdef __linux__
// An immutable file cannot be written even by root.
TEST(CheckWriteAccess, ImmutableFileIsReadOnly) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", kContent);
  const testing::ImmutableFile immutable(path);
  if (!immutable.Set()) GTEST_SKIP() << "this account or file system cannot make a file immutable";
  Watch watch(testing::Utf8(folder.Path()));
  EXPECT_EQ(CheckWriteAccess(path), WriteAccess::FileReadOnly);
  EXPECT_EQ(watch.Events() & kLooksLikeWriting, 0u);
}
#endif

}  // namespace
}  // namespace quorrin
