#include "dims/dimension_set.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/float32.h"

namespace quorrin {

bool SameBits(const DimensionSet& a, const DimensionSet& b) {
  // Bytes also tell 0 from -0, which == on floats would call equal.
  return std::memcmp(a.slots.data(), b.slots.data(), sizeof a.slots) == 0;
}

void DerivePhysicalSize(DimensionSet& dims, int axis) {
  // A resolution of 0 with pixels present leaves infinity in the size slot before DivisionByZero
  // is raised; ApplyAllowed relies on finding it there.
  StoreQuotient(dims[axis + PhysicalSize], dims[axis + Pixels], dims[axis + Resolution]);
}

void StoreHeaderValue(DimensionSet& dims, int slot, std::int32_t value) {
  // A float holds whole numbers exactly only up to 16777216; beyond that the nearest float is
  // stored, so 16777217 becomes 16777216.
  dims[slot] = static_cast<float>(value);
}

void Copy(const DimensionSet& from, DimensionSet& to) {
  std::memcpy(to.slots.data(), from.slots.data(), sizeof to.slots);  // bit for bit, NaNs too
}

float DisplayValue(const DimensionSet& dims, int slot, float unitFactor) {
  float shown = dims[slot];
  // A size in metres is divided by metres per unit, but a resolution is multiplied: 3937 pixels
  // per metre x 0.0254 is about 99.9998 per inch, which one decimal shows as 100.
  switch (QuantityOf(slot)) {
    case PhysicalSize: StoreQuotient(shown, dims[slot], unitFactor); break;
    case Resolution: StoreProduct(shown, dims[slot], unitFactor); break;
    default: break;
  }
  return shown;
}

void StoreEntryValue(DimensionSet& dims, int slot, float number, float unitFactor) {
  float& stored = dims[slot];
  // The inverse of DisplayValue: 100 typed per inch is stored as 100 / 0.0254, about 3937.008 per
  // metre.
  switch (QuantityOf(slot)) {
    case PhysicalSize: StoreProduct(stored, number, unitFactor); break;
    case Resolution: StoreQuotient(stored, number, unitFactor); break;
    default: stored = number; break;
  }
}

float EntryValue(int slot, float number, float unitFactor) {
  DimensionSet scratch;
  StoreEntryValue(scratch, slot, number, unitFactor);
  return scratch[slot];
}

bool ApplyAllowed(const DimensionSet& loaded, const DimensionSet& current) {
  // Every conversion runs, as each side of the test may raise on its own.
  bool sameWidthMetres = true;
  if (std::isfinite(loaded[PhysicalWidth])) {
    const std::int32_t currentMetres = RoundToInt32(current[PhysicalWidth]);
    sameWidthMetres = currentMetres == RoundToInt32(loaded[PhysicalWidth]);
  }
  bool samePixels = true;
  for (int slot : {WidthPixels, HeightPixels}) {
    const std::int32_t loadedPixels = RoundToInt32(loaded[slot]);
    samePixels = loadedPixels == RoundToInt32(current[slot]) && samePixels;
  }
  return sameWidthMetres && samePixels;
}

// ---- Number texts ---------------------------------------------------------

DisplayPattern PatternFor(int slot) {
  switch (QuantityOf(slot)) {
    case PhysicalSize: return {3};
    case Resolution: return {1};
    default: return {0};
  }
}

namespace {

constexpr const char* kInfinity = "\u221E";

// Adds one unit in the last place of a string of decimal digits; returns true
// when it carries out of the first digit.
bool IncrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  // Also reached for an empty string, so with no fraction digits kept the carry goes straight on
  // to the whole part.
  return true;
}

std::string Grouped(const std::string& digits, const std::string& separator) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes in wherever a multiple of three digits remains: 1234567 gets one before the
    // 2 and one before the 5.
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string FormatNumber(float value, DisplayPattern pattern, const NumberSymbols& symbols) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? symbols.minus + kInfinity : kInfinity;

  // The largest float has 39 integer digits and the smallest need fewer than 60 characters in
  // fixed notation, so the conversion cannot run out of room.
  char buffer[96];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  const bool negative = !text.empty() && text.front() == '-';
  // With the sign set aside, rounding up the digits moves away from zero for negative values too.
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  std::string whole(text.substr(0, point));
  std::string fraction(point == std::string_view::npos ? std::string_view{}
                                                       : text.substr(point + 1));

  const auto places = static_cast<std::size_t>(pattern.maxFractionDigits);
  if (fraction.size() > places) {
    const bool roundUp = fraction[places] >= '5';
    fraction.resize(places);
    // The carry runs from fraction to whole: 99.96 at one place turns "9" into "0", then "99" into
    // "00", and the inserted 1 makes 100.
    if (roundUp && IncrementDigits(fraction) && IncrementDigits(whole)) whole.insert(0, 1, '1');
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const std::size_t firstNonZero = whole.find_first_not_of('0');
  whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);

