// Fake adb client for tests. It understands the few command lines that the
// installer sends, answers them from a scenario file and logs every call.
//
// Invocation, as with the real client:
//   adb [-s SERIAL] devices
//   adb [-s SERIAL] shell WORD...
//   adb [-s SERIAL] install -r APK
//   adb [-s SERIAL] kill-server   asks the lingering server on the server
//                                 port (ANDROID_ADB_SERVER_PORT, else 5037)
//                                 to end; status 1 when none listens there
// Shell commands recognised (words matched exactly, one argument each):
//   su
//   getprop ro.product.manufacturer
//   getprop ro.build.version.sdk
//   dpm set-device-owner COMPONENT
//   am start COMPONENT          ("am " with one trailing blank is accepted too)
//   recovery --wipe_data
//   dumpsys account
//   pm list users
//   dumpsys device_policy
//   pm path PACKAGE
// Anything else exits with status 1 and a message on standard error.
// "install -r APK" first checks, as the real client does, that APK names a
// readable file whose name ends in ".apk" (status 1 and the client's message
// when not), then answers from the scenario.
// "adb fork-server MODE" is the lingering server (see "linger"), which the
// program starts of itself; it is not logged.
//
// Environment:
//   FAKE_ADB_SCENARIO  path of the scenario file. Unset, or naming a file that
//                      cannot be opened: no devices ("devices" prints only
//                      "List of devices attached\n").
//   FAKE_ADB_LOG       path of a log file. Every call appends one line, before
//                      any delay: its arguments (argv[1..]) each percent-encoded
//                      (every byte outside A-Z a-z 0-9 - . _ ~ as %XX, upper-case
//                      hex) and joined by single blanks. A call whose behaviour
//                      has a delay or a gate appends a second line "END " + the same
//                      encoding when it has written all its output, just before
//                      it exits. Each line is written with one append, so
//                      concurrent calls never interleave within a line.
//
// Scenario file: UTF-8 text, one setting per line. Blank lines and lines whose
// first non-blank character is "#" are ignored. A line is a key, blanks, and a
// value running to the end of the line; blanks (and a CR) at both ends of the
// value are dropped. Values may use the escapes \t \n \r \s (blank) \\ and \xHH
// (any byte), so a leading or trailing blank is written \s.
//
// Global keys:
//   devices-output TEXT    standard output of "devices"; repeated keys append.
//                          Without it the output is generated:
//                          "List of devices attached\n" and one line
//                          "SERIAL\tSTATE\n" per device, in file order.
//   devices-exit N         exit status of "devices" (default 0)
//   devices-delay MS       milliseconds to wait before answering "devices"
//   devices-hang           "devices" never answers (see NAME-hang)
//   devices-gate PATH      "devices" answers once a file PATH exists (see
//                          NAME-gate)
//   devices-flood N        "devices" writes N filler bytes (as huge-stdout)
//                          after its output
//   default SERIAL         device used when no -s is given. Without it the
//                          only device of the file is used; with none or several
//                          the call fails like the real client.
//   stderr TEXT            written to standard error by every answered call,
//                          before its standard output; repeated keys append
//   stderr-repeat N        the stderr text is written N times (default 1)
//   huge-stdout N          every answered call writes N more bytes to standard
//                          output after its own output: byte i is
//                          "0123456789abcdefghijklmnopqrstuvwxyz\n"[i % 37]
//   huge-stderr N          likewise N bytes to standard error, after all of the
//                          standard output
//   linger MODE            every answered call first starts a lingering
//                          "server": this program again, from where it lies,
//                          detached as adb starts its server (POSIX: a session
//                          of its own; Windows: no console, no handles of the
//                          caller), with nothing of the caller's output.
//                          MODE server: it listens on 127.0.0.1 at the server
//                          port and ends when "kill-server" asks it to; deaf:
//                          it listens and ignores the request; quiet: it
//                          listens nowhere. A server that finds the port taken
//                          ends at once; every server ends by itself after two
//                          minutes.
//
// Device keys, after a line "device SERIAL" and up to the next such line:
//   state TEXT             word in the generated device list (default "device").
//                          Shell commands to a device whose state is not
//                          "device" fail: "error: device STATE" and status 1.
//   su ok|fail             exit status 0 or 1 of "su" (default fail)
//   app installed|missing  whether "pm path" finds the companion app: as
//                          "pm-output" with its default text and "pm-exit 0",
//                          or "pm-output" empty and "pm-exit 1" (default
//                          installed); later pm- keys change it further
//   install-copy PATH      "install" copies the APK it is given to PATH (a
//                          test compares what the phone would get)
//   manufacturer TEXT      output of getprop ro.product.manufacturer
//   sdk TEXT               output of getprop ro.build.version.sdk
//   For each command NAME among su, manufacturer, sdk, dpm, am, wipe,
//   accounts (dumpsys account), users (pm list users), policy (dumpsys
//   device_policy), pm (pm path) and install:
//   NAME-output TEXT       its standard output; repeated keys append
//   NAME-stderr TEXT       its standard error, written after the global
//                          "stderr" text; repeated keys append
//   NAME-exit N            its exit status
//   NAME-delay MS          milliseconds to wait before it answers
//   NAME-hang              it never answers: it waits (ten minutes, then exits
//                          1 without output, so that a test that fails to end
//                          it leaves nothing for long)
//   NAME-gate PATH         it answers (after any delay) once a file PATH
//                          exists, looked for every 10 ms; a test holds the
//                          command until it creates the file (it waits ten
//                          minutes at most, as NAME-hang)
//   NAME-flood N           it writes N filler bytes (as huge-stdout) after its
//                          output
// Defaults: manufacturer, sdk, wipe, accounts, users and policy print nothing
// and exit 0; su prints
// nothing and exits 1; dpm prints "Success: Device owner set to package
// COMPONENT\n" and exits 0; am prints "Starting: Intent { cmp=COMPONENT }\n"
// and exits 0; pm prints "package:/data/app/~~ZmFrZQ==/PACKAGE-1/base.apk\n"
// and exits 0 (see "app"); install prints "Performing Streamed
// Install\nSuccess\n" and exits 0. Setting NAME-output replaces the default
// text; the key with no value ("dpm-output" alone) makes the command print
// nothing.
//
// A malformed scenario makes every call fail with status 99 and a message on
// standard error naming the line.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: it keeps windows.h from pulling in the old winsock.h.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;
#endif

