/*
 * Gives both hooks empty bodies, so calling them changes nothing.
 */
#include "common/file_seams.h"

namespace quorrin::seams {

void BeforeLengthCheck() {}
void BeforeWrite() {}

}  // namespace quorrin::seams
