// Other processes, from the system's tables: the TCP listeners with their
// owners (GetExtendedTcpTable), the process list (a Toolhelp snapshot) and
// each process's image file (QueryFullProcessImageNameW).
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come before windows.h.
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "platform/win/text.hpp"

namespace zemvora::platform {

namespace {

// Closes a handle when it goes out of scope.
struct ScopedHandle {
  HANDLE h;
  explicit ScopedHandle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~ScopedHandle() {
    if (h != nullptr) CloseHandle(h);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
};

// The long form of an absolute path, with a trailing backslash: the form in
// which the system reports image files. The temporary directory, for one, is
// often given in short (8.3) form.
std::wstring longDirectory(const std::string& dir) {
  if (dir.empty()) return {};
  const std::wstring wide = widen(dir);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetLongPathNameW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) {
      out = wide;
      break;
    }
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.assign(n + 1, L'\0');
  }
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return out;
}

std::wstring imageOf(HANDLE process) {
  std::wstring name(32768, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (!QueryFullProcessImageNameW(process, 0, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

// `image` lies inside `dir` (the long form, ending in a backslash); file
// names compare without regard to case.
bool inside(const std::wstring& image, const std::wstring& dir) {
  if (dir.empty() || image.size() <= dir.size()) return false;
  return CompareStringOrdinal(image.c_str(), static_cast<int>(dir.size()), dir.c_str(),
                              static_cast<int>(dir.size()), TRUE) == CSTR_EQUAL;
}

bool processRunsFrom(HANDLE process, const std::wstring& dir) {
  return inside(imageOf(process), dir);
}

// Waits for `process` to end, up to `wait`.
bool waitForEnd(HANDLE process, std::chrono::milliseconds wait) {
  return WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

bool loopbackAddressV4(DWORD address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  return bytes[0] == 127 || address == 0;
}

bool loopbackAddressV6(const UCHAR* b) {
  for (int i = 0; i < 15; ++i) {
    if (b[i] != 0) return false;
  }
  return b[15] == 0 || b[15] == 1;  // :: and ::1
}

// The listener among the rows of one table; the error when the table could
// not be read.
template <class Table, class Row>
Result<std::optional<ProcessId>> findListener(ULONG family, std::uint16_t port,
                                              bool (*reachable)(const Row&)) {
  Result<std::optional<ProcessId>> out;
  std::vector<unsigned char> buffer;
  ULONG size = 0;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between the call that sizes it and the one that
  // fills it. And its owners are looked up process by process, which can
  // fail with "not found" while a process ends (Wine's does, now and then,
  // right after the adb clients of a run ended). Both are tried again.
  const auto momentary = [](DWORD e) {
    return e == ERROR_INSUFFICIENT_BUFFER || e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND;
  };
  for (int attempt = 0; attempt < 8 && momentary(r); ++attempt) {
    if (r != ERROR_INSUFFICIENT_BUFFER) Sleep(25);
    buffer.resize(size);
    r = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                            TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (r != NO_ERROR) {
    out.err = "GetExtendedTcpTable: " + errorText(r);
    return out;
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const Row& row = table->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port || !reachable(row)) continue;
    // Some systems (Wine, for one) give no owner: then it is unknown.
    if (row.dwOwningPid != 0) out.value = static_cast<ProcessId>(row.dwOwningPid);
    return out;
  }
  return out;
}

bool reachableV4(const MIB_TCPROW_OWNER_PID& row) {
  return loopbackAddressV4(row.dwLocalAddr);
}

bool reachableV6(const MIB_TCP6ROW_OWNER_PID& row) {
  return loopbackAddressV6(row.ucLocalAddr);
}

}  // namespace

Result<std::optional<ProcessId>> loopbackListener(std::uint16_t port) {
  auto v4 = findListener<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, port, reachableV4);
  if (v4.value) return v4;
  auto v6 =
      findListener<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, port, reachableV6);
  // A system without IPv6 has no table for it: only the IPv4 table must be
  // there.
  v6.err = v4.err;
  return v6;
}

bool runsFrom(ProcessId pid, const std::string& dir) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process.h != nullptr && processRunsFrom(process.h, longDirectory(dir));
}

Result<std::vector<ProcessId>> processesRunningFrom(const std::string& dir) {
  Result<std::vector<ProcessId>> out;
  const std::wstring longDir = longDirectory(dir);
  if (longDir.empty()) return out;
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.h == nullptr) {
    out.err = "CreateToolhelp32Snapshot: " + errorText(GetLastError());
    return out;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.h, &entry); more;
       more = Process32NextW(snapshot.h, &entry)) {
    ScopedHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process.h != nullptr && processRunsFrom(process.h, longDir)) {
      out.value.push_back(static_cast<ProcessId>(entry.th32ProcessID));
    }
  }
  return out;
}

bool waitUntilGoneFrom(ProcessId pid, const std::string& dir, std::chrono::milliseconds wait) {
  // The handle keeps the id from being given to another process meanwhile.
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (process.h == nullptr || !processRunsFrom(process.h, longDirectory(dir))) return true;
  return waitForEnd(process.h, wait);
}

bool endProcessFrom(ProcessId pid, const std::string& dir, std::chrono::milliseconds wait) {
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (process.h == nullptr || !processRunsFrom(process.h, longDirectory(dir))) return true;
  TerminateProcess(process.h, 1);
  return waitForEnd(process.h, wait);
}

}  // namespace zemvora::platform
