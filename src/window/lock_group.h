// The three lock options' group of their own inside the Dimensions frame:
// what a screen reader names their group, and where it lies. It has no frame
// and no caption on screen, and it moves nothing: each face puts it around
// the options' own places of kLayout (in its pixels, so that they stay
// exactly where the table puts them).
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "window/layout.h"

namespace quorrin {

inline constexpr std::string_view kLockGroupName = "FraLock";
inline constexpr std::string_view kLockGroupCaption = "Lock";
inline constexpr std::array<ControlId, 3> kLockOptions = {ControlId::OptLock0, ControlId::OptLock1,
                                                          ControlId::OptLock2};

constexpr bool InLockGroup(ControlId id) {
  return std::find(kLockOptions.begin(), kLockOptions.end(), id) != kLockOptions.end();
}

// The smallest rectangle around the options, in the twips of their frame.
constexpr TwipsRect LockGroupRect() {
  const TwipsRect first = PlacementOf(kLockOptions[0]).rect;
  int left = first.left, top = first.top, right = first.left + first.width,
      bottom = first.top + first.height;
  for (ControlId id : kLockOptions) {
    const TwipsRect r = PlacementOf(id).rect;
    left = std::min(left, r.left), top = std::min(top, r.top);
    right = std::max(right, r.left + r.width), bottom = std::max(bottom, r.top + r.height);
  }
  return {left, top, right - left, bottom - top};
}

}  // namespace quorrin
