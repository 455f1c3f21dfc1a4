/*
 * Chooses one division or product from the lock and the edited quantity; with square pixels it
 * then copies the resolution across and runs once more for the other axis.
 */
#include "dims/recalculate.h"

#include "common/float32.h"

namespace quorrin {

void Recalculate(DimensionSet& dims, int editedSlot, bool recursion, Lock lock,
                 CheckValue squarePixels) {
  const int axis = AxisOf(editedSlot);
  const int quantity = QuantityOf(editedSlot);
  const bool propagate = squarePixels == CheckValue::Checked && !recursion;
  const int pixels = axis + Pixels, size = axis + PhysicalSize, resolution = axis + Resolution;

  // Each pair gets its own label: LockPhysicalSize (1) with Resolution (2) gives 10, which
  // recomputes the pixels.
  switch (lock * 8 + quantity) {
    case 1: StoreQuotient(dims[resolution], dims[pixels], dims[editedSlot]); break;
    case 2: StoreQuotient(dims[size], dims[pixels], dims[editedSlot]); break;
    case 8: StoreQuotient(dims[resolution], dims[editedSlot], dims[size]); break;
    case 10: StoreProduct(dims[pixels], dims[editedSlot], dims[size]); break;
    // The resolution has not changed here, so the other axis needs no update.
    case 16: StoreQuotient(dims[size], dims[editedSlot], dims[resolution]); return;
    case 17: StoreProduct(dims[pixels], dims[resolution], dims[editedSlot]); return;
    default: return;  // the locked quantity itself, or a slot with no quantity
  }

  if (!propagate) return;
  const int otherResolution = resolution ^ VerticalAxis;
  dims[otherResolution] = dims[resolution];
  // Passing true keeps the second call from propagating back.
  Recalculate(dims, otherResolution, true, lock, squarePixels);
}

}  // namespace quorrin
