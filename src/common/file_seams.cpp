#include "common/file_seams.h"

namespace quorrin::seams {

void BeforeWriteInside() {}

}  // namespace quorrin::seams
