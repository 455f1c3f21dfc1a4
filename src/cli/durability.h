// Making a batch of resolution writes durable. Where one sync of a file
// system vouches for every write on it (File::HowDurable), each changed file
// is left in the page cache and its file system is synced once for many
// files; everywhere else (FUSE, network file systems, file systems the
// program does not know, Windows) each changed file is flushed by the worker
// that wrote it, before its line is printed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_access.h"

namespace quorrin::cli {

class Durability {
 public:
  // For a file just written: EachFile when the caller must flush it now.
  // For FileSystemSync the file's system is synced by SyncAll; the first
  // file written on each file system is taken over (left closed in
  // `file`), to sync through. Safe to call from several threads.
  DurableBy Prepare(File& file);

  // Syncs the file systems on these devices (each one Prepare has taken a
  // handle for): a file system with one change in the whole run gets that
  // file's own flush, which waits for less than a sync of everything on it.
  // Returns the devices whose sync failed, with the reason.
  std::vector<std::pair<std::uint64_t, Error>> Sync(const std::set<std::uint64_t>& devices);

  // Closes the handles kept for syncing.
  void Close();

 private:
  struct FileSystem {
    DurableBy how = DurableBy::EachFile;
    File handle;  // open only for FileSystemSync
    std::size_t changes = 0;
  };
  std::mutex mutex_;
  std::map<std::uint64_t, FileSystem> byDevice_;
};

// Reopens `path` and flushes it: a failed write back of the file shows to
// a new descriptor too, once. Nothing when it succeeds.
std::optional<Error> FlushByName(const std::string& path);

}  // namespace quorrin::cli
