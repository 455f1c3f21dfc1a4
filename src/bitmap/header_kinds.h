// The kinds of bitmap information header, told by their size, and what each
// holds: one table that the header reader, the writer, quorrin-cli's show and
// the preview decoder all look up, so that they agree on every file. Header
// only and standard library only, so the preview can use it without linking
// the header reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorrin {

// The family an information header belongs to: the 12-byte core header, OS/2
// 2.x (its compression codes mean other things) and Windows.
enum class HeaderKind { Unknown, Core, Os2, Windows };

struct HeaderKindRow {
  std::uint32_t smallest, largest;  // sizes of the information header, in bytes
  HeaderKind kind;
  bool pixelCounts32;  // 32-bit pixel counts at offsets 18 and 22; else 16-bit at 18 and 20
  // Offsets 38..45 are the two resolutions, which the program may write.
  bool resolutionFields;
  bool previewReads;
};

// The first row whose sizes hold a size decides, so Windows' own sizes come
// before the OS/2 range around them. An OS/2 2.x header may be cut short
// anywhere from 16 bytes; from 32 bytes on it holds its two resolutions,
// where Windows' headers hold theirs.
inline constexpr std::array<HeaderKindRow, 8> kHeaderKinds = {{
    {12, 12, HeaderKind::Core, false, false, true},
    {40, 40, HeaderKind::Windows, true, true, true},
    {52, 52, HeaderKind::Windows, true, true, true},
    {56, 56, HeaderKind::Windows, true, true, true},
    {108, 108, HeaderKind::Windows, true, true, true},
    {124, 124, HeaderKind::Windows, true, true, true},
    {16, 31, HeaderKind::Os2, true, false, true},
    {32, 64, HeaderKind::Os2, true, true, true},
}};

inline constexpr std::optional<HeaderKindRow> FindHeaderKind(std::uint32_t infoHeaderSize) {
  for (const HeaderKindRow& row : kHeaderKinds)
    if (infoHeaderSize >= row.smallest && infoHeaderSize <= row.largest) return row;
  return std::nullopt;
}

// Why a header of this size cannot be read, as a reason ("its header is ...")
// the caller puts after its own words; nothing when the table knows it.
inline std::optional<std::string> UnknownHeaderReason(std::uint32_t infoHeaderSize) {
  if (FindHeaderKind(infoHeaderSize)) return std::nullopt;
  return "its " + std::to_string(infoHeaderSize) +
         "-byte header is of a kind this program does not know";
}

// A negative width is no bitmap's (a negative height is a Windows bitmap
// stored top row first); the reason, or nothing for any other width.
inline std::optional<std::string> NegativeWidthReason(std::int64_t width) {
  if (width >= 0) return std::nullopt;
  return "its width is negative: " + std::to_string(width) + " pixels";
}

}  // namespace quorrin
