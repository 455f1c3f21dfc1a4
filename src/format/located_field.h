// What a format's reader hands the dispatcher: the public fields, and for
// each one how to plan a write into it. PlanWrite reads the file again and
// takes these planners from that fresh read, so a plan always rests on the
// bytes as they are now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/image_fields.h"

namespace quorrin::format {

// Bytes a planner wants at `offset`; PlanWrite reads what is there now and
// drops what already matches.
struct Write {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct FieldPlan {
  std::vector<Write> writes;
  std::string storedAfter;
};

using FieldPlanner = std::function<FieldPlan(const WantedResolution&)>;

struct Layout {
  ImageFields image;
  // One per entry of image.fields, same order.
  std::vector<FieldPlanner> planners;

  void Add(ResolutionField field, FieldPlanner planner) {
    image.fields.push_back(std::move(field));
    planners.push_back(std::move(planner));
  }
};

Layout ReadBitmapLayout(const ByteSource& source);
Layout ReadJpegLayout(const ByteSource& source);
Layout ReadTiffLayout(const ByteSource& source);
Layout ReadPngLayout(const ByteSource& source);

}  // namespace quorrin::format
