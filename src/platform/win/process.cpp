// Windows process layer of the adb runner.
//
// Each client runs in a job object of its own, so that a run that takes too
// long is ended as a whole, and so that closing the job (also when the
// installer itself ends) ends the client. The job lets every process the
// client starts leave it silently: adb starts its server detached, and the
// server must outlive the client to serve the next runs.
//
// The pipes are named pipes whose ends of ours are read with overlapped I/O,
// so that one thread waits for output, for the client's end and for the time
// limit at once, and can stop reading at any moment.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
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

std::string failure(const std::string& what, DWORD code) {
  return what + ": " + errorText(code);
}

// Our end of one of the child's output pipes, read with overlapped I/O.
struct OutputPipe {
  OwnedHandle read;
  OwnedHandle event;  // signalled when a read has completed
  OVERLAPPED overlapped{};
  bool pending = false;  // a read is under way
  bool open = false;     // the writing ends have not all been closed
  bool failed = false;   // reading failed before they were
  char buffer[65536];

  // Makes the pipe; `writeEnd` receives the end for the child (not
  // inheritable yet).
  bool make(OwnedHandle& writeEnd, DWORD& error) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\zemvora-adb-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        sizeof buffer, 0, &notInherited));
    if (!read) {
      error = GetLastError();
      return false;
    }
    writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &notInherited, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writeEnd) {
      error = GetLastError();
      return false;
    }
    if (!ConnectNamedPipe(read.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      error = GetLastError();
      return false;
    }
    event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
      error = GetLastError();
      return false;
    }
    open = true;
    return true;
  }

  // Starts the next read, unless one is under way or the pipe is closed.
  void startRead() {
    if (!open || pending) return;
    ResetEvent(event.get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    // A read that completes at once signals the event too, and is collected
    // like any other.
    if (ReadFile(read.get(), buffer, sizeof buffer, nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return;
    }
    closedWith(GetLastError());
  }

  // Takes the bytes of the read that completed; keeps them in `into` up to
  // `max` bytes when `into` is given.
  void collect(std::string* into, std::size_t max) {
    pending = false;
    DWORD n = 0;
    if (!GetOverlappedResult(read.get(), &overlapped, &n, FALSE)) {
      closedWith(GetLastError());
      return;
    }
    if (into != nullptr && into->size() < max) {
      into->append(buffer, std::min<std::size_t>(n, max - into->size()));
    }
  }

  // Stops a read under way; the buffer is free once this returns.
  void cancel() {
    if (!pending) return;
    CancelIoEx(read.get(), &overlapped);
    DWORD n = 0;
    GetOverlappedResult(read.get(), &overlapped, &n, TRUE);
    pending = false;
  }

 private:
  void closedWith(DWORD error) {
    open = false;
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) failed = true;
  }
};

}  // namespace

struct AdbRun::Impl {
  std::optional<std::string> startError;
  OwnedHandle process;
  OwnedHandle job;  // empty when the client could not be put in a job
  OutputPipe out, err;

  void start(const std::string& dir, const std::vector<std::string>& args);

  // Reads both pipes and watches for the end, until both pipes are closed
  // and the client has ended, or until `deadline`. False when time ran out.
  bool pump(std::chrono::steady_clock::time_point deadline, const RunLimits& limits,
            std::string& kept, std::string* errorOutput) {
    out.startRead();
    err.startRead();
    bool ended = false;
    for (;;) {
      if (!out.open && !err.open && ended) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      HANDLE waits[3];
      OutputPipe* pipes[3] = {};
      DWORD count = 0;
      for (OutputPipe* p : {&out, &err}) {
        if (p->pending) {
          pipes[count] = p;
          waits[count++] = p->event.get();
        }
      }
      if (!ended) waits[count++] = process.get();
      const DWORD timeout = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
      const DWORD r = WaitForMultipleObjects(count, waits, FALSE, timeout);
      if (r == WAIT_TIMEOUT) return false;
      if (r >= WAIT_OBJECT_0 + count) {
        // The wait itself failed: nothing more can be read.
        out.failed = true;
        return false;
      }
      OutputPipe* p = pipes[r - WAIT_OBJECT_0];
      if (p == nullptr) {
        ended = true;
        continue;
      }
      if (p == &out) {
        p->collect(&kept, limits.maxOutput);
      } else {
        p->collect(errorOutput, limits.maxErrorOutput);
      }
      p->startRead();
    }
  }
};

