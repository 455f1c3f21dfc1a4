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

// Runs `body` in a child process with a mount namespace of its own (inside a
// user namespace when the tests do not run as root, unless `rootOnly`), the
// parent's mounts made private first, so that nothing it mounts spreads to
// the parent's namespace and all of it is gone with the child. What `body`
// returned (or "raised: " and what it raised), or nothing when `body`
// returned nothing or this system lets the tests make no namespace (a
// container that forbids it, user namespaces turned off).
inline std::optional<std::string> InMountNamespaceOfItsOwn(
    bool rootOnly, const std::function<std::optional<std::string>()>& body) {
#ifdef __linux__
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    const bool root = ::geteuid() == 0;
    const int flags = CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER);
    std::string result;
    if ((root || !rootOnly) && ::unshare(flags) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      try {
        if (const std::optional<std::string> value = body()) {
          result = '=';  // appended, not "=" + ..., which GCC 12 -O3 warns about (-Wrestrict)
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
  (void)rootOnly, (void)body;
  return std::nullopt;
#endif
}

// What `check` returned in a child that sees `folder` bind-mounted
// read-only, or nothing where the mount cannot be made.
inline std::optional<std::string> OnReadOnlyMount(const std::string& folder,
                                                  const std::function<std::string()>& check) {
  return InMountNamespaceOfItsOwn(false, [&]() -> std::optional<std::string> {
#ifdef __linux__
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::nullopt;
#else
    (void)folder;
#endif
    return check();
  });
}

// Runs `check` as root in a mount namespace of its own, so that what it
// mounts (a disk image, say) is gone with it. What it returned, or nothing
// where no namespace can be made or `check` returned nothing.
inline std::optional<std::string> OnReadOnlyMountLike(
    const std::string& folder, const std::function<std::optional<std::string>()>& check) {
  (void)folder;
  return InMountNamespaceOfItsOwn(true, check);
}

}  // namespace quorrin::testing