namespace {

constexpr int kScenarioError = 99;

struct Behaviour {
  std::optional<std::string> output;  // unset: the command's default text
  std::string errorOutput;            // standard error, after the global text
  int exitStatus = 0;
  long delayMs = 0;
  bool hang = false;  // never answers
  long flood = 0;     // filler bytes written after the output
  std::string gate;   // answers once a file of this path exists
};

enum Command {
  kSu,
  kManufacturer,
  kSdk,
  kDpm,
  kAm,
  kWipe,
  kAccounts,
  kUsers,
  kPolicy,
  kPm,
  kInstall,
  kCommandCount
};
constexpr const char* kCommandNames[kCommandCount] = {"su",     "manufacturer", "sdk",      "dpm",
                                                      "am",     "wipe",         "accounts", "users",
                                                      "policy", "pm",           "install"};

struct FakeDevice {
  std::string serial;
  std::string state = "device";
  Behaviour commands[kCommandCount];
  std::string installCopy;  // where "install" copies its APK; empty: nowhere
  FakeDevice() { commands[kSu].exitStatus = 1; }
};

struct Scenario {
  std::optional<std::string> devicesOutput;
  Behaviour devices;
  std::optional<std::string> defaultSerial;
  std::string stderrText;
  long stderrRepeat = 1;
  long hugeStdout = 0;
  long hugeStderr = 0;
  std::string linger;  // empty, "server", "deaf" or "quiet"
  std::vector<FakeDevice> deviceList;
};

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------- parsing

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) throw ScenarioError("backslash at the end of the value");
    switch (text[i]) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 's':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw ScenarioError("\\x needs two hexadecimal digits");
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        throw ScenarioError(std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

long number(const std::string& text) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw ScenarioError("not a number: " + text);
  return value;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

void appendOutput(std::optional<std::string>& target, const std::string& text) {
  target = target.value_or("") + text;
}

// The keys of a command's timing and size: "-delay MS", "-hang",
// "-gate PATH" and "-flood N", after the command's name.
bool applyTimingKey(Behaviour& behaviour, const std::string& suffix, const std::string& value) {
  if (suffix == "-delay") {
    behaviour.delayMs = number(value);
  } else if (suffix == "-hang") {
    if (!value.empty()) throw ScenarioError("-hang takes no value");
    behaviour.hang = true;
  } else if (suffix == "-gate") {
    if (value.empty()) throw ScenarioError("-gate takes a path");
    behaviour.gate = value;
  } else if (suffix == "-flood") {
    behaviour.flood = number(value);
  } else {
    return false;
  }
  return true;
}

void applyDeviceKey(FakeDevice& device, const std::string& key, const std::string& value) {
  if (key == "state") {
    device.state = value;
    return;
  }
  if (key == "su") {
    if (value != "ok" && value != "fail") throw ScenarioError("su takes ok or fail");
    device.commands[kSu].exitStatus = value == "ok" ? 0 : 1;
    return;
  }
  if (key == "app") {
    if (value != "installed" && value != "missing")
      throw ScenarioError("app takes installed or missing");
    Behaviour& pm = device.commands[kPm];
    pm.output = value == "installed" ? std::nullopt : std::optional<std::string>("");
    pm.exitStatus = value == "installed" ? 0 : 1;
    return;
  }
  if (key == "install-copy") {
    if (value.empty()) throw ScenarioError("install-copy takes a path");
    device.installCopy = value;
    return;
  }
  if (key == "manufacturer") return appendOutput(device.commands[kManufacturer].output, value);
  if (key == "sdk") return appendOutput(device.commands[kSdk].output, value);
  for (int c = 0; c < kCommandCount; ++c) {
    const std::string name = kCommandNames[c];
    Behaviour& behaviour = device.commands[c];
    if (key == name + "-output") return appendOutput(behaviour.output, value);
    if (key == name + "-stderr") {
      behaviour.errorOutput += value;
      return;
    }
    if (key == name + "-exit") {
      behaviour.exitStatus = static_cast<int>(number(value));
      return;
    }
    if (key.rfind(name + "-", 0) == 0 &&
        applyTimingKey(behaviour, key.substr(name.size()), value)) {
      return;
    }
  }
  throw ScenarioError("unknown key " + key);
}

Scenario parseScenario(std::istream& in) {
  Scenario scenario;
  FakeDevice* current = nullptr;
  std::string rawLine;
  int lineNumber = 0;
  while (std::getline(in, rawLine)) {
    ++lineNumber;
    try {
      const std::string_view line = trimBlanks(rawLine);
      if (line.empty() || line.front() == '#') continue;
      const std::size_t keyEnd = line.find_first_of(" \t");
      const std::string key(line.substr(0, keyEnd));
      const std::string value = unescape(
          keyEnd == std::string_view::npos ? std::string_view{} : trimBlanks(line.substr(keyEnd)));
      if (key == "device") {
        scenario.deviceList.emplace_back();
        current = &scenario.deviceList.back();
        current->serial = value;
      } else if (key == "devices-output") {
        appendOutput(scenario.devicesOutput, value);
      } else if (key == "devices-exit") {
        scenario.devices.exitStatus = static_cast<int>(number(value));
      } else if (key.rfind("devices-", 0) == 0 &&
                 applyTimingKey(scenario.devices, key.substr(7), value)) {
        // a timing key of "devices", applied
      } else if (key == "linger") {
        if (value != "server" && value != "deaf" && value != "quiet") {
          throw ScenarioError("linger takes server, deaf or quiet");
        }
        scenario.linger = value;
      } else if (key == "default") {
        scenario.defaultSerial = value;
      } else if (key == "stderr") {
        scenario.stderrText += value;
      } else if (key == "stderr-repeat") {
        scenario.stderrRepeat = number(value);
      } else if (key == "huge-stdout") {
        scenario.hugeStdout = number(value);
      } else if (key == "huge-stderr") {
        scenario.hugeStderr = number(value);
      } else if (current != nullptr) {
        applyDeviceKey(*current, key, value);
      } else {
        throw ScenarioError("unknown key " + key + " (device keys need a device line first)");
      }
    } catch (const ScenarioError& e) {
      throw ScenarioError("scenario line " + std::to_string(lineNumber) + ": " + e.what());
    }
  }
  return scenario;
}

// ------------------------------------------------------------- output

void setBinaryStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void writeAll(std::FILE* stream, std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void writeFiller(std::FILE* stream, long count) {
  static constexpr std::string_view kPattern = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  // A whole number of patterns, so that every block goes on where the last
  // one ended.
  static const std::string block = [] {
    std::string b;
    while (b.size() + kPattern.size() <= 65536) b += kPattern;
    return b;
  }();
  for (long written = 0; written < count;) {
    const std::size_t n = std::min(block.size(), static_cast<std::size_t>(count - written));
    if (std::fwrite(block.data(), 1, n, stream) != n) break;  // the reader went away
    written += static_cast<long>(n);
  }
  std::fflush(stream);
}

void sleepMs(long ms) {
  if (ms <= 0) return;
#ifdef _WIN32
  Sleep(static_cast<DWORD>(ms));
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// ------------------------------------------------------------- log

std::string encodeArguments(const std::vector<std::string>& args) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    for (char ch : args[i]) {
      const auto c = static_cast<unsigned char>(ch);
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) {
        line += ch;
      } else {
        line += '%';
        line += kHex[c >> 4];
        line += kHex[c & 0xF];
      }
    }
  }
  return line;
}

