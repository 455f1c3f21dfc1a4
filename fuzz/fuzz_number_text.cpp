// Fuzzes the number texts of the boxes: what FormatNumber writes for a finite
// value passes IsNumeric, reads back with TextToFloat within the display's
// rounding, and shows the same text again, so a box's text committed as it
// stands changes nothing; for any other text, IsNumeric and TextToFloat agree.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dims/dimension_set.h"
#include "fuzz_support.h"

namespace {

using quorrin::DisplayPattern;
using quorrin::NumberSymbols;

// Separators as platforms give them: English, German, French (narrow no-break
// space), Swiss German (right single quotation mark), Swedish (no-break space
// and the minus sign U+2212).
const NumberSymbols kSymbols[] = {
    {",", ".", "-"},      {".", ",", "-"},           {"\u202F", ",", "-"},
    {"\u2019", ".", "-"}, {"\u00A0", ",", "\u2212"},
};

// TextToFloat's answer: a value, none (not a number) or Overflow; anything
// else breaks its promise.
struct Parsed {
  bool numeric;
  std::optional<float> value;
};

Parsed Parse(std::string_view text, const NumberSymbols& symbols) {
  try {
    const std::optional<float> value = quorrin::TextToFloat(text, symbols);
    return {value.has_value(), value};
  } catch (const quorrin::Error& e) {
    if (!e.Is(quorrin::ErrorNumber::Overflow)) quorrin::fuzz::Broken("TextToFloat raised other");
    return {true, std::nullopt};
  }
}

double Ulp(float value) {
  const float magnitude = std::fabs(value);
  return static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity())) -
         magnitude;
}

void CheckRoundTrip(float value, DisplayPattern pattern, const NumberSymbols& symbols) {
  using quorrin::fuzz::Broken;
  const std::string shown = quorrin::FormatNumber(value, pattern, symbols);
  if (!quorrin::IsNumeric(shown, symbols)) Broken("a formatted number is not numeric");
  const Parsed back = Parse(shown, symbols);
  if (!back.value) Broken("a formatted number does not read back");
  // The text rounds the float's shortest decimal form, within half an ulp of
  // the float, and reading it back rounds to within half an ulp of the value
  // read, which across a power of two is twice the first.
  const double allowed =
      0.5 * std::pow(10.0, -pattern.maxFractionDigits) + Ulp(value) + Ulp(*back.value);
  if (std::fabs(static_cast<double>(*back.value) - value) > allowed)
    Broken("a formatted number reads back as another value");
  if (quorrin::FormatNumber(*back.value, pattern, symbols) != shown)
    Broken("a number read back shows another text");
  if (*back.value == 0.0f && shown.rfind(symbols.minus, 0) == 0) Broken("a zero shows a minus");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // One byte chooses the separators and the fraction digits, four more the
  // float; the rest is a text as a user might type it.
  if (size < 5) return 0;
  const NumberSymbols& symbols = kSymbols[(data[0] & 0x0F) % std::size(kSymbols)];
  const DisplayPattern pattern{(data[0] >> 4) % 4};
  float value;
  std::memcpy(&value, data + 1, sizeof value);
  const std::string_view typed(reinterpret_cast<const char*>(data + 5), size - 5);

  if (std::isfinite(value)) {
    CheckRoundTrip(value, pattern, symbols);
  } else if (quorrin::IsNumeric(quorrin::FormatNumber(value, pattern, symbols), symbols)) {
    quorrin::fuzz::Broken("infinity or NaN shows as a number");
  }

  const Parsed parsed = Parse(typed, symbols);
  if (parsed.numeric != quorrin::IsNumeric(typed, symbols))
    quorrin::fuzz::Broken("IsNumeric and TextToFloat disagree");
  if (parsed.value && std::isfinite(*parsed.value)) CheckRoundTrip(*parsed.value, pattern, symbols);
  return 0;
}
