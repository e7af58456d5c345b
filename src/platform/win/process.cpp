// Windows process layer of the adb runner.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/path_rules.hpp"
#include "platform/win/text.hpp"

namespace zemvora::platform {

std::vector<StagedFile> stagedAdbFiles() {
  // adb.exe loads AdbWinApi.dll from its own directory, which loads
  // AdbWinUsbApi.dll; fastboot.exe stays in the store.
  return {{"adb.exe", false}, {"AdbWinApi.dll", false}, {"AdbWinUsbApi.dll", false}};
}

namespace {

// Closes a handle when it goes out of scope.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Handles are made inheritable only while this lock is held, and only for the
// one CreateProcessW call that hands them on; the child's ends are closed
// before it is released. Together with the explicit handle list, a run never
// passes its pipes, or any other handle of the process (the listening socket,
// say), to another run's child.
std::mutex& inheritLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> environmentValue(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), needed);
  if (n >= needed) return std::nullopt;  // changed meanwhile
  value.resize(n);
  return narrow(value);
}

// The first of `base` + each PATHEXT extension that names an existing file
// that is not a directory.
std::optional<std::wstring> findExecutable(const std::string& base) {
  for (const std::string& ext : winpath::executableExtensions(environmentValue(L"PATHEXT"))) {
    const std::wstring candidate = widen(base + ext);
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Reads a pipe to its end; keeps the bytes only when `into` is given. False
// when reading failed before the writer closed its end.
bool readToEnd(HANDLE pipe, std::string* into) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (into != nullptr) into->append(buffer, n);
  }
}

std::string failure(const std::string& what, DWORD code) {
  return what + ": " + errorText(code);
}

}  // namespace

Result<std::string> runAdbIn(const std::string& dir, const std::vector<std::string>& args) {
  Result<std::string> result;
  const std::string path = joinPath(dir, "adb");
  std::optional<std::wstring> program;
  if (!dir.empty()) program = findExecutable(path);
  if (!program) {
    result.err = "exec: \"" + path + "\": file does not exist";
    return result;
  }

  // The first word is the path as given, without the extension found.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::wstring commandLine = widen(windowsCommandLine(words));

  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  OwnedHandle outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(outRead.out(), outWrite.out(), &notInherited, 0) ||
      !CreatePipe(errRead.out(), errWrite.out(), &notInherited, 0)) {
    result.err = failure("pipe", GetLastError());
    return result;
  }
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &notInherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) {
    result.err = failure("open NUL", GetLastError());
    return result;
  }

  HANDLE childHandles[] = {nul.get(), outWrite.get(), errWrite.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<std::uint8_t> listBuffer(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    result.err = failure("process attributes", GetLastError());
    return result;
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, childHandles,
                                 sizeof childHandles, nullptr, nullptr)) {
    result.err = failure("process attributes", GetLastError());
    DeleteProcThreadAttributeList(attributes);
    return result;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // adb is a console program: its console window is not shown.
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION child{};
  BOOL started = FALSE;
  DWORD startError = 0;
  {
    std::lock_guard<std::mutex> lock(inheritLock());
    for (HANDLE h : childHandles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Working directory and environment are the process's own.
    started = CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                             nullptr, &startup.StartupInfo, &child);
    startError = GetLastError();
    // Only the child holds its ends now; the pipes end when it does.
    nul.reset();
    outWrite.reset();
    errWrite.reset();
  }
  DeleteProcThreadAttributeList(attributes);
  if (!started) {
    result.err = failure("fork/exec " + narrow(*program), startError);
    return result;
  }
  CloseHandle(child.hThread);
  OwnedHandle process(child.hProcess);

  // Both pipes are read at the same time, so that a child filling one of
  // them never waits for the other to be read.
  bool outOk = true;
  bool errOk = true;
  try {
    std::thread errReader([&errRead, &errOk] { errOk = readToEnd(errRead.get(), nullptr); });
    outOk = readToEnd(outRead.get(), &result.value);
    errReader.join();
  } catch (const std::system_error& e) {
    // No second thread: the child cannot be read safely, so it is ended.
    TerminateProcess(process.get(), 1);
    readToEnd(outRead.get(), &result.value);
    readToEnd(errRead.get(), nullptr);
    result.err = std::string("read |0: ") + e.what();
  }

  WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) {
    if (!result.err) result.err = failure("wait", GetLastError());
    return result;
  }
  if (!result.err && exitCode != 0) result.err = "exit status " + std::to_string(exitCode);
  if (!result.err && !(outOk && errOk)) result.err = "read |0: output could not be read";
  return result;
}

}  // namespace zemvora::platform
