/*
 * Tracks written files by device and makes them durable, either by leaving each flush to the
 * caller or by one sync per file system. Prepare is called after each write, Sync once the writes
 * it must cover are done, and Close last. The mutex guards the map but is not held during the slow
 * syncs.
 */
#include "cli/durability.h"

#include <string>
#include <utility>

namespace quorrin::cli {

DurableBy Durability::Prepare(File& file) {
  const std::uint64_t device = file.Identity().device;
  std::lock_guard lock(mutex_);
  auto found = byDevice_.find(device);
  if (found == byDevice_.end()) {
    FileSystem fileSystem;
    fileSystem.how = file.HowDurable();
    // Leaves the caller's `file` without its handle, so the caller must act on the returned value
    // before using it again.
    if (fileSystem.how == DurableBy::FileSystemSync) fileSystem.handle = std::move(file);
    found = byDevice_.emplace(device, std::move(fileSystem)).first;
  }
  ++found->second.changes;
  return found->second.how;
}

std::vector<std::pair<std::uint64_t, Error>> Durability::Sync(
    const std::set<std::uint64_t>& devices) {
  struct Due {
    std::uint64_t device;
    File* handle;
    bool onlyChange;  // the kept handle's file is the one change there
  };
  std::vector<Due> due;
  {
    // Held only while collecting. The pointers stay valid afterwards because inserting into a
    // std::map does not move its elements.
    std::lock_guard lock(mutex_);
    for (const std::uint64_t device : devices)
      if (auto found = byDevice_.find(device); found != byDevice_.end())
        due.push_back({device, &found->second.handle, found->second.changes == 1});
  }
  std::vector<std::pair<std::uint64_t, Error>> failures;
  for (const auto& [device, handle, onlyChange] : due) {
    try {
      if (onlyChange)
        handle->Flush();
      else
        handle->SyncFileSystem();
    } catch (const Error& error) {
      // Recorded rather than raised, so the remaining devices are still synced.
      failures.emplace_back(device, error);
    }
  }
  return failures;
}

void Durability::Close() {
  std::lock_guard lock(mutex_);
  for (auto& [device, fileSystem] : byDevice_) {
    try {
      fileSystem.handle.Close();
    } catch (const Error&) {
      // Only synced through, never written: nothing is lost.
    }
  }
}

std::optional<Error> FlushByName(const std::string& path) {
  try {
    File file = File::Open(path, File::Mode::Read);
    file.Flush();
    file.Close();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace quorrin::cli
