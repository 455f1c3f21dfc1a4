// The file layer's failure paths: each checked by error number and message,
// and by the file's bytes afterwards. A move that closes the old file, a
// write on a full disk, a flush and a close that fail (a FUSE file system
// whose own flush fails), and another program shortening the file in the
// middle of Apply's write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "bitmap/bitmap_files.h"
#include "bitmap/header_fields.h"
#include "common/error.h"
#include "common/file_access.h"
#include "dims/dimension_set.h"
#include "support/expect_error.h"
#include "support/fuse_mount.h"
#include "support/read_only_mount.h"
#include "support/temp_folder.h"
#include "support/test_seams.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::Bytes;
using testing::ReadBytes;
using testing::TempFolder;

constexpr const char* kLocked = "The file is locked by another program";

[[maybe_unused]] DimensionSet Resolutions(float x, float y) {
  DimensionSet dims;
  dims[HorizontalResolution] = x;
  dims[VerticalResolution] = y;
  return dims;
}

// ---- Moving a File -----------------------------------------------------------

// The old file's handle is closed by the move, so its write lock is gone:
// another handle finds the file unlocked at once.
TEST(FileMove, AssignmentClosesTheFileItHeld) {
  TempFolder folder;
  const std::string first = folder.Write("first.bmp", BitmapBytes());
  const std::string second = folder.Write("second.bmp", BitmapBytes());
  File file = File::Open(first, File::Mode::ReadWrite);
  file.LockForWriting();
  EXPECT_ERROR(File::Open(first, File::Mode::Read).RefuseIfLocked(), ErrorNumber::FileLocked,
               kLocked);

  file = File::Open(second, File::Mode::ReadWrite);

  File::Open(first, File::Mode::Read).RefuseIfLocked();
  EXPECT_EQ(file.Identity(), File::Open(second, File::Mode::Read).Identity());
  EXPECT_EQ(ReadBytes(first), BitmapBytes());
}

TEST(FileMove, LockLastsUntilClose) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", BitmapBytes());
  File file = File::Open(path, File::Mode::ReadWrite);
  file.LockForWriting();
  File reader = File::Open(path, File::Mode::Read);
  EXPECT_ERROR(reader.RefuseIfLocked(), ErrorNumber::FileLocked, kLocked);
  file.Close();
  reader.RefuseIfLocked();
}

// ---- Another program shortens or replaces the file during Apply ----------------

// On Windows the writer's handle shares neither writing nor deleting, so
// neither can happen there.
#ifndef _WIN32

struct CutCase {
  const char* name;
  testing::Seam when;
  std::size_t cutTo;
  // The file afterwards: the cut file, or (cut in the last moment before
  // the write, which no POSIX call can prevent) the cut file up to the
  // written bytes.
  bool endsAtTheWrittenBytes;
};

class CutDuringApplyTest : public ::testing::TestWithParam<CutCase> {
 protected:
  void TearDown() override { testing::ClearSeams(); }
};

