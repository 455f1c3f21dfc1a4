// Small bitmap files in a folder of their own, for the tests that read and
// write real files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorrin::test {

using Bytes = std::vector<unsigned char>;

inline void PutInt32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

inline std::int32_t Int32At(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
  return static_cast<std::int32_t>(value);
}

struct BitmapFields {
  std::int32_t width = 800;
  std::int32_t height = 600;
  std::int32_t xPelsPerMeter = 2835;
  std::int32_t yPelsPerMeter = 2835;
  std::uint32_t infoHeaderSize = 40;
  char signature[2] = {'B', 'M'};
};

// A 14-byte file header and a 40-byte information header with the chosen
// fields, then a few bytes standing for pixel data, so that a stray write
// anywhere in the file shows in a comparison.
inline Bytes BitmapBytes(const BitmapFields& f = {}) {
  Bytes bytes(54 + 16);
  bytes[0] = static_cast<unsigned char>(f.signature[0]);
  bytes[1] = static_cast<unsigned char>(f.signature[1]);
  PutInt32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
  PutInt32(bytes, 10, 54);
  PutInt32(bytes, 14, f.infoHeaderSize);
  PutInt32(bytes, 18, static_cast<std::uint32_t>(f.width));
  PutInt32(bytes, 22, static_cast<std::uint32_t>(f.height));
  bytes[26] = 1;   // planes
  bytes[28] = 24;  // bits per pixel
  PutInt32(bytes, 34, 16);
  PutInt32(bytes, 38, static_cast<std::uint32_t>(f.xPelsPerMeter));
  PutInt32(bytes, 42, static_cast<std::uint32_t>(f.yPelsPerMeter));
  PutInt32(bytes, 46, 0xDEADBEEFu);  // colours used: anything but zeros next to the fields
  for (std::size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends. Tests run in parallel, so the name is unique.
class TempFolder {
 public:
  TempFolder() {
    std::string name = "quorrin-";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
      name += std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm) about
    // the temporary that "-" + std::string makes in an optimised build.
    name += '-';
    name += std::to_string(std::random_device{}());
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << "could not write " << path;
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quorrin::test
