// Writes the fuzz targets' seed corpora: small bitmaps of every header
// variant, depth, orientation and compression, and a few damaged ones, each
// with the option bytes its target reads first; number texts; and command
// lines.
//
//   quorrin_fuzz_seeds FOLDER   (makes FOLDER/header, FOLDER/preview,
//                                FOLDER/number_text, FOLDER/arguments and
//                                FOLDER/journal)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "format/fixtures.h"
#include "support/bitmap_writer.h"

namespace {

using quorrin::testing::BitmapShape;
using Bytes = std::vector<unsigned char>;

// Writes the option bytes and then the sample as one file, since a fuzz target reads both from a
// single input. Binary mode keeps a 0x0A byte from being expanded to two bytes on Windows. An
// existing file of that name is replaced, and the folder must already exist because a stream does
// not create it.
void Save(const std::filesystem::path& path, const Bytes& prefix, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()),
            static_cast<std::streamsize>(prefix.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Each pixel depends only on its coordinates, so every run encodes the same picture. The second
// term changes every three columns, as x / 3 drops the remainder: at x = 4, y = 1 the sum is 249
// (0xF9), and the exclusive or with 0x010203 gives 0x0102FA.
std::uint32_t Pattern(std::uint32_t x, std::uint32_t y) {
  return (x * 37 + y * 101) ^ (x / 3 * 0x010203);
}

namespace fx = quorrin::format::fixtures;

// Seeds for the format targets, which read a signature choice, a unit and
// two resolutions first, then the file after its signature.
void SaveFormatSeeds(const std::filesystem::path& folder,
                     const std::vector<std::pair<std::string, Bytes>>& bitmaps,
                     const float (&resolutions)[3][2]) {
  std::size_t n = 0;
  const auto save = [&](const char* target, const std::string& name, const Bytes& file,
                        std::size_t signature, unsigned char choice) {
    Bytes prefix = {choice, static_cast<unsigned char>(0x30 | n % 3), 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(prefix.data() + 2, resolutions[n++ % 3], 8);
    std::filesystem::create_directories(folder / target);
    Save(folder / target / name, prefix,
         Bytes(file.begin() + static_cast<std::ptrdiff_t>(signature), file.end()));
  };
  for (const auto& [name, bytes] : bitmaps)
    if (bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M') save("bitmap", name, bytes, 2, 0);

  const std::uint32_t k72 = 72u << 16;
  const Bytes exif = fx::Exif(fx::Tiff({fx::Page(72, 1, 72, 1, 2)}, {true, false, false}));
  const Bytes xmp = fx::Xmp(fx::XmpAttributes("72/1", "72/1", "2"), 20);
  const std::vector<std::pair<std::string, Bytes>> jpegs = {
      {"jfif", fx::Jpeg({fx::Jfif(1, 72, 72)})},
      {"jfif-aspect", fx::Jpeg({fx::Jfif(0, 1, 1)})},
      {"exif", fx::Jpeg({exif})},
      {"xmp-elements", fx::Jpeg({fx::Xmp(fx::XmpElements("300/1", "300", "3"), 2)})},
      {"photoshop", fx::Jpeg({fx::Photoshop(k72, 1, k72, 2)})},
      {"all", fx::Jpeg({fx::Jfif(1, 72, 72), exif, xmp, fx::Photoshop(k72, 1, k72, 1)})}};
  for (const auto& [name, bytes] : jpegs) save("jpeg", name, bytes, 3, 0);

  const std::vector<std::tuple<std::string, fx::TiffOptions, unsigned char>> orders = {
      {"ii", {false, false, false}, 0},
      {"mm", {true, false, false}, 1},
      {"ii-big", {false, true, false}, 2},
      {"mm-big", {true, true, false}, 3}};
  for (const auto& [name, options, choice] : orders) {
    save("tiff", name, fx::Tiff({fx::Page(300, 1, 300, 1, 2)}, options), 4, choice);
    save("tiff", name + "-pages",
         fx::Tiff({fx::Page(72, 1, 72, 1, 0), fx::Page(1, 3, 2, 3, 3)}, options), 4, choice);
  }
  save("tiff", "photoshop", fx::Tiff({fx::PhotoshopPage(72)}, {true, false, false}), 4, 1);
  save("tiff", "raw-signature",
       fx::Tiff({fx::Page(72, 1, 72, 1, 2)}, {false, false, false, {'C', 'R', 2, 0, 0, 0, 0, 0}}),
       4, 0);
  save("tiff", "loop", fx::Tiff({fx::Page(1, 1, 1, 1, 2)}, {false, false, true}), 4, 0);

  const Bytes pngExif = fx::Chunk("eXIf", fx::Tiff({fx::Page(72, 1, 72, 1, 2)}));
  save("png", "phys", fx::Png({fx::Phys(2835, 2835, 1)}), 8, 0);
  save("png", "phys-aspect", fx::Png({fx::Phys(1, 2, 0)}), 8, 0);
  save("png", "phys-exif",
       fx::Png({fx::Chunk("gAMA", {0, 0, 0, 1}), fx::Phys(2835, 2835, 1), pngExif}), 8, 0);
  save("png", "no-phys", fx::Png({}), 8, 0);
  {
    // eXIf between the image data and IEND.
    Bytes png = fx::Png({fx::Phys(2835, 2835, 1)});
    png.insert(png.end() - 12, pngExif.begin(), pngExif.end());
    save("png", "exif-after-idat", png, 8, 0);
  }
  save("png", "phys-xmp",
       fx::Png({fx::Phys(2835, 2835, 1),
                fx::XmpChunk(fx::XmpPacket(fx::XmpAttributes("72/1", "72/1", "2"), 8))}),
       8, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder / "header");
  std::filesystem::create_directories(folder / "preview");
  std::filesystem::create_directories(folder / "number_text");
  std::filesystem::create_directories(folder / "arguments");

  std::vector<std::pair<std::string, Bytes>> seeds;
  const auto add = [&](std::string name, BitmapShape shape, bool runLength = false,
                       bool literal = false) {
    if (shape.bitCount <= 8 && shape.palette.empty())
      for (std::uint32_t i = 0; i < (1u << shape.bitCount); ++i)
        shape.palette.push_back(i * 0x010101u);
    seeds.emplace_back(std::move(name),
                       runLength ? quorrin::testing::EncodeRunLengthBitmap(shape, Pattern, literal)
                                 : quorrin::testing::EncodeBitmap(shape, Pattern));
  };
  for (const std::uint32_t header : {12u, 40u, 52u, 56u, 108u, 124u}) {
    for (const std::uint16_t bits : {1, 4, 8, 16, 24, 32}) {
      for (const int height : {3, -3}) {
        if (header == 12 && height < 0) continue;
        BitmapShape shape;
        shape.infoHeaderSize = header;
        shape.bitCount = bits;
        shape.width = 5;
        shape.height = height;
        add("h" + std::to_string(header) + "-b" + std::to_string(bits) +
                (height < 0 ? "-down" : "-up"),
            shape);
      }
    }
  }
  const std::array<std::uint32_t, 4> masks[] = {{0x7C00, 0x3E0, 0x1F, 0},
                                                {0xF800, 0x7E0, 0x1F, 0},
                                                {0xFF0000, 0xFF00, 0xFF, 0},
                                                {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                                                {0xF00, 0xF0, 0xF, 0xF000}};
  int n = 0;
  for (const auto& m : masks) {
    for (const std::uint32_t header : {40u, 56u, 124u}) {
      BitmapShape shape;
      shape.infoHeaderSize = header;
      shape.compression = 3;
      shape.masks = m;
      shape.bitCount = m[0] > 0xFFFF ? 32 : 16;
      shape.width = 4;
      shape.height = 2;
      add("fields-" + std::to_string(n++), shape);
    }
  }
  // Run-length data of every kind, in runs and absolute groups, both
  // orientations; OS/2 2.x headers (the 16-byte short form and the whole
  // 64 bytes); 2- and 64-bit pixels.
  for (const std::uint16_t bits : {4, 8, 24}) {
    for (const bool literal : {false, true}) {
      for (const int height : {4, -4}) {
        BitmapShape shape;
        shape.infoHeaderSize = bits == 24 ? 64 : 40;
        shape.bitCount = bits;
        shape.compression = bits == 8 ? 1 : bits == 4 ? 2 : 4;
        shape.width = 23;
        shape.height = height;
        add("rle" + std::to_string(bits) + (literal ? "-literal" : "-runs") +
                (height < 0 ? "-down" : "-up"),
            shape, true, literal);
      }
    }
  }
  for (const std::uint32_t header : {16u, 64u}) {
    for (const std::uint16_t bits : {1, 2, 4, 8, 24}) {
      BitmapShape shape;
      shape.infoHeaderSize = header;
      shape.bitCount = bits;
      shape.width = 7;
      shape.height = 3;
      add("os2-h" + std::to_string(header) + "-b" + std::to_string(bits), shape);
    }
  }
  for (const std::uint16_t bits : {2, 64}) {
    BitmapShape shape;
    shape.bitCount = bits;
    shape.width = 9;
    shape.height = -3;
    add("plain-b" + std::to_string(bits), shape);
  }
  {
    // A PNG and a JPEG header inside a bitmap, and a PNG renamed.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,   0, 0, 13, 'I', 'H', 'D',
                       'R',  0,   0,   1,   0,    0,    0,    0,    200, 8, 6, 0,  0,   0};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x40, 0, 0x40, 0};
    for (const auto& [name, compression, stream] :
         {std::tuple{"png-inside", 5u, png}, std::tuple{"jpeg-inside", 4u, jpeg}}) {
      BitmapShape shape;
      shape.width = 64;
      shape.height = 64;
      shape.compression = compression;
      seeds.emplace_back(name, quorrin::testing::WithPixelData(shape, stream));
    }
    seeds.emplace_back("png-renamed", png);
  }
  {
    BitmapShape shape;
    shape.width = 300;
    shape.height = 2;
    shape.bitCount = 1;
    add("wide-1bit", shape);
    Bytes truncated = seeds.back().second;
    truncated.resize(truncated.size() - 30);
    seeds.emplace_back("wide-1bit-truncated", truncated);
    Bytes claim = seeds.front().second;
    for (int i = 0; i < 4; ++i) claim[18 + i] = static_cast<unsigned char>(3000000u >> (8 * i));
    for (int i = 0; i < 4; ++i) claim[22 + i] = static_cast<unsigned char>(2000000u >> (8 * i));
    seeds.emplace_back("huge-claim", claim);
  }

  // The header target reads two resolutions first, the preview target one
  // byte of options.
  const float resolutions[][2] = {{2835.0f, 2835.0f}, {2834.5f, 7874.0156f}, {-1.0f, 3e9f}};
  const unsigned char options[] = {0x00, 0x3F, 0x45, 0xC7};
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    Bytes prefix(8);
    std::memcpy(prefix.data(), resolutions[i % 3], 8);
    Save(folder / "header" / seeds[i].first, prefix, seeds[i].second);
    Save(folder / "preview" / seeds[i].first, {options[i % 4]}, seeds[i].second);
  }
  SaveFormatSeeds(folder, seeds, resolutions);
  // Command lines, each argument ended by a zero byte; @ is a bitmap.
  const std::vector<std::vector<std::string>> commandLines = {
      {"show", "@"},
      {"show", "-rq", "--unit", "mm", "--below", "300", "--json", "@"},
      {"show", "-r", "--include", "*.bmp", "--exclude=.*", "@"},
      {"show", "--files-from", "-", "-0"},
      {"set", "@", "--ppi", "300", "-nrv"},
      {"set", "-nj4", "--x-ppcm", "118.11", "--y-ppm=5000", "@"},
      {"set", "--width", "25.4cm", "-L", "--", "-@"},
      {"set", "--height=254mm", "-vj", "2", "@"},
      {"--help"},
      {"set", "--ppm", "0.4", "@"},
  };
  for (std::size_t i = 0; i < commandLines.size(); ++i) {
    Bytes bytes;
    for (const std::string& arg : commandLines[i]) {
      bytes.insert(bytes.end(), arg.begin(), arg.end());
      bytes.push_back(0);
    }
    Save(folder / "arguments" / ("line" + std::to_string(i)), {}, bytes);
  }
  // The number target reads a byte of separators and fraction digits and a
  // float, then the typed text.
  const struct {
    unsigned char options;
    float value;
    const char* typed;
  } numbers[] = {
      {0x00, 300.0f, "1,200"},
      {0x10, 0.45f, " 4.5 "},
      {0x31, 11.1111f, "1.234,567"},
      {0x22, -0.0004f, "-12\u202F345,5"},
      {0x33, 3e38f, "1\u2019000.25"},
      {0x34, 2834.6457f, "\u22120,001"},
      {0x30, 1e-30f, "99999999999999999999999999999999999999999"},
      {0x20, 8388607.5f, "abc"},
      {0x34, 0.0155f, "−,0155"},
  };
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    Bytes prefix{numbers[i].options, 0, 0, 0, 0};
    std::memcpy(prefix.data() + 1, &numbers[i].value, sizeof numbers[i].value);
    const std::string typed = numbers[i].typed;
    Save(folder / "number_text" / ("n" + std::to_string(i)), prefix,
         Bytes(typed.begin(), typed.end()));
  }
  // Journals: set --log's records, a line of set --json, one cut short.
  std::filesystem::create_directories(folder / "journal");
  const std::string run =
      "{\"schema\":1,\"type\":\"run\",\"command\":\"set\",\"version\":\"0\",\"run\":\"r\"}\n";
  const std::string intent =
      "{\"schema\":1,\"type\":\"intent\",\"run\":\"r\",\"id\":1,\"path\":\"a.bmp\","
      "\"resolved\":\"/tmp/a.bmp\",\"device\":2049,\"inode\":12,\"size\":70,"
      "\"modified\":{\"seconds\":1,\"nanoseconds\":2},\"patches\":[{\"format\":\"BMP\","
      "\"field\":\"BMP header\",\"offset\":38,\"before\":\"130b0000130b\","
      "\"after\":\"232e0000232e\"}]}\n";
  const std::string done = "{\"schema\":1,\"type\":\"done\",\"run\":\"r\",\"id\":1}\n";
  const std::string json =
      "{\"type\":\"file\",\"path\":\"b "
      "\\\"\\u00e9\\\".bmp\",\"status\":\"changed\",\"unit\":\"in\","
      "\"before\":null,\"after\":null,\"patches\":[{\"format\":\"PNG\",\"field\":\"pHYs\","
      "\"offset\":33,\"before\":\"00000b13\",\"after\":\"00002e23\"}],\"error\":null}\n";
  const std::string journals[] = {run + intent + done, run + intent, json,
                                  run + intent.substr(0, 90)};
  for (std::size_t i = 0; i < std::size(journals); ++i)
    Save(folder / "journal" / ("j" + std::to_string(i)), {},
         Bytes(journals[i].begin(), journals[i].end()));
  std::printf("%zu seeds in %s\n",
              seeds.size() + std::size(numbers) + commandLines.size() + std::size(journals),
              folder.string().c_str());
  return 0;
}
