// What File refuses to open besides missing files and folders, and what a
// File that holds nothing does.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "bitmap_files.h"
#include "common/error.h"
#include "common/file_access.h"
#include "common/table_rows.h"
#include "support/expect_error.h"
#include "support/temp_folder.h"

namespace quorrin {

// Found by argument lookup, so it has to live beside File.
void PrintTo(File::Mode mode, std::ostream* out) {
  *out << (mode == File::Mode::Read ? "Read" : "ReadWrite");
}

namespace {

using testing::BitmapBytes;
using testing::TempFolder;
// BitmapBytes;
using testing::BitmapBytes;
using testing::TempFolder;
// TempFolder;

#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
// A character device that is there before the test starts, so for this row the existence check
// expects the path to be present both before and after the refused open.
constexpr const char* kDevice = "/dev/null";
#endif

// ---- Opening ------------------------------------------------------------------

struct OpenCase {
  const char* name;
  // The path to open, made inside the folder.
  std::function<std::string(const TempFolder&)> path;
  // Compared with the number the raised Error carries, so a row passes when both number and words
  // match.
  std::int32_t number;
  const char* description;
};

// Combine crosses the two paths with the two modes, giving four tests.
class OpenRefusedTest : public ::testing::TestWithParam<std::tuple<OpenCase, File::Mode>> {};

// Both modes give the same number and words, and neither creates anything.
TEST_P(OpenRefusedTest, RaisesAndCreatesNothing) {
  const auto& [c, mode] = GetParam();
  TempFolder folder;
  const std::string path = c.path(folder);
  // Taken before the open because the rows differ: the device is there already, while a.bmp/b.bmp
  // is not. Comparing before with after suits both.
  const bool existed = std::filesystem::exists(path);
  EXPECT_ERROR(File::Open(path, mode), c.number, c.description);
  EXPECT_EQ(std::filesystem::exists(path), existed);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenRefusedTest,
    ::testing::Combine(
        ::testing::Values(OpenCase{"FileUsedAsFolder",
                                   [](const TempFolder& f) {
                                     // a.bmp is written as an ordinary file, so the returned path
                                     // asks for an entry beneath something that is not a folder.
                                     return f.Write("a.bmp", BitmapBytes()) + "/b.bmp";
                                   },
                                   53, "No such file or directory"},
                          OpenCase{"Device", [](const TempFolder&) { return std::string(kDevice); },
                                   67, "This is a device, pipe or socket, not a file"}),
        ::testing::Values(File::Mode::Read, File::Mode::ReadWrite)),
    [](const auto& info) {
      // Gives names such as Device_ReadWrite. PrintToString picks up the PrintTo above; without it
      // the mode would print as raw bytes, which do not fit in a test name.
      return std::string(std::get<0>(info.param).name) + "_" +
             ::testing::PrintToString(std::get<1>(info.param));
    });

#ifndef _WIN32
class NamedPipeTest : public ::testing::TestWithParam<File::Mode> {};

// Opening a pipe that nobody writes to would wait for ever, so the open runs
// in a child process; the alarm only turns a hang into a failure.
TEST_P(NamedPipeTest, IsRefusedWithoutWaiting) {
  TempFolder folder;
  const std::string path = folder.PathOf("pipe.bmp");
  // Mode 0600 lets the owner read and write the pipe, so missing permission cannot be what causes
  // the refusal.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const File::Mode mode = GetParam();
  // The child exits with 0 whether or not the open raised, so the text on stderr tells the two
  // apart. An alarm kills the child with a signal, which fails ExitedWithCode(0). _exit ends the
  // copied process without running the destructors of objects it shares with the parent, such as
  // the folder.
  EXPECT_EXIT(
      {
        ::alarm(60);
        try {
          File::Open(path, mode);
          // Does not match the expected text, so an open that succeeds fails the test.
          std::fprintf(stderr, "opened\n");
        } catch (const Error& e) {
          std::fprintf(stderr, "%d %s\n", e.Number(), e.Description().c_str());
        }
        std::fflush(stderr);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "67 This is a device, pipe or socket, not a file");
}

INSTANTIATE_TEST_SUITE_P(Modes, NamedPipeTest,
                         ::testing::Values(File::Mode::Read, File::Mode::ReadWrite),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });
#endif

// ---- A file that is not open ----------------------------------------------------

struct ClosedCase {
  const char* name;
  // One operation to try on a File that holds nothing.
  std::function<void(File&)> use;
};

class ClosedFileTest : public ::testing::TestWithParam<ClosedCase> {};

// A File can come to hold nothing in two ways, by being moved from or by being closed, and each
// operation has to raise the same error after both.
TEST_P(ClosedFileTest, RaisesNotOpen) {
  TempFolder folder;
  File opened = File::Open(folder.Write("a.bmp", BitmapBytes()), File::Mode::ReadWrite);
  File moved = std::move(opened);  // leaves `opened` holding nothing
  File closed = File::Open(folder.Write("b.bmp", BitmapBytes()), File::Mode::ReadWrite);
  closed.Close();
  closed.Close();  // closing again does nothing
  for (File* file : {&opened, &closed}) {
    EXPECT_FALSE(file->IsOpen());
    EXPECT_ERROR(GetParam().use(*file), ErrorNumber::FileNotOpen, "The file is not open");
  }
  // Using the emptied source must not disturb the file that the move handed over.
  EXPECT_TRUE(moved.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Operations, ClosedFileTest,
                         ::testing::Values(ClosedCase{"Size", [](File& f) { f.Size(); }},
                                           ClosedCase{"ReadAt",
                                                      [](File& f) {
                                                        // Left unset, since the call is expected to raise
                                                        // before it reads anything into it.
                                                        unsigned char b[4];
                                                        f.ReadAt(0, b, sizeof b);
                                                      }},
                                           ClosedCase{"WriteAt",
                                                      [](File& f) {
                                                        const unsigned char b[4] = {};
                                                        f.WriteAt(0, b, sizeof b);
                                                      }},
                                           ClosedCase{"RefuseIfLocked",
                                                      [](File& f) { f.RefuseIfLocked(); }},
                                           ClosedCase{"Flush", [](File& f) { f.Flush(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
