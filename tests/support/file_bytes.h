// A file's bytes and the 32-bit little-endian fields in them, for tests that
// build files in memory and compare what is on disk afterwards. Standard
// library and the core's byte order only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace quorrin::testing {

using Bytes = std::vector<unsigned char>;

inline void PutInt32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  (void)bytes.at(offset + 3);
  StoreLittleEndian32(static_cast<std::uint32_t>(value), &bytes[offset]);
}

inline std::int32_t Int32At(const Bytes& bytes, std::size_t offset) {
  (void)bytes.at(offset + 3);
  return static_cast<std::int32_t>(LoadLittleEndian32(&bytes[offset]));
}

// Paths in tests are UTF-8, as the file layer takes them.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The form the C++ library needs on Windows for a path of MAX_PATH characters
// or more (absolute, with the \\?\ prefix); elsewhere the path as it is. Only
// fixtures use it: the code under test is handed the plain path.
inline std::filesystem::path LongForm(const std::filesystem::path& path) {
#ifdef _WIN32
  return std::filesystem::path(L"\\\\?\\" +
                               std::filesystem::absolute(path).make_preferred().native());
#else
  return path;
#endif
}

// Every byte of the file, or none when it cannot be read.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(LongForm(FromUtf8(path)), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quorrin::testing
