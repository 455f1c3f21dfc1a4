// The test file system of tests/fuse/failing_fuse.cpp mounted on a folder for
// the length of a test: one file, picture.bmp, whose flush fails. Linux
// only, and only where /dev/fuse is there and this account may mount.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#ifdef __linux__
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin::testing {

class FailingFuseMount {
 public:
  // `server` is the quorrin_failing_fuse program; the file starts as a copy
  // of `source`.
  FailingFuseMount(const std::string& server, const std::string& source, const std::string& folder)
      : folder_(folder) {
#ifdef __linux__
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is not there or this account may not use it";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(server.c_str(), server.c_str(), source.c_str(), folder.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (!std::filesystem::exists(File(), ec)) {
      int status = 0;
      if (pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "the FUSE file system could not be mounted here";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        why_ = "the FUSE file system did not come up within 10 seconds";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mounted_ = true;
#else
    (void)server, (void)source;
    why_ = "FUSE is Linux only here";
#endif
  }

  ~FailingFuseMount() {
#ifdef __linux__
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
#endif
  }
  FailingFuseMount(const FailingFuseMount&) = delete;
  FailingFuseMount& operator=(const FailingFuseMount&) = delete;

  bool Mounted() const {
    return mounted_;
  }
  // Why it is not mounted, for the test's skip message.
  const std::string& Why() const {
    return why_;
  }
  std::string File() const {
    return folder_ + "/picture.bmp";
  }

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
  int pid_ = -1;
};

}  // namespace quorrin::testing