TEST_P(CutDuringApplyTest, IsReportedAndNeverCalledWritten) {
  const CutCase& c = GetParam();
  TempFolder folder;
  const Bytes original = BitmapBytes();
  const std::string path = folder.Write("a.bmp", original);
  testing::OnSeam(c.when, [&] { std::filesystem::resize_file(testing::FromUtf8(path), c.cutTo); });

  EXPECT_ERROR(WriteResolution(Resolutions(11811, 11811), path), ErrorNumber::FileTruncated,
               "Another program shortened the file while it was being written; check it and set it "
               "again");

  Bytes expected(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(c.cutTo));
  if (c.endsAtTheWrittenBytes) {
    expected.resize(biYPelsPerMeter + 4, 0);
    testing::PutInt32(expected, biXPelsPerMeter, 11811);
    testing::PutInt32(expected, biYPelsPerMeter, 11811);
  }
  EXPECT_EQ(ReadBytes(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CutDuringApplyTest,
    ::testing::Values(
        CutCase{"BeforeTheLastLookToNothing", testing::Seam::BeforeLengthCheck, 0, false},
        CutCase{"BeforeTheLastLookIntoTheHeader", testing::Seam::BeforeLengthCheck, 20, false},
        CutCase{"BeforeTheLastLookAfterTheFields", testing::Seam::BeforeLengthCheck, 50, false},
        CutCase{"BetweenTheLastLookAndTheWrite", testing::Seam::BeforeWrite, 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file renamed over the loaded one after it was opened: the write goes
// into the file that was read, never into the newcomer.
TEST(RenameDuringApply, LeavesTheNewcomerAlone) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", BitmapBytes());
  const Bytes newcomer = BitmapBytes({.width = 17, .height = 9});
  const std::string other = folder.Write("b.bmp", newcomer);
  File kept = File::Open(path, File::Mode::Read);  // the loaded file, to read afterwards
  testing::OnSeam(testing::Seam::BeforeWrite, [&] {
    std::filesystem::rename(testing::FromUtf8(other), testing::FromUtf8(path));
  });

  WriteResolution(Resolutions(11811, 11811), path);

  testing::ClearSeams();
  EXPECT_EQ(ReadBytes(path), newcomer);
  EXPECT_EQ(BitmapHeader::Read(kept).Field(biXPelsPerMeter), 11811);
}
#endif

// ---- A full disk ----------------------------------------------------------------

#ifdef __linux__
// Runs `check` in a child that sees a 64 KB tmpfs at `folder`, filled to
// the last block but for `file` (written with `bytes`); returns what it
// returned, or nothing where this system lets the tests mount nothing.
std::optional<std::string> OnFullDisk(const std::string& folder, const Bytes& bytes,
                                      const std::function<std::string(const std::string&)>& check) {
  return testing::InMountNamespaceOfItsOwn(false, [&]() -> std::optional<std::string> {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return std::nullopt;
    const std::string file = folder + "/a.bmp";
    {
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const int fill = ::open((folder + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fill < 0) return std::nullopt;
    char block[4096] = {};
    while (::write(fill, block, sizeof block) > 0) {
    }
    ::close(fill);
    if (::access(file.c_str(), F_OK) != 0) return std::nullopt;
    return check(file);
  });
}

// The write that would have to grow the file on a full disk fails with the
// system's reason; the file keeps every byte.
TEST(FullDisk, WriteFailsAndTheFileKeepsItsBytes) {
  TempFolder folder;
  const Bytes original = BitmapBytes();
  const auto result =
      OnFullDisk(testing::Utf8(folder.Path()), original, [&](const std::string& path) {
        std::string seen;
        try {
          File file = File::Open(path, File::Mode::ReadWrite);
          const Bytes more(8192, 0x55);
          file.WriteAt(original.size(), more.data(), more.size());
          seen = "written";
        } catch (const Error& e) {
          seen = std::to_string(e.Number()) + " " + e.Description();
        }
        const Bytes after = ReadBytes(path);
        const bool same =
            Bytes(after.begin(), after.begin() + std::min(after.size(), original.size())) ==
            original;
        return seen + (same ? " same" : " changed");
      });
  if (!result)
    GTEST_SKIP() << "this system lets the tests mount and fill no disk of their own, even in a "
                    "namespace";
  EXPECT_EQ(*result, "57 The disk is full same");
}
#endif

// ---- A file system whose own flush fails ------------------------------------------

#ifndef QUORRIN_FAILING_FUSE
#define QUORRIN_FAILING_FUSE ""
#endif

class FailingFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*QUORRIN_FAILING_FUSE)
      GTEST_SKIP() << "built without libfuse3, so without the FUSE test file system "
                      "(scripts/setup test installs it)";
    source_ = files_.Write("source.bmp", BitmapBytes());
    mount_.emplace(QUORRIN_FAILING_FUSE, source_, testing::Utf8(mountPoint_.Path()));
    if (!mount_->Mounted()) GTEST_SKIP() << "no FUSE test file system: " << mount_->Why();
  }
  void TearDown() override { mount_.reset(); }

  TempFolder files_, mountPoint_;
  std::string source_;
  std::optional<testing::FailingFuseMount> mount_;
};

TEST_F(FailingFlushTest, FlushAndCloseReportTheFailure) {
  File file = File::Open(mount_->File(), File::Mode::ReadWrite);
  EXPECT_EQ(file.HowDurable(), DurableBy::EachFile);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  file.WriteInside(biXPelsPerMeter, bytes, sizeof bytes);
  EXPECT_ERROR(file.Flush(), ErrorNumber::DeviceIo,
               "The change may not have reached the disk: Device I/O error");
  EXPECT_ERROR(file.Close(), ErrorNumber::CloseFailed,
               "The file could not be closed: Device I/O error");
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FailingFlushTest, ApplyReportsTheFailedFlush) {
  EXPECT_ERROR(WriteResolution(Resolutions(11811, 11811), mount_->File()), ErrorNumber::DeviceIo,
               "The change may not have reached the disk: Device I/O error");
}

}  // namespace
}  // namespace quorrin
