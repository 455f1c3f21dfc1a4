// Runs a check in a child process that sees one folder mounted read-only,
// as on a read-only disk, while the test's own process and every other
// program see it as before. Linux only: a mount namespace of the child's
// own, inside a user namespace when the tests do not run as root.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin::testing {

// What `check` returned in the child (or "raised: " and what it raised), or
// nothing when this system lets the
// tests make no namespace (a container that forbids it, user namespaces
// turned off).
inline std::optional<std::string> OnReadOnlyMount(const std::string& folder,
                                                  const std::function<std::string()>& check) {
#ifdef __linux__
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    const int flags = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
    // Private first, so that the new mount does not spread to the parent's
    // namespace through shared mounts.
    const bool mounted =
        ::unshare(flags) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    std::string result;
    if (mounted) {
      try {
        result = '=';  // appended, not "=" + ..., which GCC 12 -O3 warns about (-Wrestrict)
        result += check();
      } catch (const std::exception& e) {
        result = std::string("=raised: ") + e.what();
      }
    }
    const bool sent =
        ::write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (result.empty() || result[0] != '=') return std::nullopt;
  return result.substr(1);
#else
  (void)folder, (void)check;
  return std::nullopt;
#endif
}

// Runs `check` in a child process with a mount namespace of its own (so
// that what it mounts is gone with it), the parent's mounts made private.
// What it returned, or nothing where no namespace can be made or `check`
// returned nothing.
inline std::optional<std::string> OnReadOnlyMountLike(
    const std::string& folder, const std::function<std::optional<std::string>()>& check) {
#ifdef __linux__
  (void)folder;
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    std::string result;
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      try {
        if (const std::optional<std::string> value = check()) {
          result = '=';
          result += *value;
        }
      } catch (const std::exception& e) {
        result = std::string("=raised: ") + e.what();
      }
    }
    const bool sent =
        ::write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  if (result.empty() || result[0] != '=') return std::nullopt;
  return result.substr(1);
#else
  (void)folder, (void)check;
  return std::nullopt;
#endif
}

}  // namespace quorrin::testing
