// The file layer's seams (common/file_seams.h) for test programs that
// compile tests/support/test_seams.cpp in: a test makes another program's
// move happen at one exact moment of a write. Standard library only.
#pragma once

#include <functional>

namespace quorrin::testing {

enum class Seam { BeforeLengthCheck, BeforeWrite, WhileListing, AfterJournal };

// `action` runs once, the next time the write passes `seam`.
void OnSeam(Seam seam, std::function<void()> action);
void ClearSeams();

}  // namespace quorrin::testing
