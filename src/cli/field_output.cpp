#include "cli/field_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "cli/options.h"
#include "dims/units.h"

namespace quorrin::cli {

namespace {

using format::Density;
using format::ImageFields;
using format::ResolutionField;

double InUnit(const Density& density, UnitId unit) {
  return PerUnit(density.PerMetre(), unit);
}

// At most `decimals` decimals, without trailing zeros: "72", "28.3465".
std::string Decimal(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
  std::string text(buffer, end);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

std::string Axis(const std::optional<Density>& density, UnitId unit) {
  return density ? Decimal(InUnit(*density, unit), 4) : "?";
}

std::string FieldText(const ResolutionField& field, UnitId unit) {
  if (!field.x && !field.y) return field.name + " no resolution (" + field.stored + ")";
  return field.name + " " + Axis(field.x, unit) + " x " + Axis(field.y, unit) + " " +
         PixelsPer(unit) + " (" + field.stored + ")";
}

// The printed size by the first field that states both axes; nothing where
// the pixel counts are unknown.
std::string PrintedText(const ImageFields& fields, UnitId unit) {
  if (!fields.width || !fields.height) return {};
  for (const ResolutionField& field : fields.fields) {
    if (!field.x || !field.y) continue;
    const double width = static_cast<double>(*fields.width) / InUnit(*field.x, unit);
    const double height = static_cast<double>(*fields.height) / InUnit(*field.y, unit);
    return ", printed " + Decimal(width, 4) + " x " + Decimal(height, 4) + " " + UnitSuffix(unit);
  }
  return {};
}

template <typename T>
std::string OrUnknown(const std::optional<T>& value, const char* unknown) {
  return value ? std::to_string(*value) : unknown;
}

std::string JsonDensity(const std::optional<Density>& density, UnitId unit, const char* axis) {
  const std::string name(axis);
  if (!density) return ",\"" + name + "_ppm\":null,\"" + name + "_resolution\":null";
  return ",\"" + name + "_ppm\":" + Decimal(density->PerMetre(), 6) + ",\"" + name +
         "_resolution\":" + Decimal(InUnit(*density, unit), 6);
}

std::string JsonPlace(const ResolutionField& field) {
  return "{\"name\":" + JsonString(field.name) + ",\"offset\":" + std::to_string(field.offset) +
         ",\"length\":" + std::to_string(field.length);
}

}  // namespace

std::string FieldsShowText(const Outcome& o, UnitId unit) {
  const ImageFields& fields = *o.fields;
  std::string text = std::string(format::FormatName(fields.format)) + ", " +
                     OrUnknown(fields.width, "?") + " x " + OrUnknown(fields.height, "?") +
                     " pixels";
  for (const ResolutionField& field : fields.fields) text += ", " + FieldText(field, unit);
  if (fields.fields.empty()) text += ", no resolution field";
  if (o.agree) {
    text += PrintedText(fields, unit);
    if (fields.fields.size() > 1) text += ", the fields agree";
  } else {
    text += ", the fields disagree (a set cut short can leave this; setting it again mends it)";
  }
  text += o.refusal ? ", cannot be set: " + o.refusal->Description() : ", can be set";
  return text;
}

std::string FieldsSetText(const Outcome& o, bool changed) {
  const ImageFields& fields = *o.fields;
  const format::WritePlan& plan = *o.plan;
  std::string text;
  for (std::size_t i = 0; i < fields.fields.size(); ++i) {
    // Appended piece by piece: GCC 12 misreads a literal added to a string.
    if (i) text += ", ";
    text += fields.fields[i].name;
    text += ' ';
    if (changed) text += fields.fields[i].stored + " -> ";
    text += i < plan.storedAfter.size() ? plan.storedAfter[i] : std::string("?");
  }
  return text;
}

std::string FieldsShowJson(const Outcome& o, UnitId unit) {
  const ImageFields& fields = *o.fields;
  std::string json = ",\"format\":" + JsonString(format::FormatName(fields.format)) +
                     ",\"width\":" + OrUnknown(fields.width, "null") +
                     ",\"height\":" + OrUnknown(fields.height, "null") + ",\"fields\":[";
  for (std::size_t i = 0; i < fields.fields.size(); ++i) {
    const ResolutionField& field = fields.fields[i];
    if (i) json += ',';
    json += JsonPlace(field);
    json += ",\"stored\":" + JsonString(field.stored);
    json += JsonDensity(field.x, unit, "x") + JsonDensity(field.y, unit, "y");
    json += field.notWritable ? ",\"writable\":false,\"not_writable\":" +
                                    JsonString(field.notWritable->Description())
                              : std::string(",\"writable\":true,\"not_writable\":null");
    json += '}';
  }
  json += o.agree ? "],\"agree\":true" : "],\"agree\":false";
  json += o.refusal ? ",\"settable\":false" : ",\"settable\":true";
  json += ",\"refusal\":";
  json += o.refusal ? JsonString(o.refusal->Description()) : "null";
  return json;
}

std::string FieldsSetJson(const Outcome& o, UnitId unit) {
  if (!o.fields) return ",\"format\":null,\"fields\":null";
  const ImageFields& fields = *o.fields;
  std::string json =
      ",\"format\":" + JsonString(format::FormatName(fields.format)) + ",\"fields\":[";
  for (std::size_t i = 0; i < fields.fields.size(); ++i) {
    const ResolutionField& field = fields.fields[i];
    const bool planned = o.plan && i < o.plan->storedAfter.size();
    if (i) json += ',';
    json += JsonPlace(field);
    json += ",\"before\":{\"stored\":" + JsonString(field.stored);
    json += JsonDensity(field.x, unit, "x") + JsonDensity(field.y, unit, "y");
    json += "},\"after\":";
    json += planned ? "{\"stored\":" + JsonString(o.plan->storedAfter[i]) + "}" : "null";
    json += '}';
  }
  return json + "]";
}

std::optional<double> LowestPerMetre(const ImageFields& fields) {
  std::optional<double> lowest;
  for (const ResolutionField& field : fields.fields)
    for (const auto& density : {field.x, field.y})
      if (density) lowest = std::min(lowest.value_or(density->PerMetre()), density->PerMetre());
  return lowest;
}

}  // namespace quorrin::cli
