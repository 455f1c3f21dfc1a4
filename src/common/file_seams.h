// Moments inside the file layer where a test may step in, to make a race with
// another program happen exactly there. The program's own definitions (in
// file_seams.cpp, an object of its own) do nothing; a test program that
// defines these functions itself is linked with its definitions instead.
#pragma once

namespace quorrin::seams {

// In File::WriteInside: before its last look at the file's length (after
// the header was read and checked), and between that look and the write.
void BeforeLengthCheck();
void BeforeWrite();

}  // namespace quorrin::seams
