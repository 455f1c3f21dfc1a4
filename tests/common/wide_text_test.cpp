// UTF-8 to and from the wide-character API's UTF-16, with what each side does
// to text the other cannot hold.
#include "common/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorrin {
namespace {

struct Both {
  const char* label;
  std::string utf8;
  std::wstring utf16;
};

TEST(WideText, EveryPlaneBothWays) {
  for (const Both& c : {
           Both{"empty", "", L""},
           Both{"ascii", "scan 01.bmp", L"scan 01.bmp"},
           Both{"two bytes",
                "Gr\xC3\xB6\xC3\x9F"
                "e",
                L"Gr\u00F6\u00DFe"},
           Both{"three bytes", "\xE2\x88\x9E \xE5\x9B\xBE", L"\u221E \u56FE"},
           // Outside the basic plane: a surrogate pair in UTF-16.
           Both{"four bytes", "\xF0\x9F\x93\x8F", std::wstring{wchar_t(0xD83D), wchar_t(0xDCCF)}},
           Both{"inner zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Wide(c.utf8), c.utf16);
    EXPECT_EQ(Utf8(c.utf16), c.utf8);
  }
}

TEST(WideText, WhatIsNoCharacterBecomesTheReplacementCharacter) {
  const std::wstring replacement(1, wchar_t(0xFFFD));
  EXPECT_EQ(Wide("a\xFF"), L"a" + replacement);
  EXPECT_EQ(Utf8(std::wstring{L'a', wchar_t(0xD800)}), "a\xEF\xBF\xBD");
}

TEST(WideText, StrictConversionRefusesInvalidText) {
  EXPECT_FALSE(WideFrom("a\xFF", CP_UTF8, MB_ERR_INVALID_CHARS));
  EXPECT_FALSE(WideFrom("\xC3", CP_UTF8, MB_ERR_INVALID_CHARS));  // cut inside a character
  EXPECT_EQ(WideFrom("\xC3\xA9", CP_UTF8, MB_ERR_INVALID_CHARS), std::wstring(L"\u00E9"));
  EXPECT_EQ(WideFrom("", CP_UTF8, MB_ERR_INVALID_CHARS), std::wstring());
}

}  // namespace
}  // namespace quorrin
