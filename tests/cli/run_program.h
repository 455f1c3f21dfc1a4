// Runs the real quorrin-cli in a child process, with standard output and
// standard error in files (a pipe could fill and stall the child), standard
// input empty, and returns what it wrote and its exit status. Works on POSIX
// and on Windows (and Wine, where the tests run the Windows build).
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

inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& outputFolder,
                             bool /*asOtherUser*/ = false) {
  ProgramRun run;
  const auto outPath = outputFolder / "stdout.txt", errPath = outputFolder / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const std::filesystem::path& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  std::wstring commandLine = Quote(Wide(program));
  for (const std::string& arg : args) commandLine += L" " + Quote(Wide(arg));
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
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess), CloseHandle(process.hThread);
  run.status = static_cast<int>(code);
  run.out = FileText(outPath), run.err = FileText(errPath);
  return run;
}

#else

// `asOtherUser`: when the tests run as root, the child runs as nobody, for
// whom the test's files are read-only as they would be for anyone else.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& outputFolder, bool asOtherUser = false) {
  ProgramRun run;
  const std::string outPath = (outputFolder / "stdout.txt").string();
  const std::string errPath = (outputFolder / "stderr.txt").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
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
  run.out = FileText(outPath), run.err = FileText(errPath);
  return run;
}

#endif

}  // namespace quorrin::testing
