// The units of length, a row each. The window's unit list, the command line's
// suffixes, resolution options, help and output, the units and words of the
// file formats' resolutions, and the words of the completions and manual
// pages (which a test holds to these rows) all come from here, so a new unit
// is a new row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/error.h"

namespace quorrin {

// A row's name, for code that means one unit; in the order of the rows.
enum class UnitId { Inches, Centimetres, Millimetres, Feet, Metres };

struct Unit {
  UnitId id{};
  // Metres in one unit as a fraction, metres / parts: an inch is 0.0254 / 1,
  // a centimetre 1 / 100. Conversions multiply by one and divide by the
  // other, so that per centimetre and per metre differ by 100 exactly.
  double metres = 1.0;
  double parts = 1.0;
  std::string_view suffix;    // what the command line takes and shows: "in", in "10in"
  std::string_view singular;  // in prose: "pixels per inch"
  std::string_view plural;    // in prose: "in inches"
  // The window's list shows this name; a unit without one is the command
  // line's only.
  std::string_view listName;
  // `set` takes --<this>, --x-<this> and --y-<this> as resolutions in pixels
  // per the unit; a unit without one is given in sizes only.
  std::string_view resolutionOption;
  std::string_view sizeExample;  // a size in this unit for the help: "10" for "10in"
  // The factor the dimension record takes, from the fraction above.
  constexpr float MetresPerUnit() const { return static_cast<float>(metres / parts); }
};

// The command line lists the units in this order; the window lists those with
// a list name in the same order.
inline constexpr std::array<Unit, 5> kUnits = {{
    {UnitId::Inches, 0.0254, 1, "in", "inch", "inches", "Inches", "ppi", "10"},
    {UnitId::Centimetres, 1, 100, "cm", "centimetre", "centimetres", "Centimeters", "ppcm", "25.4"},
    {UnitId::Millimetres, 1, 1000, "mm", "millimetre", "millimetres", "", "", "254"},
    {UnitId::Feet, 0.3048, 1, "ft", "foot", "feet", "Feet", "", "1"},
    {UnitId::Metres, 1, 1, "m", "metre", "metres", "Metres", "ppm", "0.3"},
}};

constexpr bool RowsFollowTheirNames() {
  for (std::size_t i = 0; i < kUnits.size(); ++i)
    if (kUnits[i].id != static_cast<UnitId>(i)) return false;
  return true;
}
static_assert(RowsFollowTheirNames(), "kUnits holds one row per UnitId, in its order");

// A UnitId that names no row (cast from a number) is the caller's fault.
constexpr const Unit& UnitOf(UnitId id) {
  const auto row = static_cast<std::size_t>(id);
  if (row >= kUnits.size()) throw Error(ErrorNumber::Internal, "Internal error: no such unit");
  return kUnits[row];
}

// So many pixels per `unit` in pixels per metre, and back.
constexpr double PerMetre(double perUnit, UnitId unit) {
  return perUnit * UnitOf(unit).parts / UnitOf(unit).metres;
}
constexpr double PerUnit(double perMetre, UnitId unit) {
  return perMetre * UnitOf(unit).metres / UnitOf(unit).parts;
}

// The unit a command line names by its suffix, as typed (no letter case
// folding).
constexpr std::optional<UnitId> UnitBySuffix(std::string_view suffix) {
  for (const Unit& unit : kUnits)
    if (unit.suffix == suffix) return unit.id;
  return std::nullopt;
}

namespace detail {
constexpr std::size_t ListedUnits() {
  std::size_t count = 0;
  for (const Unit& unit : kUnits) count += !unit.listName.empty();
  return count;
}
}  // namespace detail

// The window's unit list; a position in it is what the window stores.
inline constexpr std::array<Unit, detail::ListedUnits()> kWindowUnits = [] {
  std::array<Unit, detail::ListedUnits()> list{};
  std::size_t next = 0;
  for (const Unit& unit : kUnits)
    if (!unit.listName.empty()) list[next++] = unit;
  return list;
}();

// The position of a unit in the window's list. A unit the list does not hold
// is the caller's fault: a constant that asks for one does not compile, and
// at run time it throws.
constexpr int WindowListIndex(UnitId id) {
  for (std::size_t i = 0; i < kWindowUnits.size(); ++i)
    if (kWindowUnits[i].id == id) return static_cast<int>(i);
  throw std::invalid_argument("the window does not list this unit");
}

}  // namespace quorrin