void AdbRun::Impl::start(const std::string& dir, const std::vector<std::string>& args) {
  const std::string path = joinPath(dir, "adb");
  std::optional<std::wstring> program;
  if (!dir.empty()) program = findExecutable(path);
  if (!program) {
    startError = "exec: \"" + path + "\": file does not exist";
    return;
  }

  // The first word is the path as given, without the extension found.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::wstring commandLine = widen(windowsCommandLine(words));

  OwnedHandle outWrite, errWrite;
  DWORD pipeError = 0;
  if (!out.make(outWrite, pipeError) || !err.make(errWrite, pipeError)) {
    startError = failure("pipe", pipeError);
    return;
  }
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &notInherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) {
    startError = failure("open NUL", GetLastError());
    return;
  }

  HANDLE childHandles[] = {nul.get(), outWrite.get(), errWrite.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<std::uint8_t> listBuffer(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    startError = failure("process attributes", GetLastError());
    return;
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, childHandles,
                                 sizeof childHandles, nullptr, nullptr)) {
    startError = failure("process attributes", GetLastError());
    DeleteProcThreadAttributeList(attributes);
    return;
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
  DWORD startFailure = 0;
  {
    std::lock_guard<std::mutex> lock(inheritLock());
    for (HANDLE h : childHandles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Working directory and environment are the process's own. The client
    // starts suspended, so that it is in its job before it can start
    // anything.
    started =
        CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                       nullptr, nullptr, &startup.StartupInfo, &child);
    startFailure = GetLastError();
    // Only the child holds its ends now; the pipes end when it does.
    nul.reset();
    outWrite.reset();
    errWrite.reset();
  }
  DeleteProcThreadAttributeList(attributes);
  if (!started) {
    startError = failure("fork/exec " + narrow(*program), startFailure);
    return;
  }
  process.reset(child.hProcess);
  OwnedHandle thread(child.hThread);

  // The job ends with its last handle, so the client cannot outlive us. Where
  // a job cannot be had (the installer itself in a job that forbids it, on
  // old systems), the client alone is ended when its time is up.
  job.reset(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
        !AssignProcessToJobObject(job.get(), process.get())) {
      job.reset();
    }
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    startError = failure("resume " + narrow(*program), GetLastError());
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    process.reset();
  }
}

AdbRun::AdbRun(const std::string& dir, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
  impl_->start(dir, args);
}

AdbRun::~AdbRun() {
  if (impl_->process && !finished_) {
    kill();
    WaitForSingleObject(impl_->process.get(), INFINITE);
  }
  impl_->out.cancel();
  impl_->err.cancel();
}

const std::optional<std::string>& AdbRun::startError() const {
  return impl_->startError;
}

void AdbRun::kill() {
  // The handles stay open until the destructor.
  if (impl_->job) {
    TerminateJobObject(impl_->job.get(), 1);
  } else if (impl_->process) {
    TerminateProcess(impl_->process.get(), 1);
  }
}

bool AdbRun::readOutput(std::chrono::steady_clock::time_point deadline, const RunLimits& limits,
                        std::string& out, std::string* errorOutput, bool& readOk) {
  const bool inTime = impl_->pump(deadline, limits, out, errorOutput);
  readOk = !impl_->out.failed && !impl_->err.failed;
  return inTime;
}

std::optional<std::string> AdbRun::awaitEnd() {
  impl_->out.cancel();
  impl_->err.cancel();
  WaitForSingleObject(impl_->process.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &exitCode)) return failure("wait", GetLastError());
  if (exitCode != 0) return "exit status " + std::to_string(exitCode);
  return std::nullopt;
}

}  // namespace zemvora::platform
