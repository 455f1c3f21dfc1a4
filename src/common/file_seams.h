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

// In quorrin-cli's walk: before each entry of a folder is looked at.
void WhileListing();

// In quorrin-cli's batch with a journal: after a file's intent is on the
// disk, before the file is written.
void AfterJournal();

}  // namespace quorrin::seams
