// Where Tab and Shift+Tab move the focus, for a toolkit that leaves the walk
// to the window: the next control of kTabOrder that takes the focus, round
// from the last to the first.
#pragma once

#include <functional>
#include <optional>

#include "window/layout.h"

namespace quorrin {

// The control after `focused` in kTabOrder (before it, `backwards`) for which
// `takesFocus` holds; from the first (the last) when the focus is on no
// control of the order; nothing when no control takes the focus.
std::optional<ControlId> NextTabStop(std::optional<ControlId> focused, bool backwards,
                                     const std::function<bool(ControlId)>& takesFocus);

}  // namespace quorrin
