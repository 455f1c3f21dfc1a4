#include "cli/output.h"

#include <charconv>
#include <cmath>

#include "cli/field_output.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/request.h"
#include "dims/dimension_set.h"

namespace quorrin::cli {

namespace {

// A slot as the window's box shows it, without grouping; "-" where the value
// is not finite (a file without a resolution has no printed size).
std::string Shown(const DimensionSet& dims, int slot, UnitId unit) {
  float value = 0.0f;
  try {
    value = DisplayValue(dims, slot, MetresPerUnit(unit));
  } catch (const Error&) {
    return "-";
  }
  if (!std::isfinite(value)) return "-";
  return FormatNumber(value, PatternFor(slot), kPlainNumbers);
}

template <typename T>
std::string OrUnknown(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "?";
}

std::string ResolutionText(const std::array<std::int32_t, 2>& ppm, UnitId unit) {
  const DimensionSet dims = LoadedDimensions(0, 0, ppm[0], ppm[1]);
  std::string text =
      std::to_string(ppm[0]) + " x " + std::to_string(ppm[1]) + " " + PixelsPer(UnitId::Metres);
  if (unit != UnitId::Metres)
    text += " (" + Shown(dims, HorizontalResolution, unit) + " x " +
            Shown(dims, VerticalResolution, unit) + " " + PixelsPer(unit) + ")";
  return text;
}

// A size without its sign, which in a Windows header says only which row
// comes first: that is the row order, given on its own.
std::optional<std::int64_t> Magnitude(std::optional<std::int32_t> value) {
  if (!value) return std::nullopt;
  return *value < 0 ? -std::int64_t{*value} : std::int64_t{*value};
}

// A number's text without its minus sign ("-" alone stands for no value).
std::string Magnitude(std::string number) {
  if (number.size() > 1 && number.front() == '-') number.erase(0, 1);
  return number;
}

std::string ShowLine(const Outcome& o, UnitId unit) {
  const BitmapHeader& header = *o.header;
  const auto width = header.Width(), height = header.Height();
  const auto x = header.XPelsPerMeter(), y = header.YPelsPerMeter();
  std::string line = ShownName(o.path) + ": " + OrUnknown(Magnitude(width)) + " x " +
                     OrUnknown(Magnitude(height)) + " pixels";
  if (x && y) {
    const DimensionSet dims = LoadedDimensions(width.value_or(0), height.value_or(0), *x, *y);
    line += ", " + ResolutionText({*x, *y}, unit);
    line += ", printed " + Magnitude(Shown(dims, PhysicalWidth, unit)) + " x " +
            Magnitude(Shown(dims, PhysicalHeight, unit)) + " " + UnitSuffix(unit);
  } else {
    line += ", no resolution";
  }
  line += ", " + OrUnknown(header.InfoHeaderSize()) + "-byte header";
  line += ", " + OrUnknown(header.BitsPerPixel()) + " bpp";
  const auto compression = header.Compression();
  line += ", compression " + (compression ? CompressionName(header.Kind(), *compression) : "none");
  line += header.TopDown() ? ", top-down" : ", bottom-up";
  line += o.refusal ? ", cannot be set: " + o.refusal->Description() : ", can be set";
  return line;
}

// ---- JSON ---------------------------------------------------------------------

// A JSON string; bytes that are not UTF-8 (possible in POSIX file names)
// become U+FFFD.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t n = Utf8Length(text, i);
    // One replacement for each bad byte, then on to the next. Names that differ only in such bytes
    // look the same in JSON.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

// to_chars without a precision writes the shortest text that reads back as the same float, with a
// point in any locale. JSON has no infinity or NaN, hence null.
std::string Number(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
std::string NumberOrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string Slot(const DimensionSet& dims, int slot, UnitId unit) {
  try {
    return Number(DisplayValue(dims, slot, MetresPerUnit(unit)));
  } catch (const Error&) {
    return "null";
  }
}

std::string Resolutions(const std::optional<std::array<std::int32_t, 2>>& ppm, UnitId unit) {
  if (!ppm) return "null";
  const DimensionSet dims = LoadedDimensions(0, 0, (*ppm)[0], (*ppm)[1]);
  return "{\"x_ppm\":" + std::to_string((*ppm)[0]) + ",\"y_ppm\":" + std::to_string((*ppm)[1]) +
         ",\"x_resolution\":" + Slot(dims, HorizontalResolution, unit) +
         ",\"y_resolution\":" + Slot(dims, VerticalResolution, unit) + "}";
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::Shown: return "shown";
    case Status::Changed: return "changed";
    case Status::WouldChange: return "would-change";
    case Status::AlreadyRight: return "already-right";
    case Status::Refused: return "refused";
    case Status::Failed: return "failed";
    case Status::Skipped: return "skipped";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn when a new status is left out.
  return "failed";
}

// Sizes are given without their sign, as in the text: "row_order" says
// which row comes first.
std::string ShowFields(const BitmapHeader& header, const std::optional<Error>& refusal,
                       UnitId unit) {
  std::string json;
  const auto add = [&json](const char* name, const std::string& value) {
    json += ",\"" + std::string(name) + "\":" + value;
  };
  const auto width = header.Width(), height = header.Height();
  const auto x = header.XPelsPerMeter(), y = header.YPelsPerMeter();
  add("width", NumberOrNull(Magnitude(width)));
  add("height", NumberOrNull(Magnitude(height)));
  add("x_ppm", NumberOrNull(x));
  add("y_ppm", NumberOrNull(y));
  if (x && y) {
    const DimensionSet dims = LoadedDimensions(width.value_or(0), height.value_or(0), *x, *y);
    add("x_resolution", Slot(dims, HorizontalResolution, unit));
    add("y_resolution", Slot(dims, VerticalResolution, unit));
    add("printed_width", Magnitude(Slot(dims, PhysicalWidth, unit)));
    add("printed_height", Magnitude(Slot(dims, PhysicalHeight, unit)));
  } else {
    for (const char* name : {"x_resolution", "y_resolution", "printed_width", "printed_height"})
      add(name, "null");
  }
  add("header_size", NumberOrNull(header.InfoHeaderSize()));
  add("bits_per_pixel", NumberOrNull(header.BitsPerPixel()));
  const auto compression = header.Compression();
  add("compression", compression ? Quoted(CompressionName(header.Kind(), *compression)) : "null");
  add("row_order", Quoted(header.TopDown() ? "top-down" : "bottom-up"));
  add("settable", refusal ? "false" : "true");
  add("refusal", refusal ? Quoted(refusal->Description()) : "null");
  return json;
}

}  // namespace

std::string JsonString(const std::string& text) {
  return Quoted(text);
}

namespace {

// A bitmap's header, read as shown; every other format by its fields.
bool IsBitmap(const Outcome& o) {
  return !o.fields || o.fields->format == format::Format::Bitmap;
}

}  // namespace

bool IsBelow(const Outcome& outcome, std::int32_t pixelsPerMetre) {
  if (IsBitmap(outcome)) {
    const auto x = outcome.header->XPelsPerMeter(), y = outcome.header->YPelsPerMeter();
    return !x || !y || *x < pixelsPerMetre || *y < pixelsPerMetre;
  }
  const std::optional<double> lowest = LowestPerMetre(*outcome.fields);
  return !lowest || *lowest < pixelsPerMetre;
}

namespace {

std::string ChangeText(const Outcome& o, UnitId unit) {
  if (!IsBitmap(o)) return FieldsSetText(o, true);
  return ResolutionText(*o.before, unit) + " -> " + ResolutionText(*o.after, unit);
}

}  // namespace

std::string TextLine(const Outcome& o, UnitId unit, bool verbose) {
  const std::string name = ShownName(o.path);
  switch (o.status) {
    case Status::Shown:
      return IsBitmap(o) ? ShowLine(o, unit) : name + ": " + FieldsShowText(o, unit);
    case Status::WouldChange: return "would change " + name + ": " + ChangeText(o, unit);
    case Status::Changed:
      if (!verbose) return {};
      return "changed " + name + ": " + ChangeText(o, unit);
    case Status::AlreadyRight:
      if (!verbose) return {};
      return "already right " + name + ": " +
             (IsBitmap(o) ? ResolutionText(*o.after, unit) : FieldsSetText(o, false));
    default: return {};
  }
}

std::string ProblemLine(const Outcome& o) {
  switch (o.status) {
    case Status::Refused:
    case Status::Failed: return "quorrin-cli: " + ShownName(o.path) + ": " + o.reason;
    case Status::Skipped: return "quorrin-cli: skipped " + ShownName(o.path) + ": " + o.reason;
    default: return {};
  }
}

std::string JsonLine(const Outcome& o, UnitId unit) {
  if (o.status == Status::Skipped)
    return "{\"type\":\"skipped\",\"path\":" + Quoted(o.path) + ",\"reason\":" + Quoted(o.reason) +
           "}";
  std::string json = "{\"type\":\"file\",\"path\":" + Quoted(o.path) + ",\"status\":\"" +
                     StatusName(o.status) + "\"";
  json += ",\"unit\":\"" + std::string(UnitSuffix(unit)) + "\"";
  if (o.status == Status::Shown) {
    json += IsBitmap(o) ? ShowFields(*o.header, o.refusal, unit) : FieldsShowJson(o, unit);
  } else {
    json +=
        ",\"before\":" + Resolutions(o.before, unit) + ",\"after\":" + Resolutions(o.after, unit);
    if (!IsBitmap(o)) json += FieldsSetJson(o, unit);
    // A changed file's line is also a journal record, which undo reads.
    if (o.status == Status::Changed && o.change) json += PatchKeys(*o.change);
  }
  return json + ErrorKey(o, o.status == Status::Refused || o.status == Status::Failed) + "}";
}

std::string ErrorKey(const Outcome& o, bool failed) {
  if (!failed) return ",\"error\":null";
  return ",\"error\":{\"number\":" + std::to_string(static_cast<int>(o.number)) +
         ",\"message\":" + Quoted(o.reason) + "}";
}

std::string TextSummary(const Totals& t, bool show, bool dryRun) {
  if (!show) return WriteTextSummary(t, dryRun, kSetWords);
  std::string text;
  if (t.below) {
    text = std::to_string(t.shown) + " shown below " + t.below->text + " " +
           PixelsPer(t.below->unit) + " (" + std::to_string(t.below->pixelsPerMetre) + " " +
           PixelsPer(UnitId::Metres) + "), " + std::to_string(t.notBelow) + " at or above, " +
           std::to_string(t.failed) + " failed";
  } else {
    text = std::to_string(t.shown) + " shown, " + std::to_string(t.failed) + " failed";
  }
  if (t.skipped > 0) text += ", " + std::to_string(t.skipped) + " skipped";
  return text;
}

std::string WriteTextSummary(const Totals& t, bool dryRun, const WriteWords& words) {
  std::string text = std::to_string(t.changed) + (dryRun ? words.wouldDo : words.done) +
                     std::to_string(t.alreadyRight) + words.already + std::to_string(t.refused) +
                     " refused, " + std::to_string(t.failed) + " failed";
  if (t.skipped > 0) text += ", " + std::to_string(t.skipped) + " skipped";
  return text;
}

std::string JsonSummary(const Totals& t, bool show, bool dryRun) {
  const auto n = [](std::size_t v) { return std::to_string(v); };
  if (show)
    return "{\"type\":\"summary\",\"command\":\"show\",\"shown\":" + n(t.shown) +
           ",\"failed\":" + n(t.failed) + ",\"skipped\":" + n(t.skipped) +
           ",\"below_ppm\":" + (t.below ? std::to_string(t.below->pixelsPerMetre) : "null") +
           ",\"not_below\":" + n(t.notBelow) + "}";
  return WriteJsonSummary(t, dryRun, kSetWords);
}

std::string WriteJsonSummary(const Totals& t, bool dryRun, const WriteWords& words) {
  const auto n = [](std::size_t v) { return std::to_string(v); };
  return std::string("{\"type\":\"summary\",\"command\":\"") + words.command +
         "\",\"dry_run\":" + (dryRun ? "true" : "false") + ",\"" + words.doneKey +
         "\":" + n(t.changed) + ",\"" + words.alreadyKey + "\":" + n(t.alreadyRight) +
         ",\"refused\":" + n(t.refused) + ",\"failed\":" + n(t.failed) +
         ",\"skipped\":" + n(t.skipped) + "}";
}

}  // namespace quorrin::cli
