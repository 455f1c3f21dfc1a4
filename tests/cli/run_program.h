// Runs the real quorrin-cli in a child process, with standard output and
// standard error in files (a pipe could fill and stall the child), standard
// input empty, and returns what it wrote and its exit status. Works on POSIX
// and on Windows (and Wine, where the tests run the Windows build).
// `Streams` puts a file of the test's on standard input or output instead
// (on POSIX, /dev/full as standard output is a full disk).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

struct Streams {
  std::filesystem::path in;   // empty: nothing to read
  std::filesystem::path out;  // empty: a file of its own, read into ProgramRun::out
  std::filesystem::path err;  // the same for ProgramRun::err
  std::vector<int> closed;    // POSIX: descriptors the child starts without
};

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
inline std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

inline std::wstring Wide(const std::string& utf8) {
  const std::u8string text(utf8.begin(), utf8.end());
  return std::filesystem::path(text).wstring();
}

// Runs `program` with a command line as cmd.exe passes it on: `arguments`
// as typed, quotes and wildcards included.
inline ProgramRun RunCommandLine(const std::string& program, const std::wstring& arguments,
                                 const std::filesystem::path& outputFolder,
                                 const Streams& streams = {}) {
  ProgramRun run;
  const auto outPath = streams.out.empty() ? outputFolder / "stdout.txt" : streams.out;
  const auto errPath = streams.err.empty() ? outputFolder / "stderr.txt" : streams.err;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const std::filesystem::path& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = open(streams.in.empty() ? std::filesystem::path(L"NUL") : streams.in, GENERIC_READ,
                   OPEN_EXISTING);
  std::wstring commandLine = Quote(Wide(program)) + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in, startup.hStdOutput = out, startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(out), CloseHandle(err), CloseHandle(in);
  if (!started) {
    ADD_FAILURE() << "could not start " << program << " (error " << GetLastError() << ")";
    return run;
  }
  // Bounded, so that a child that never ends fails its test instead of
  // holding the whole suite until CTest's own limit.
  constexpr DWORD kLongestRun = 300'000;
  if (WaitForSingleObject(process.hProcess, kLongestRun) == WAIT_TIMEOUT) {
    ADD_FAILURE() << program << " did not end within " << kLongestRun / 1000 << " s";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10'000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess), CloseHandle(process.hThread);
  run.status = static_cast<int>(code);
  // A stream of the test's is the test's to read (/dev/full never ends).
  run.out = streams.out.empty() ? FileText(outPath) : std::string();
  run.err = streams.err.empty() ? FileText(errPath) : std::string();
  return run;
}

inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& outputFolder,
                             bool /*asOtherUser*/ = false, const Streams& streams = {}) {
  std::wstring arguments;
  for (const std::string& arg : args)
    arguments += (arguments.empty() ? L"" : L" ") + Quote(Wide(arg));
  return RunCommandLine(program, arguments, outputFolder, streams);
}

#else

// `asOtherUser`: when the tests run as root, the child runs as nobody, for
// whom the test's files are read-only as they would be for anyone else.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& outputFolder, bool asOtherUser = false,
                             const Streams& streams = {}) {
  ProgramRun run;
  const std::string outPath =
      (streams.out.empty() ? outputFolder / "stdout.txt" : streams.out).string();
  const std::string errPath =
      (streams.err.empty() ? outputFolder / "stderr.txt" : streams.err).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(streams.in.empty() ? "/dev/null" : streams.in.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
    for (const int fd : {in, out, err})
      if (fd > 2) ::close(fd);
    for (const int fd : streams.closed) ::close(fd);
    if (asOtherUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << program;
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A stream of the test's is the test's to read (/dev/full never ends).
  run.out = streams.out.empty() ? FileText(outPath) : std::string();
  run.err = streams.err.empty() ? FileText(errPath) : std::string();
  return run;
}

#endif

}  // namespace quorrin::testing
