// The window's access keys (Alt+letter): one letter of each button's, check
// box's, option's and label's caption; a label's key moves the focus to the
// box it names. The captions themselves stay as the layout table has them; a
// face that marks keys with '&' (Qt, Win32) takes CaptionWithAccessKey.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "window/layout.h"

namespace quorrin {

struct AccessKey {
  ControlId id;
  char letter;  // as it appears in the caption; a capital is preferred to a small letter
};

inline constexpr std::array<AccessKey, 16> kAccessKeys = {{
    {ControlId::LblFilePath, 'F'},  // Full Path and Filename
    {ControlId::CmdFileBrowse, 'B'},
    {ControlId::LblDim0, 'W'},    // Width in Pixels
    {ControlId::LblDim4, 'H'},    // Height in Pixels
    {ControlId::LblDim1, 'P'},    // Physical Width
    {ControlId::LblDim5, 'e'},    // Physical Height
    {ControlId::LblDim2, 'z'},    // Horizontal Resolution
    {ControlId::LblDim6, 'V'},    // Vertical Resolution
    {ControlId::ChxSquare, 'q'},  // Maintain Square Pixels
    {ControlId::LblUnits, 'U'},
    {ControlId::OptLock0, 'D'},  // Lock Pixel Dimensions
    {ControlId::OptLock1, 'S'},  // Lock Physical Size
    {ControlId::OptLock2, 't'},  // Lock Resolution
    {ControlId::CmdRestore, 'R'},
    {ControlId::CmdApply, 'A'},
    {ControlId::Check1, 'I'},  // Lock Image Aspect Ratio
}};

// An ASCII capital as its small letter; access keys match in either case.
constexpr char SmallLetter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The control's access key, or 0 for none.
constexpr char AccessKeyOf(ControlId id) {
  for (const AccessKey& key : kAccessKeys)
    if (key.id == id) return key.letter;
  return 0;
}

// What the control's access key acts on: a label's key focuses the control
// the label names, the one after it in kLayout; any other control's key acts
// on the control itself.
constexpr ControlId AccessKeyTarget(ControlId id) {
  const std::size_t row = LayoutIndex(id);
  if (kLayout[row].kind == ControlKind::Label && row + 1 < kLayout.size())
    return kLayout[row + 1].id;
  return id;
}

// The control whose access key is `letter`, in either letter case.
constexpr std::optional<ControlId> ControlOfAccessKey(char letter) {
  for (const AccessKey& key : kAccessKeys)
    if (SmallLetter(key.letter) == SmallLetter(letter)) return key.id;
  return std::nullopt;
}

// Where the key's letter stands in the caption: its first occurrence in that
// letter case, else in either case; npos when it does not occur.
constexpr std::size_t AccessKeyPosition(std::string_view caption, char letter) {
  if (letter == 0) return std::string_view::npos;
  const std::size_t exact = caption.find(letter);
  if (exact != std::string_view::npos) return exact;
  for (std::size_t i = 0; i < caption.size(); ++i)
    if (SmallLetter(caption[i]) == SmallLetter(letter)) return i;
  return std::string_view::npos;
}

// The caption with '&' before its access key's letter, and any '&' of the
// caption itself doubled, as Qt and Win32 controls take it.
inline std::string CaptionWithAccessKey(ControlId id) {
  const std::string_view caption = PlacementOf(id).caption;
  const std::size_t key = AccessKeyPosition(caption, AccessKeyOf(id));
  std::string marked;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (i == key) marked += '&';
    marked += caption[i];
    if (caption[i] == '&') marked += '&';
  }
  return marked;
}

}  // namespace quorrin
