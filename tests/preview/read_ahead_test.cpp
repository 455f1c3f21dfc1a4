#include "preview/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "support/expect_error.h"
#include "support/temp_folder.h"
#include "support/thread_start.h"

namespace quorrin::preview {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// However the blocks fall (read by the threads, or by the caller when the
// bytes make one block or no reader starts; the last block short or whole),
// they come back in file order, each once, with the file's bytes `room` into
// its buffer, and nothing is left to drain.
TEST(ReadAheadTest, BlocksComeBackInFileOrderWithTheFilesBytes) {
  struct Case {
    const char* name;
    std::size_t fileBytes;
    std::uint64_t from;
    std::size_t room, blockBytes, ahead;
    int readersStarting = -1;  // every reader starts
  };
  const Case cases[] = {
      {"threads, last block short", 10'000, 54, 30, 256, 3},
      {"threads, blocks whole", 54 + 64 * 40, 54, 0, 64, 2},
      {"threads, one ahead", 5'000, 0, 16, 100, 1},
      {"the caller, one block", 700, 54, 30, 1'000, 3},
      {"one reader starts of two", 10'000, 54, 30, 256, 3, 1},
      {"no reader starts", 10'000, 54, 30, 256, 3, 0},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = RandomBytes(c.fileBytes, 5);
    const File file = File::Open(folder.Write("f.bin", bytes), File::Mode::Read);
    ReadAhead reader(file, c.from, c.fileBytes, c.room, c.blockBytes,
                     testing::StartingOnly(c.readersStarting));
    std::vector<ReadAhead::Buffer> buffers(c.ahead + 1);
    std::vector<ReadAhead::Buffer*> free;
    for (ReadAhead::Buffer& b : buffers) free.push_back(&b);
    std::uint64_t expected = c.from;
    while (reader.More() || reader.Pending() > 0) {
      while (reader.More() && reader.Pending() < c.ahead) {
        reader.Ask(*free.back());
        free.pop_back();
      }
      const ReadAhead::Block block = reader.Next();
      ASSERT_EQ(block.offset, expected);
      ASSERT_EQ(block.length, std::min<std::uint64_t>(c.blockBytes, c.fileBytes - expected));
      ASSERT_TRUE(
          std::equal(block.buffer->begin() + static_cast<std::ptrdiff_t>(c.room),
                     block.buffer->begin() + static_cast<std::ptrdiff_t>(c.room + block.length),
                     bytes.begin() + static_cast<std::ptrdiff_t>(block.offset)));
      expected += block.length;
      free.push_back(block.buffer);
    }
    EXPECT_EQ(expected, c.fileBytes);
    EXPECT_TRUE(reader.Drain().empty());
  }
}

// A file cut short after the blocks were asked for: the read's failure
// reaches the caller at Next(), from the threads as from its own read, and
// Drain gives back the buffer of every block not taken.
TEST(ReadAheadTest, AFailedReadReachesTheCallerAndDrainGivesBackEveryBuffer) {
  struct Case {
    const char* name;
    std::size_t blockBytes;
  };
  const Case cases[] = {{"threads", 100}, {"the caller", 1'000}};
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("cut.bin", RandomBytes(1'000, 9));
    const File file = File::Open(path, File::Mode::Read);
    ReadAhead reader(file, 0, 1'000, 8, c.blockBytes);
    std::filesystem::resize_file(path, 50);
    std::vector<ReadAhead::Buffer> buffers(3);
    std::size_t asked = 0;
    for (ReadAhead::Buffer& b : buffers) {
      if (!reader.More()) break;
      reader.Ask(b);
      ++asked;
    }
    try {
      (void)reader.Next();
      ADD_FAILURE() << "the read did not fail";
    } catch (const Error& e) {
      EXPECT_TRUE(e.Is(ErrorNumber::FileTooShort)) << e.Description();
    }
    EXPECT_EQ(reader.Drain().size(), asked);
  }
}

// Next() with no block asked for is the caller's fault, reported as one.
TEST(ReadAheadTest, NextWithNothingAskedIsAnInternalError) {
  testing::TempFolder folder;
  const File file = File::Open(folder.Write("f.bin", RandomBytes(1'000, 3)), File::Mode::Read);
  for (const std::size_t blockBytes : {100u, 1'000u}) {
    SCOPED_TRACE(blockBytes);
    ReadAhead reader(file, 0, 1'000, 0, blockBytes);
    EXPECT_ERROR((void)reader.Next(), ErrorNumber::Internal,
                 "The preview's reader was asked for a block with none pending.");
  }
}

}  // namespace
}  // namespace quorrin::preview
