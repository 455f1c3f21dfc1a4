// Small image files built byte by byte, so that a test can lay out exactly
// the structure it needs (a tag missing, a directory that loops, a chunk
// with a wrong CRC). Standard C++ only, for the tests and the fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorrin::format::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& out, std::uint64_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void PutAt(Bytes& out, std::size_t at, std::uint64_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
}

// A byte at a time: GCC 12's i686 -O3 reads a range insert into a vector that
// just grew as an overread (-Wstringop-overread), a false alarm.
inline void Append(Bytes& out, const Bytes& more) {
  for (const std::uint8_t byte : more) out.push_back(byte);
}
inline void Append(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// ---- TIFF ---------------------------------------------------------------------------

enum TagType : std::uint16_t { kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Tag {
  std::uint16_t tag = 0;
  std::uint16_t type = kShort;
  std::uint32_t count = 1;
  std::vector<std::uint32_t> values;  // SHORT or LONG values; numerator, denominator pairs
  Bytes raw = {};                     // an UNDEFINED value's bytes
};

inline Tag Short(std::uint16_t tag, std::uint32_t value) {
  return {tag, kShort, 1, {value}};
}
inline Tag Long(std::uint16_t tag, std::uint32_t value) {
  return {tag, kLong, 1, {value}};
}
inline Tag Ratio(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  return {tag, kRational, 1, {numerator, denominator}};
}

inline Tag Undefined(std::uint16_t tag, const Bytes& raw) {
  return {tag, kUndefined, static_cast<std::uint32_t>(raw.size()), {}, raw};
}

// A page with a size and the resolution tags asked for; unit 0 leaves out
// ResolutionUnit.
inline std::vector<Tag> Page(std::uint32_t xNum, std::uint32_t xDen, std::uint32_t yNum,
                             std::uint32_t yDen, std::uint16_t unit) {
  std::vector<Tag> tags = {Short(256, 4), Short(257, 3), Short(259, 1)};
  tags.push_back(Ratio(282, xNum, xDen));
  tags.push_back(Ratio(283, yNum, yDen));
  if (unit) tags.push_back(Short(296, unit));
  return tags;
}

struct TiffOptions {
  bool bigEndian = false;
  bool bigTiff = false;
  // The last page's next-directory offset points back at the first.
  bool loop = false;
  // Bytes between the header and the first directory (a camera's own
  // signature, as Canon's CR2 has at offset 8).
  Bytes afterHeader = {};
};

inline Bytes ValueBytes(const Tag& tag, bool bigEndian) {
  if (tag.type == kUndefined) return tag.raw;
  Bytes bytes;
  for (const std::uint32_t v : tag.values) Put(bytes, v, tag.type == kShort ? 2 : 4, bigEndian);
  return bytes;
}

// A TIFF stream (also an EXIF or eXIf body: offsets count from its first
// byte). Values too long for an entry follow each directory.
inline Bytes Tiff(const std::vector<std::vector<Tag>>& pages, TiffOptions options = {}) {
  const bool be = options.bigEndian, big = options.bigTiff;
  const int offsetSize = big ? 8 : 4, countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  Bytes out;
  Append(out, std::string(be ? "MM" : "II"));
  Put(out, big ? 43 : 42, 2, be);
  if (big) Put(out, 8, 2, be), Put(out, 0, 2, be);
  std::size_t nextAt = out.size();
  Put(out, 0, offsetSize, be);
  Append(out, options.afterHeader);
  const std::size_t firstIfd = out.size();
  for (const auto& page : pages) {
    PutAt(out, nextAt, out.size(), offsetSize, be);
    Put(out, page.size(), countSize, be);
    std::vector<std::pair<std::size_t, Bytes>> later;
    for (const Tag& tag : page) {
      Put(out, tag.tag, 2, be);
      Put(out, tag.type, 2, be);
      Put(out, tag.count, big ? 8 : 4, be);
      Bytes value = ValueBytes(tag, be);
      if (value.size() <= static_cast<std::size_t>(offsetSize)) {
        value.resize(static_cast<std::size_t>(offsetSize));
        Append(out, value);
      } else {
        later.emplace_back(out.size(), value);
        Put(out, 0, offsetSize, be);
      }
    }
    nextAt = out.size();
    Put(out, 0, offsetSize, be);
    for (auto& [at, value] : later) {
      PutAt(out, at, out.size(), offsetSize, be);
      Append(out, value);
    }
  }
  if (options.loop) PutAt(out, nextAt, firstIfd, offsetSize, be);
  Append(out, Bytes(12, 0x55));  // the pixels
  (void)entrySize;
  return out;
}

// ---- JPEG ---------------------------------------------------------------------------

inline Bytes Segment(std::uint8_t marker, const Bytes& data) {
  Bytes out = {0xFF, marker};
  Put(out, data.size() + 2, 2, true);
  Append(out, data);
  return out;
}

inline Bytes Jfif(std::uint8_t units, std::uint16_t x, std::uint16_t y) {
  Bytes data;
  Append(data, std::string("JFIF", 5));
  Append(data, Bytes{1, 2, units});
  Put(data, x, 2, true);
  Put(data, y, 2, true);
  Append(data, Bytes{0, 0});
  return Segment(0xE0, data);
}

inline Bytes Exif(const Bytes& tiff) {
  Bytes data;
  Append(data, std::string("Exif\0\0", 6));
  Append(data, tiff);
  return Segment(0xE1, data);
}

// Photoshop's resolution record: fixed 16.16 per inch for both axes.
inline Bytes Photoshop(std::uint32_t hRes, std::uint16_t hUnit, std::uint32_t vRes,
                       std::uint16_t vUnit) {
  Bytes data;
  Append(data, std::string("Photoshop 3.0", 14));
  // An unrelated resource first, which the reader must step over.
  Append(data, std::string("8BIM"));
  Put(data, 0x0404, 2, true);
  Append(data, Bytes{0, 0});  // empty Pascal name, padded to even
  Put(data, 3, 4, true);
  Append(data, Bytes{1, 2, 3, 0});  // odd size, padded
  Append(data, std::string("8BIM"));
  Put(data, 0x03ED, 2, true);
  Append(data, Bytes{0, 0});
  Put(data, 16, 4, true);
  Put(data, hRes, 4, true);
  Put(data, hUnit, 2, true);
  Put(data, 1, 2, true);
  Put(data, vRes, 4, true);
  Put(data, vUnit, 2, true);
  Put(data, 1, 2, true);
  return Segment(0xED, data);
}

inline Bytes Xmp(const std::string& body, std::size_t padding) {
  Bytes data;
  Append(data, std::string("http://ns.adobe.com/xap/1.0/", 29));
  Append(data, std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
  Append(data, body);
  Append(data, std::string(padding, ' '));
  Append(data, std::string("<?xpacket end=\"w\"?>"));
  return Segment(0xE1, data);
}

inline std::string XmpAttributes(const std::string& x, const std::string& y,
                                 const std::string& unit) {
  std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:XResolution=\"" +
      x + "\" tiff:YResolution=\"" + y + "\"";
  if (!unit.empty()) text += " tiff:ResolutionUnit=\"" + unit + "\"";
  return text + "/></rdf:RDF></x:xmpmeta>";
}

inline std::string XmpElements(const std::string& x, const std::string& y,
                               const std::string& unit) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"><tiff:XResolution>" +
         x + "</tiff:XResolution><tiff:YResolution>" + y +
         "</tiff:YResolution><tiff:ResolutionUnit>" + unit +
         "</tiff:ResolutionUnit></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A baseline frame header for `width` x `height`, then the scan, whose
// entropy-coded bytes include markers the reader must never look at.
inline Bytes FrameAndScan(std::uint16_t width, std::uint16_t height) {
  Bytes sof = {8};
  Put(sof, height, 2, true);
  Put(sof, width, 2, true);
  Append(sof, Bytes{1, 1, 0x11, 0});
  Bytes out = Segment(0xC0, sof);
  Append(out, Segment(0xDA, Bytes{1, 1, 0, 0, 63, 0}));
  Append(out, Bytes{0x12, 0xFF, 0x00, 0xFF, 0xE1, 0x00, 0x10, 0x34, 0xFF, 0xD9});
  return out;
}

inline Bytes Jpeg(const std::vector<Bytes>& segments, std::uint16_t width = 4,
                  std::uint16_t height = 3) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& segment : segments) Append(out, segment);
  Append(out, FrameAndScan(width, height));
  return out;
}

// A TIFF page as Photoshop writes it: the resolution again in an XMP packet
// (tag 700) and in the image resources (tag 34377).
inline std::vector<Tag> PhotoshopPage(std::uint32_t ppi) {
  std::vector<Tag> tags = Page(ppi, 1, ppi, 1, 2);
  const Bytes xmp =
      Xmp(XmpAttributes(std::to_string(ppi) + "/1", std::to_string(ppi) + "/1", "2"), 40);
  tags.push_back(Undefined(700, Bytes(xmp.begin() + 4 + 29, xmp.end())));
  const Bytes resources = Photoshop(ppi << 16, 1, ppi << 16, 1);
  tags.push_back(Undefined(34377, Bytes(resources.begin() + 4 + 14, resources.end())));
  return tags;
}

// ---- PNG ----------------------------------------------------------------------------

inline std::uint32_t Crc(const Bytes& bytes, std::size_t from = 0) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  Put(out, data.size(), 4, true);
  Bytes typed(type.begin(), type.end());
  Append(typed, data);
  Append(out, typed);
  Put(out, Crc(typed), 4, true);
  return out;
}

