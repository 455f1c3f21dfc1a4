#include "common/file_seams.h"

namespace quorrin::seams {

void BeforeLengthCheck() {}
void BeforeWrite() {}
void WhileListing() {}
void AfterJournal() {}

}  // namespace quorrin::seams