// Appends `line` and a LF to the log file with a single write. A line that
// cannot be written is not lost without a trace: it goes, with the reason, to
// the file of the log's name followed by ".lost", which the tests' fixture
// reports as a failure.
void appendLog(const std::string& line) {
  const char* path = std::getenv("FAKE_ADB_LOG");
  if (path == nullptr || *path == '\0') return;
  const std::string record = line + "\n";
#ifdef _WIN32
  // Under Wine the open now and then fails for a moment while other calls
  // have the file open: it is retried, for up to ten seconds on a machine
  // that is very busy, rather than the line being lost.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    Sleep(10);
  }
  DWORD failure = 0;
  if (file == INVALID_HANDLE_VALUE) {
    failure = GetLastError();
  } else {
    DWORD written = 0;
    if (!WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) {
      failure = GetLastError();
    } else if (written != record.size()) {
      failure = ERROR_WRITE_FAULT;
    }
    CloseHandle(file);
  }
  if (failure != 0) {
    if (FILE* lost = std::fopen((std::string(path) + ".lost").c_str(), "ab")) {
      std::fprintf(lost, "Windows error %lu: %s", static_cast<unsigned long>(failure),
                   record.c_str());
      std::fclose(lost);
    }
  }
#else
  int fd = -1;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  const int failure = fd < 0 ? errno : 0;
  const ssize_t written = fd < 0 ? -1 : ::write(fd, record.data(), record.size());
  const int writeFailure = written < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  if (failure != 0 || written != static_cast<ssize_t>(record.size())) {
    if (FILE* lost = std::fopen((std::string(path) + ".lost").c_str(), "ab")) {
      std::fprintf(lost, "%s: %s", std::strerror(failure != 0 ? failure : writeFailure),
                   record.c_str());
      std::fclose(lost);
    }
  }
