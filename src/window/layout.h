// The window's fixed layout, in twips, by control name. Frames hold the
// controls listed after them; positions are relative to the container.
#pragma once

#include <array>
#include <string_view>

#include "window/twips.h"

namespace quorrin {

struct Placement {
  std::string_view name;       // the control's object name
  std::string_view container;  // "" for the window's client area
  TwipsRect rect;
};

inline constexpr TwipsRect kClientAreaAtStart = {0, 0, 9615, 4215};

inline constexpr std::array<Placement, 27> kLayout = {{
    {"FrameFile", "", {120, 120, 5295, 855}},
    {"LblFilePath", "FrameFile", {120, 225, 3735, 255}},
    {"TextFilePath", "FrameFile", {120, 450, 3735, 285}},
    {"CmdFileBrowse", "FrameFile", {3960, 240, 1215, 495}},
    {"FrameSize", "", {120, 1080, 5295, 3015}},
    {"LblDim0", "FrameSize", {120, 225, 1815, 255}},
    {"TextDim0", "FrameSize", {120, 450, 1815, 285}},
    {"LblDim4", "FrameSize", {2040, 225, 1815, 255}},
    {"TextDim4", "FrameSize", {2040, 450, 1815, 285}},
    {"LblDim1", "FrameSize", {120, 825, 1815, 255}},
    {"TextDim1", "FrameSize", {120, 1050, 1815, 285}},
    {"LblDim5", "FrameSize", {2040, 825, 1815, 255}},
    {"TextDim5", "FrameSize", {2040, 1050, 1815, 285}},
    {"LblDim2", "FrameSize", {120, 1425, 1815, 255}},
    {"TextDim2", "FrameSize", {120, 1650, 1815, 285}},
    {"LblDim6", "FrameSize", {2040, 1425, 1815, 255}},
    {"TextDim6", "FrameSize", {2040, 1650, 1815, 285}},
    {"ChxSquare", "FrameSize", {120, 2040, 2415, 255}},
    {"LblUnits", "FrameSize", {120, 2355, 2415, 255}},
    {"ComboUnits", "FrameSize", {120, 2580, 2415, 315}},
    {"OptLock0", "FrameSize", {3960, 195, 1215, 570}},
    {"OptLock1", "FrameSize", {3960, 795, 1215, 570}},
    {"OptLock2", "FrameSize", {3960, 1395, 1215, 570}},
    {"CmdRestore", "FrameSize", {2640, 2400, 1215, 495}},
    {"CmdApply", "FrameSize", {3960, 2400, 1215, 495}},
    {"Check1", "FrameSize", {2640, 2040, 2535, 255}},
    {"ImgPreview", "", {5520, 120, 3975, 3975}},
}};

// Keyboard order of the controls that can take focus.
inline constexpr std::array<std::string_view, 16> kTabOrder = {
    "TextFilePath", "CmdFileBrowse", "TextDim0", "TextDim4", "TextDim1", "TextDim5",
    "TextDim2",     "TextDim6",      "ChxSquare", "ComboUnits", "OptLock0", "OptLock1",
    "OptLock2",     "CmdRestore",    "CmdApply",  "Check1"};

}  // namespace quorrin
