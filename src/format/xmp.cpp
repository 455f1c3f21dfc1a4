// XMP's tiff:XResolution, tiff:YResolution and tiff:ResolutionUnit, as
// attributes or as elements. The text may change length only where the
// packet's own trailing padding (the white space before <?xpacket end)
// takes up the difference, so the packet's total length never changes.
#include <algorithm>
#include <charconv>

#include "common/error.h"
#include "format/jpeg_segments.h"
#include "format/values.h"

namespace quorrin::format {

namespace {

constexpr char kNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL
constexpr std::size_t kNamespaceSize = sizeof kNamespace;

struct Span {
  std::size_t start = 0, end = 0;  // in the packet
  std::string text;
};

struct XmpLayout {
  std::uint64_t packetOffset = 0;  // in the file
  std::string packet;
  std::optional<Span> x, y, unit;
  std::size_t paddingStart = 0, paddingEnd = 0;
  // The packet ends with <?xpacket end after the values, so that spaces
  // given back go between the markup and that end.
  bool closed = false;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every place `name` is given a value; the caller wants at most one.
std::vector<Span> FindValues(const std::string& packet, const std::string& name) {
  std::vector<Span> spans;
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (std::size_t at = packet.find(name); at != std::string::npos;
       at = packet.find(name, at + 1)) {
    if (at > 0 && packet[at - 1] == '<') {
      if (packet.compare(at - 1, open.size(), open) != 0) continue;
      const std::size_t start = at - 1 + open.size(), end = packet.find(close, start);
      if (end != std::string::npos)
        spans.push_back({start, end, packet.substr(start, end - start)});
      continue;
    }
    if (at > 0 && packet[at - 1] == '/') continue;  // a closing tag
    std::size_t p = at + name.size();
    while (p < packet.size() && IsSpace(packet[p])) ++p;
    if (p >= packet.size() || packet[p] != '=') continue;
    ++p;
    while (p < packet.size() && IsSpace(packet[p])) ++p;
    if (p >= packet.size() || (packet[p] != '"' && packet[p] != '\'')) continue;
    const std::size_t end = packet.find(packet[p], p + 1);
    if (end != std::string::npos) spans.push_back({p + 1, end, packet.substr(p + 1, end - p - 1)});
  }
  return spans;
}

// "300/1", "300" or "299.5"; nothing for other text or a zero denominator.
std::optional<double> ParseNumber(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double value = 0;
  const auto first = std::from_chars(begin, end, value);
  if (first.ec != std::errc() || value < 0) return std::nullopt;
  if (first.ptr == end) return value;
  if (*first.ptr != '/') return std::nullopt;
  double denominator = 0;
  const auto second = std::from_chars(first.ptr + 1, end, denominator);
  if (second.ec != std::errc() || second.ptr != end || denominator <= 0) return std::nullopt;
  return value / denominator;
}

std::uint16_t UnitCode(const XmpLayout& xmp) {
  if (!xmp.unit) return 2;
  const auto value = ParseNumber(xmp.unit->text);
  return value && *value >= 1 && *value <= 3 && *value == static_cast<int>(*value)
             ? static_cast<std::uint16_t>(*value)
             : 0;
}

std::optional<UnitId> UnitOfCode(std::uint16_t code) {
  if (code == 2) return UnitId::Inches;
  if (code == 3) return UnitId::Centimetres;
  return std::nullopt;
}

std::string StoredText(const std::string& x, const std::string& y, std::uint16_t code) {
  const std::string values = x + " x " + y;
  if (const auto unit = UnitOfCode(code)) return values + " per " + UnitName(*unit);
  return values + (code == 1 ? " (no unit)" : " (unit not understood)");
}

std::string RationalText(const Rational& r) {
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

// The packet from the first value to the end of the padding, with the new
// texts in place and the padding shortened or lengthened to match.
std::string NewRegion(const XmpLayout& xmp, std::vector<Span> replacements, std::size_t first) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string content;
  std::size_t at = first;
  for (const Span& span : replacements) {
    content += xmp.packet.substr(at, span.start - at) + span.text;
    at = span.end;
  }
  content += xmp.packet.substr(at, xmp.paddingStart - at);
  const std::size_t oldLength = xmp.paddingStart - first;
  const std::size_t room = xmp.paddingEnd - xmp.paddingStart;
  if (!xmp.closed && content.size() != oldLength)
    throw Error(ErrorNumber::NotWritableInPlace,
                "The resolution cannot be written in place: the XMP packet has no end marker "
                "and so no padding to take up a change in the values' length");
  if (content.size() > oldLength + room)
    throw Error(ErrorNumber::NotWritableInPlace,
                "The resolution cannot be written in place: the XMP packet's padding holds " +
                    std::to_string(room) + " bytes and the new values need " +
                    std::to_string(content.size() - oldLength) +
                    ", and growing the packet would rewrite the file");
  const std::string padding = xmp.packet.substr(xmp.paddingStart, room);
  if (content.size() >= oldLength) return content + padding.substr(content.size() - oldLength);
  return content + std::string(oldLength - content.size(), ' ') + padding;
}

FieldPlan PlanXmp(const XmpLayout& xmp, const ResolutionField& field,
                  const WantedResolution& wanted) {
  const std::uint16_t stored = UnitCode(xmp);
  // Without a tiff:ResolutionUnit the unit is inch and stays so: adding the
  // property would need room the packet may not have.
  const std::uint16_t code = xmp.unit && AskedUnit(wanted) != UnitId::Inches ? 3 : 2;
  const UnitId unit = *UnitOfCode(code);
  const std::string words = std::string("pixels per ") + UnitName(unit);
  std::vector<Span> replacements;
  std::string texts[2] = {xmp.x->text, xmp.y->text};
  for (int axis = 0; axis < 2; ++axis) {
    const auto target = AxisTarget(axis == 0 ? wanted.x : wanted.y, axis == 0 ? field.x : field.y,
                                   unit, code != stored, field.name);
    if (!target) continue;
    texts[axis] = RationalText(NearestRational(*target, "XMP", words));
    replacements.push_back(
        {(axis == 0 ? xmp.x : xmp.y)->start, (axis == 0 ? xmp.x : xmp.y)->end, texts[axis]});
  }
  if (xmp.unit) replacements.push_back({xmp.unit->start, xmp.unit->end, std::to_string(code)});
  const std::size_t first = field.offset - xmp.packetOffset;
  const std::string region = NewRegion(xmp, replacements, first);
  return {{Write{field.offset, Bytes(region.begin(), region.end())}},
          StoredText(texts[0], texts[1], code)};
}

// Finds the property once at most; raises nothing, but says why in `problem`.
std::optional<Span> FindOne(const std::string& packet, const std::string& name,
                            std::optional<std::string>& problem) {
  std::vector<Span> spans = FindValues(packet, name);
  if (spans.size() > 1) problem = "states " + name + " more than once";
  if (spans.empty()) return std::nullopt;
  return spans.front();
}

bool Overlapping(std::vector<Span> spans, const std::optional<Span>& unit) {
  if (unit) spans.push_back(*unit);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].end) return true;
  return false;
}

void SetRange(XmpLayout& xmp, ResolutionField& field) {
  std::size_t first = std::string::npos, last = 0;
  for (const auto* span : {&xmp.x, &xmp.y, &xmp.unit})
    if (*span) first = std::min(first, (*span)->start), last = std::max(last, (*span)->end);
  const std::size_t end = xmp.packet.rfind("<?xpacket end");
  xmp.closed = end != std::string::npos && end >= last;
  xmp.paddingEnd = xmp.closed ? end : last;
  xmp.paddingStart = xmp.paddingEnd;
  while (xmp.paddingStart > last && IsSpace(xmp.packet[xmp.paddingStart - 1])) --xmp.paddingStart;
  field.offset = xmp.packetOffset + first;
  field.length = xmp.paddingEnd - first;
}

}  // namespace