#endif
}

// ------------------------------------------------------------- server

// How long a hanging command waits: for ever, as far as a test goes, yet
// nothing is left behind for long when a test fails to end it.
constexpr long kHangMs = 10 * 60 * 1000;
// How long a lingering server lives at most, for the same reason.
constexpr long kServerLifetimeMs = 2 * 60 * 1000;
// What "adb kill-server" sends to the server: a length, then the request.
constexpr std::string_view kKillRequest = "0009host:kill";

// The port of adb's server: ANDROID_ADB_SERVER_PORT, else 5037.
unsigned short serverPort() {
  const char* text = std::getenv("ANDROID_ADB_SERVER_PORT");
  if (text == nullptr || *text == '\0') return 5037;
  const long port = std::strtol(text, nullptr, 10);
  return port > 0 && port < 65536 ? static_cast<unsigned short>(port) : 5037;
}

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
  closesocket(s);
}
bool startSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) {
  ::close(s);
}
bool startSockets() {
  return true;
}
#endif

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits up to `ms` until `s` can be read (or accepted) from.
bool readable(Socket s, long ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval timeout{};
  timeout.tv_sec = ms / 1000;
  timeout.tv_usec = (ms % 1000) * 1000;
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &timeout) > 0;
}

// The lingering "server" (`fork-server MODE`): "server" listens on the
// server port and ends when "adb kill-server" asks it to; "deaf" listens and
// ignores the request; "quiet" listens nowhere. Each ends by itself after
// kServerLifetimeMs, and at once when another server has the port.
int serveAsServer(const std::string& mode) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerLifetimeMs);
  if (mode == "quiet") {
    sleepMs(kServerLifetimeMs);
    return 0;
  }
  if (!startSockets()) return 1;
  const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(serverPort());
  if (listener == kNoSocket ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    return 0;
  }
  for (;;) {
    const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
    if (left <= 0) return 0;
    if (!readable(listener, left)) continue;
    const Socket client = accept(listener, nullptr, nullptr);
    if (client == kNoSocket) continue;
    std::string request;
    char buffer[64];
    while (request.size() < kKillRequest.size() && readable(client, 1000)) {
      const int n = static_cast<int>(recv(client, buffer, sizeof buffer, 0));
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (mode == "server" && request == kKillRequest) {
      send(client, "OKAY", 4, 0);
      closeSocket(client);
      return 0;
    }
    closeSocket(client);
  }
}

