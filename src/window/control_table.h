// A face's controls by their ids: one handle for each row of kLayout, in
// its order, whatever a toolkit's handle is (a widget, a window handle).
#pragma once

#include <array>
#include <optional>

#include "window/layout.h"

namespace quorrin {

template <typename Handle>
class ControlTable {
 public:
  Handle& operator[](ControlId id) { return handles_[LayoutIndex(id)]; }
  const Handle& operator[](ControlId id) const { return handles_[LayoutIndex(id)]; }

  // The control `handle` is, if it is one of the table's; a null handle
  // (no focus, say) is none, even while a control is not made yet.
  std::optional<ControlId> IdOf(const Handle& handle) const {
    if (!handle) return std::nullopt;
    for (const Placement& place : kLayout)
      if ((*this)[place.id] == handle) return place.id;
    return std::nullopt;
  }

  auto begin() const { return handles_.begin(); }
  auto end() const { return handles_.end(); }

 private:
  std::array<Handle, kLayout.size()> handles_{};
};

}  // namespace quorrin