bool AddXmpField(const SegmentData& segment, Layout& layout) {
  if (segment.marker != 0xE1 || !StartsWith(segment.data, kNamespace, kNamespaceSize)) return false;
  AddXmpPacket(segment.offset + kNamespaceSize,
               std::string(segment.data.begin() + kNamespaceSize, segment.data.end()), layout);
  return true;
}

void AddXmpPacket(std::uint64_t offset, std::string packet, Layout& layout) {
  XmpLayout xmp;
  xmp.packetOffset = offset;
  xmp.packet = std::move(packet);
  std::optional<std::string> problem;
  xmp.x = FindOne(xmp.packet, "tiff:XResolution", problem);
  xmp.y = FindOne(xmp.packet, "tiff:YResolution", problem);
  xmp.unit = FindOne(xmp.packet, "tiff:ResolutionUnit", problem);
  if (!xmp.x && !xmp.y) return;
  ResolutionField field;
  field.name = "XMP";
  SetRange(xmp, field);
  const std::uint16_t code = UnitCode(xmp);
  const auto unit = UnitOfCode(code);
  const auto x = xmp.x ? ParseNumber(xmp.x->text) : std::nullopt;
  const auto y = xmp.y ? ParseNumber(xmp.y->text) : std::nullopt;
  if (unit && x) field.x = Density{*x, *unit};
  if (unit && y) field.y = Density{*y, *unit};
  field.stored = StoredText(xmp.x ? xmp.x->text : "(none)", xmp.y ? xmp.y->text : "(none)", code);
  if (!xmp.x || !xmp.y)
    problem = std::string("has no ") + (xmp.x ? "tiff:YResolution" : "tiff:XResolution") +
              ", and adding one would rewrite the file";
  else if (!x || !y || (xmp.unit && code == 0))
    problem = "states a resolution that is not a number";
  else if (Overlapping({*xmp.x, *xmp.y}, xmp.unit))
    problem = "has resolution properties that run into each other";
  if (problem)
    field.notWritable = Error(ErrorNumber::NotWritableInPlace,
                              "The resolution cannot be written in place: XMP " + *problem);
  layout.Add(field,
             [xmp, field](const WantedResolution& wanted) { return PlanXmp(xmp, field, wanted); });
}

}  // namespace quorrin::format
