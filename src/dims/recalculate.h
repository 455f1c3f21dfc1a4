// Brings a dimension record back into line after one slot was edited:
// pixels = physical size x resolution on the edited axis, holding the locked
// quantity fixed, and with square pixels giving the other axis the same
// resolution.
#pragma once

#include "dims/dimension_set.h"

namespace quorrin {

// The lock options by index; a locked quantity is never recalculated.
enum Lock : int { LockPixelDimensions = 0, LockPhysicalSize = 1, LockResolution = 2 };

// A check box's value; only Checked counts as on, a greyed box does not.
enum class CheckValue : int { Unchecked = 0, Checked = 1, Grayed = 2 };

// Recalculates `dims` in place for an edit of `editedSlot`. `recursion` is
// true only for the call that brings the other axis into line. Each result is
// stored before it is tested; an arithmetic error stops the recalculation at
// once, leaving every slot written so far as written.
void Recalculate(DimensionSet& dims, int editedSlot, bool recursion, Lock lock,
                 CheckValue squarePixels);

}  // namespace quorrin