// Starts this program again as a lingering server, detached as adb starts
// its own: POSIX in a session of its own, Windows without a console, and
// holding none of the caller's pipes.
void startLingeringServer(const std::string& mode) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" fork-server ";
  for (char c : mode) commandLine += static_cast<wchar_t>(c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                     nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string forkServer = "fork-server";
  std::string modeWord = mode;
  char* argv[] = {self, forkServer.data(), modeWord.data(), nullptr};
  pid_t pid = -1;
  ::posix_spawn(&pid, self, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
#endif
}

// "adb kill-server": asks the server on the server port to end and waits
// (up to two seconds) until it closes the connection.
int killServer() {
  const unsigned short port = serverPort();
  const Socket s = startSockets() ? socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
  const sockaddr_in address = loopback(port);
  if (s == kNoSocket ||
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    writeAll(stderr, "cannot connect to daemon at tcp:" + std::to_string(port) + "\n");
    return 1;
  }
  send(s, kKillRequest.data(), static_cast<int>(kKillRequest.size()), 0);
  char buffer[64];
  while (readable(s, 2000) && recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  closeSocket(s);
  return 0;
}

// Waits until a file `path` exists, looking every 10 ms; gives up after
// kHangMs.
void waitForFile(const std::string& path) {
  for (long waited = 0; waited < kHangMs; waited += 10) {
    if (std::ifstream(path, std::ios::binary)) return;
    sleepMs(10);
  }
}

// ------------------------------------------------------------- commands

struct Answer {
  std::string output;
  Behaviour behaviour;
};

[[noreturn]] void fail(const std::string& message, int status = 1) {
  writeAll(stderr, message + "\n");
  std::exit(status);
}

const FakeDevice* findDevice(const Scenario& scenario, const std::string& serial) {
  for (const auto& device : scenario.deviceList) {
    if (device.serial == serial) return &device;
  }
  return nullptr;
}

const FakeDevice& targetDevice(const Scenario& scenario, const std::optional<std::string>& serial) {
  if (serial) {
    if (const FakeDevice* device = findDevice(scenario, *serial)) return *device;
    fail("error: device '" + *serial + "' not found");
  }
  if (scenario.defaultSerial) {
    if (const FakeDevice* device = findDevice(scenario, *scenario.defaultSerial)) return *device;
    fail("error: device '" + *scenario.defaultSerial + "' not found");
  }
  if (scenario.deviceList.empty()) fail("error: no devices/emulators found");
  if (scenario.deviceList.size() > 1) fail("error: more than one device/emulator");
  return scenario.deviceList.front();
}

Answer fromBehaviour(const Behaviour& behaviour, const std::string& defaultOutput) {
  return {behaviour.output.value_or(defaultOutput), behaviour};
}

Answer answerDevices(const Scenario& scenario) {
  std::string output;
  if (scenario.devicesOutput) {
    output = *scenario.devicesOutput;
  } else {
    output = "List of devices attached\n";
    for (const auto& device : scenario.deviceList) {
      output += device.serial + "\t" + device.state + "\n";
    }
  }
  return {output, scenario.devices};
}

Answer answerShell(const FakeDevice& device, const std::vector<std::string>& words) {
  const auto is = [&](std::initializer_list<std::string_view> expected) {
    if (words.size() != expected.size()) return false;
    std::size_t i = 0;
    for (std::string_view word : expected) {
      if (words[i++] != word) return false;
    }
    return true;
  };
  const auto& c = device.commands;
  if (is({"su"})) return fromBehaviour(c[kSu], "");
  if (is({"getprop", "ro.product.manufacturer"})) return fromBehaviour(c[kManufacturer], "");
  if (is({"getprop", "ro.build.version.sdk"})) return fromBehaviour(c[kSdk], "");
  if (words.size() == 3 && words[0] == "dpm" && words[1] == "set-device-owner") {
    return fromBehaviour(c[kDpm], "Success: Device owner set to package " + words[2] + "\n");
  }
  if (words.size() == 3 && (words[0] == "am " || words[0] == "am") && words[1] == "start") {
    return fromBehaviour(c[kAm], "Starting: Intent { cmp=" + words[2] + " }\n");
  }
  if (is({"recovery", "--wipe_data"})) return fromBehaviour(c[kWipe], "");
  if (is({"dumpsys", "account"})) return fromBehaviour(c[kAccounts], "");
  if (is({"pm", "list", "users"})) return fromBehaviour(c[kUsers], "");
  if (is({"dumpsys", "device_policy"})) return fromBehaviour(c[kPolicy], "");
  if (words.size() == 3 && words[0] == "pm" && words[1] == "path") {
    return fromBehaviour(c[kPm], "package:/data/app/~~ZmFrZQ==/" + words[2] + "-1/base.apk\n");
  }
  std::string joined;
  for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
  fail("fake adb: unknown shell command: " + joined);
}

// "install -r APK": the client reads the APK before it goes to the phone,
// and fails as the real one does when it cannot.
Answer answerInstall(const FakeDevice& device, const std::string& apk) {
  const std::string suffix = ".apk";
  if (apk.size() < suffix.size() ||
      apk.compare(apk.size() - suffix.size(), suffix.size(), suffix) != 0) {
    fail("adb: filename doesn't end .apk: " + apk);
  }
  std::ifstream in(apk, std::ios::binary);
  if (!in) fail("adb: failed to stat " + apk + ": No such file or directory");
  if (!device.installCopy.empty()) {
    std::ofstream copy(device.installCopy, std::ios::binary | std::ios::trunc);
    copy << in.rdbuf();
  }
  return fromBehaviour(device.commands[kInstall], "Performing Streamed Install\nSuccess\n");
}

Scenario loadScenario() {
  const char* path = std::getenv("FAKE_ADB_SCENARIO");
  if (path == nullptr || *path == '\0') return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  try {
    return parseScenario(file);
  } catch (const ScenarioError& e) {
    fail(std::string("fake adb: ") + e.what(), kScenarioError);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setBinaryStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Started by a call below; not logged, not a call of the installer's.
  if (args.size() == 2 && args[0] == "fork-server") return serveAsServer(args[1]);
  const std::string encoded = encodeArguments(args);
  appendLog(encoded);

  const Scenario scenario = loadScenario();

  std::optional<std::string> serial;
  std::size_t next = 0;
  if (next < args.size() && args[next] == "-s") {
    if (next + 1 >= args.size()) fail("adb: -s requires an argument");
    serial = args[next + 1];
    next += 2;
  }
  if (next >= args.size()) fail("fake adb: no command given");

  Answer answer;
  const std::string& command = args[next];
  if (command == "kill-server" && next + 1 == args.size()) return killServer();
  if (command == "devices" && next + 1 == args.size()) {
    answer = answerDevices(scenario);
  } else if (command == "install" && next + 3 == args.size() && args[next + 1] == "-r") {
    const FakeDevice& device = targetDevice(scenario, serial);
    if (device.state != "device") fail("error: device " + device.state);
    answer = answerInstall(device, args[next + 2]);
  } else if (command == "shell" && next + 1 < args.size()) {
    const FakeDevice& device = targetDevice(scenario, serial);
    if (device.state != "device") fail("error: device " + device.state);
    answer = answerShell(
        device,
        std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end()));
  } else {
    fail("fake adb: unknown command: " + encoded);
  }

  if (!scenario.linger.empty()) startLingeringServer(scenario.linger);
  const Behaviour& behaviour = answer.behaviour;
  if (behaviour.hang) {
    sleepMs(kHangMs);
    return 1;
  }
  sleepMs(behaviour.delayMs);
  if (!behaviour.gate.empty()) waitForFile(behaviour.gate);
  for (long i = 0; i < scenario.stderrRepeat; ++i) {
    std::fwrite(scenario.stderrText.data(), 1, scenario.stderrText.size(), stderr);
  }
  writeAll(stderr, behaviour.errorOutput);
  writeAll(stdout, answer.output);
  writeFiller(stdout, behaviour.flood);
  writeFiller(stdout, scenario.hugeStdout);
  writeFiller(stderr, scenario.hugeStderr);
  if (behaviour.delayMs > 0 || !behaviour.gate.empty()) appendLog("END " + encoded);
  return behaviour.exitStatus;
}
