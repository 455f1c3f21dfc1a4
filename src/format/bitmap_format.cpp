// Windows bitmaps as one format of the layer: the header reader's fields and
// refusal, and the two 32-bit resolutions rounded as the bitmap writer does.
#include <cmath>
#include <cstdlib>

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "format/bytes.h"
#include "format/located_field.h"
#include "format/values.h"

namespace quorrin::format {

namespace {

std::int32_t RoundPerMetre(const Density& density) {
  const double rounded = std::nearbyint(density.PerMetre());
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
    throw Error(ErrorNumber::Overflow,
                "Overflow: a resolution cannot be stored in the file (it holds whole numbers of "
                "pixels per " +
                    UnitName(UnitId::Metres) + " from -2,147,483,648 to 2,147,483,647)");
  return static_cast<std::int32_t>(rounded);
}

std::string StoredText(std::int32_t x, std::int32_t y) {
  return std::to_string(x) + " x " + std::to_string(y) + " per " + UnitName(UnitId::Metres);
}

FieldPlan PlanBitmap(std::int32_t storedX, std::int32_t storedY, const WantedResolution& wanted) {
  // Both values are converted before anything is planned, as the writer does.
  const std::int32_t x = wanted.x ? RoundPerMetre(*wanted.x) : storedX;
  const std::int32_t y = wanted.y ? RoundPerMetre(*wanted.y) : storedY;
  Write write{biXPelsPerMeter, Bytes(8)};
  Store32(static_cast<std::uint32_t>(x), write.bytes.data(), false);
  Store32(static_cast<std::uint32_t>(y), write.bytes.data() + 4, false);
  return {{std::move(write)}, StoredText(x, y)};
}

}  // namespace

Layout ReadBitmapLayout(const ByteSource& source) {
  const Bytes head = ReadSome(source, 0, kHeaderBytes);
  const BitmapHeader header = BitmapHeader::FromBytes(head.data(), head.size());
  Layout layout;
  layout.image.format = Format::Bitmap;
  if (const auto width = header.Width(); width && *width >= 0) layout.image.width = *width;
  if (const auto height = header.Height())
    layout.image.height = static_cast<std::uint64_t>(std::llabs(*height));
  layout.image.topDown = header.TopDown();
  layout.image.refusal = header.ResolutionRefusal();
  const auto x = header.XPelsPerMeter(), y = header.YPelsPerMeter();
  if (x && y) {
    ResolutionField field;
    field.name = "BMP header";
    field.offset = biXPelsPerMeter;
    field.length = 8;
    field.x = Density{static_cast<double>(*x), UnitId::Metres};
    field.y = Density{static_cast<double>(*y), UnitId::Metres};
    field.stored = StoredText(*x, *y);
    layout.Add(std::move(field), [sx = *x, sy = *y](const WantedResolution& wanted) {
      return PlanBitmap(sx, sy, wanted);
    });
  }
  return layout;
}

}  // namespace quorrin::format