inline Bytes Phys(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  Bytes data;
  Put(data, x, 4, true);
  Put(data, y, 4, true);
  data.push_back(unit);
  return Chunk("pHYs", data);
}

inline Bytes XmpChunk(const std::string& packet, bool compressed = false) {
  Bytes data;
  Append(data, std::string("XML:com.adobe.xmp", 18));
  Append(data, Bytes{static_cast<std::uint8_t>(compressed), 0, 0, 0});
  Append(data, packet);
  return Chunk("iTXt", data);
}

inline std::string XmpPacket(const std::string& body, std::size_t padding) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + body +
         std::string(padding, ' ') + "<?xpacket end=\"w\"?>";
}

inline Bytes Png(const std::vector<Bytes>& chunks, std::uint32_t width = 4,
                 std::uint32_t height = 3) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put(ihdr, width, 4, true);
  Put(ihdr, height, 4, true);
  Append(ihdr, Bytes{8, 2, 0, 0, 0});
  Append(out, Chunk("IHDR", ihdr));
  for (const Bytes& chunk : chunks) Append(out, chunk);
  Append(out, Chunk("IDAT", Bytes{0x78, 0x9C, 0x63, 0x00, 0x00}));
  Append(out, Chunk("IEND", {}));
  return out;
}

}  // namespace quorrin::format::fixtures
