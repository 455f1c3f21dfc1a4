// How the resolution fields of a JPEG, TIFF or PNG file are written out: per
// field its name, its value in the display unit and its stored form; for set
// the stored form before and after. (A bitmap's lines are cli/output.cpp's.)
#pragma once

#include <optional>
#include <string>

#include "cli/output.h"
#include "format/image_fields.h"

namespace quorrin::cli {

// show: "JPEG, 640 x 480 pixels, JFIF 72 x 72 px/in (72 x 72 dots per inch),
// ..., the fields agree, can be set", without the name.
std::string FieldsShowText(const Outcome& outcome, UnitId unit);
// set: "JFIF 72 x 72 dots per inch -> 300 x 300 dots per inch, ..."; only the
// stored forms after where `changed` is false.
std::string FieldsSetText(const Outcome& outcome, bool changed);

// JSON members, each led by a comma: for show the format, pixel counts and
// every field; for set every field with its stored form before and after.
std::string FieldsShowJson(const Outcome& outcome, UnitId unit);
std::string FieldsSetJson(const Outcome& outcome, UnitId unit);

// The lowest resolution any field states, in pixels per metre; nothing when
// none states one.
std::optional<double> LowestPerMetre(const format::ImageFields& fields);

// A JSON string of UTF-8 text (cli/output.cpp).
std::string JsonString(const std::string& text);

}  // namespace quorrin::cli
