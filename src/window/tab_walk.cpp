#include "window/tab_walk.h"

#include <algorithm>

namespace quorrin {

std::optional<ControlId> NextTabStop(std::optional<ControlId> focused, bool backwards,
                                     const std::function<bool(ControlId)>& takesFocus) {
  const int count = static_cast<int>(kTabOrder.size());
  const auto found =
      focused ? std::find(kTabOrder.begin(), kTabOrder.end(), *focused) : kTabOrder.end();
  const int at = found == kTabOrder.end() ? -1 : static_cast<int>(found - kTabOrder.begin());
  for (int step = 1; step <= count; ++step) {
    int next = at < 0 ? (backwards ? count - step : step - 1) : at + (backwards ? -step : step);
    next = (next % count + count) % count;
    const ControlId id = kTabOrder[static_cast<std::size_t>(next)];
    if (takesFocus(id)) return id;
  }
  return std::nullopt;
}

}  // namespace quorrin
