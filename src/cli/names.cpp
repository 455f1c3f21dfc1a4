#include "cli/names.h"

#include <cctype>

namespace quorrin::cli {

namespace {

unsigned char Byte(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

}  // namespace

// `i` must lie inside the text, as the lead byte is read before any length check. C0 and C1 could
// only start overlong forms, and F5 upward would pass U+10FFFF, so they give 0, as does a sequence
// cut off by the end.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const unsigned char lead = Byte(text, i);
  const std::size_t n = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((Byte(text, i + k) & 0xC0) != 0x80) return 0;
  const unsigned char second = n > 1 ? Byte(text, i + 1) : 0;
  // The second byte settles what the lead leaves open: after E0 or F0 a low one is an overlong
  // form, after ED a high one is a surrogate, after F4 a high one passes U+10FFFF.
  if (n == 3 && ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0))) return 0;
  if (n == 4 && ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))) return 0;
  return n;
}

namespace {

// The code point of the valid UTF-8 sequence of n bytes at text[i].
char32_t CodePoint(std::string_view text, std::size_t i, std::size_t n) {
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = Byte(text, i) & kLeadBits[n];
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (Byte(text, i + k) & 0x3F);
  return c;
}

// Unicode's format characters (category Cf: the bidirectional overrides,
// embeddings and isolates, zero-width spaces and joiners, the byte order
// mark, invisible operators, tags) and the line and paragraph separators.
// None has a glyph of its own, and a bidirectional one reorders what
// follows it on the terminal's line.
bool IsInvisibleFormat(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {{0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
                                      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
                                      {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
                                      {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                                      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
                                      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
                                      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
  for (const Range& range : kRanges)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

// The bytes at text[i] that cannot be printed as they are: a C0 control or
// DEL, a C1 control (U+0080..U+009F, which terminals may act on), an
// invisible format character, or one byte that is not UTF-8. Returns how
// many bytes to escape, or 0.
std::size_t Unprintable(std::string_view text, std::size_t i) {
  const std::size_t n = Utf8Length(text, i);
  if (n == 0) return 1;
  const unsigned char lead = Byte(text, i);
  if (n == 1) return lead < 0x20 || lead == 0x7F ? 1 : 0;
  if (n == 2 && lead == 0xC2 && Byte(text, i + 1) < 0xA0) return 2;
  return IsInvisibleFormat(CodePoint(text, i, n)) ? n : 0;
}

// The bytes of one character at text[i]: a UTF-8 sequence, or one byte.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const std::size_t n = Utf8Length(text, i);
  return n == 0 ? 1 : n;
}

bool NeedsQuoting(std::string_view name) {
  if (name.substr(0, 2) == "$'") return true;
  for (std::size_t i = 0; i < name.size();) {
    // Printable ASCII, most of any name, is passed over without decoding:
    // every shown file's name is looked at here.
    const unsigned char c = Byte(name, i);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (Unprintable(name, i) != 0) return true;
    i += CharacterLength(name, i);
  }
  return false;
}

std::string ShellEscaped(std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "$'";
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t escaped = Unprintable(name, i);
    // Zero here also means valid UTF-8, because an invalid byte counts as 1. So n is at least 1
    // and the loop moves on.
    if (escaped == 0) {
      const std::size_t n = Utf8Length(name, i);
      if (name[i] == '\\' || name[i] == '\'') out += '\\';
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    // Works byte by byte: ESC (0x1B) becomes \x1b, and U+0085, stored as C2 85, becomes \xc2\x85.
    for (std::size_t k = 0; k < escaped; ++k, ++i) {
      const unsigned char c = Byte(name, i);
      if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\r')
        out += "\\r";
      else
        out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out + "'";
}

char Folded(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// `length` is that of the character at a[i]. Demanding the same length in b keeps a stray byte
// from matching part of a longer character.
bool SameCharacter(std::string_view a, std::size_t i, std::string_view b, std::size_t j,
                   std::size_t length) {
  if (j + length > b.size() || CharacterLength(b, j) != length) return false;
  for (std::size_t k = 0; k < length; ++k)
    if (Folded(a[i + k]) != Folded(b[j + k])) return false;
  return true;
}

}  // namespace

std::string ShownName(std::string_view name) {
  return NeedsQuoting(name) ? ShellEscaped(name) : std::string(name);
}

std::string QuotedArgument(std::string_view argument) {
  if (NeedsQuoting(argument)) return ShellEscaped(argument);
  std::string quoted(1, '\'');
  quoted.append(argument);
  quoted += '\'';
  return quoted;
}

bool HasWildcard(std::string_view name) {
  const std::size_t from = name.substr(0, 4) == "\\\\?\\" ? 4 : 0;
  return name.find_first_of("*?", from) != std::string_view::npos;
}

// starP is the place after the last *, starN the first name character not yet given to it. With
// *.bmp and a.b.bmp, ".b" matches at 1, "m" fails against ".", and the retries from 2 and then 3
// reach the final ".bmp".
bool GlobMatches(std::string_view pattern, std::string_view name) {
  // The classic matcher with one step back: on a mismatch the last * takes
  // one more character. Linear in practice, never exponential.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t length = CharacterLength(pattern, p);
      // Takes a whole character of the name, so a two-byte letter needs one ? and not two.
      if (pattern[p] == '?') {
        ++p;
        n += CharacterLength(name, n);
        continue;
      }
      if (SameCharacter(pattern, p, name, n, length)) {
        p += length;
        n += length;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = starN += CharacterLength(name, starN);
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up; what remains of the pattern may only have been stars, which match nothing
  // at all.
  return p == pattern.size();
}

}  // namespace quorrin::cli