  std::string out;
  // Tested after rounding, so -0.04 at one place shows as 0.
  if (negative && !(whole == "0" && fraction.empty())) out = symbols.minus;
  out += Grouped(whole, symbols.group);
  if (!fraction.empty()) out += symbols.decimal + fraction;
  return out;
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  // An empty symbol must match nowhere; as a decimal separator it would otherwise end the integer
  // digits before the first one.
  return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// Characters people type for a space, for trimming and as stand-ins for a
// space-like group separator (French uses a narrow no-break space).
constexpr std::array<std::string_view, 5> kSpaces = {" ", "\t", "\u00A0", "\u202F", "\u2009"};
// Swiss German groups with a right single quotation mark; keyboards give '.
constexpr std::array<std::string_view, 2> kApostrophes = {"'", "\u2019"};

template <std::size_t N>
bool IsOneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  for (auto item : set)
    if (s == item) return true;
  return false;
}

// Length of a group separator at the start of text, or 0.
std::size_t GroupSeparatorAt(std::string_view text, const NumberSymbols& symbols) {
  if (StartsWith(text, symbols.group)) return symbols.group.size();
  const auto alternatives = [&](const auto& set) -> std::size_t {
    if (!IsOneOf(symbols.group, set)) return 0;
    for (auto item : set)
      if (StartsWith(text, item)) return item.size();
    return 0;
  };
  if (std::size_t n = alternatives(kSpaces)) return n;
  return alternatives(kApostrophes);
}

std::string_view Trimmed(std::string_view text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    for (auto space : kSpaces) {
      if (StartsWith(text, space)) text.remove_prefix(space.size()), changed = true;
      // The size test keeps the subtraction from wrapping below zero, which would make substr
      // throw.
      if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space)
        text.remove_suffix(space.size()), changed = true;
    }
  }
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The typed number as plain ASCII ("-1200.5"), or nothing when it is not one.
std::optional<std::string> Normalized(std::string_view text, const NumberSymbols& symbols) {
  text = Trimmed(text);
  std::string out;
  // The plus is dropped because from_chars does not accept one.
  if (StartsWith(text, "+")) {
    text.remove_prefix(1);
  } else if (StartsWith(text, symbols.minus)) {
    text.remove_prefix(symbols.minus.size()), out = "-";
  } else if (StartsWith(text, "-") || StartsWith(text, "\u2212")) {
    text.remove_prefix(text[0] == '-' ? 1 : std::strlen("\u2212")), out = "-";
  }

  std::size_t digits = 0;       // integer digits in all
  std::size_t groupDigits = 0;  // digits since the last group separator
  bool grouped = false;
  while (!text.empty() && !StartsWith(text, symbols.decimal)) {
    if (IsDigit(text.front())) {
      out += text.front();
      text.remove_prefix(1);
      ++digits, ++groupDigits;
      if (grouped && groupDigits > 3) return std::nullopt;
      continue;
    }
    const std::size_t separator = GroupSeparatorAt(text, symbols);
    // The first group may have one to three digits, later ones exactly three: "1,200" passes,
    // while ",200" and "1234,567" fail.
    if (separator == 0 || groupDigits == 0 || groupDigits > 3 || (grouped && groupDigits != 3))
      return std::nullopt;
    text.remove_prefix(separator);
    grouped = true, groupDigits = 0;
  }
  // Catches a short last group, as in "12,34", and a separator with nothing after it.
  if (grouped && groupDigits != 3) return std::nullopt;

  std::size_t fractionDigits = 0;
  if (StartsWith(text, symbols.decimal)) {
    text.remove_prefix(symbols.decimal.size());
    out += '.';
    for (; !text.empty() && IsDigit(text.front()); text.remove_prefix(1), ++fractionDigits)
      out += text.front();
  }
  // Leftover text, such as an exponent, is refused, and so is a lone sign or decimal separator;
  // "5." and ".5" both pass.
  if (!text.empty() || digits + fractionDigits == 0) return std::nullopt;
  return out;
}

}  // namespace

bool IsNumeric(std::string_view text, const NumberSymbols& symbols) {
  // Range is not tested, so a text accepted here can still make TextToFloat raise Overflow.
  return Normalized(text, symbols).has_value();
}

std::optional<float> TextToFloat(std::string_view text, const NumberSymbols& symbols) {
  const auto plain = Normalized(text, symbols);
  if (!plain) return std::nullopt;
  const char* first = plain->data();
  const char* last = first + plain->size();

  float value = 0.0f;
  const auto asFloat = std::from_chars(first, last, value, std::chars_format::fixed);
  if (asFloat.ec == std::errc{}) return value;

  // Out of range: too large raises, too small for a float is zero (or the
  // nearest subnormal, which double still tells apart).
  double wide = 0.0;
  const auto asDouble = std::from_chars(first, last, wide, std::chars_format::fixed);
  const bool negative = plain->front() == '-';
  if (asDouble.ec == std::errc{}) {
    if (std::fabs(wide) <= std::numeric_limits<float>::max()) return static_cast<float>(wide);
  } else {
    const std::string_view whole(*plain);
    // Even double could not hold the number. If its integer part is empty or all zeros it was too
    // small, not too large.
    const bool tiny =
        whole.substr(0, whole.find('.')).find_first_not_of("-0") == std::string_view::npos;
    if (tiny) return negative ? -0.0f : 0.0f;
  }
  throw Error(ErrorNumber::Overflow, "Overflow: the number is too large");
}

}  // namespace quorrin
