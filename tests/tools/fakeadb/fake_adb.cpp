// Fake adb client for tests. It understands the few command lines that the
// installer sends, answers them from a scenario file and logs every call.
//
// Invocation, as with the real client:
//   adb [-s SERIAL] devices
//   adb [-s SERIAL] shell WORD...
// Shell commands recognised (words matched exactly, one argument each):
//   su
//   getprop ro.product.manufacturer
//   getprop ro.build.version.sdk
//   dpm set-device-owner COMPONENT
//   am start COMPONENT          ("am " with one trailing blank is accepted too)
//   recovery --wipe_data
// Anything else exits with status 1 and a message on standard error.
//
// Environment:
//   FAKE_ADB_SCENARIO  path of the scenario file. Unset, or naming a file that
//                      cannot be opened: no devices ("devices" prints only
//                      "List of devices attached\n").
//   FAKE_ADB_LOG       path of a log file. Every call appends one line, before
//                      any delay: its arguments (argv[1..]) each percent-encoded
//                      (every byte outside A-Z a-z 0-9 - . _ ~ as %XX, upper-case
//                      hex) and joined by single blanks. A call whose behaviour
//                      has a delay appends a second line "END " + the same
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
//
// Device keys, after a line "device SERIAL" and up to the next such line:
//   state TEXT             word in the generated device list (default "device").
//                          Shell commands to a device whose state is not
//                          "device" fail: "error: device STATE" and status 1.
//   su ok|fail             exit status 0 or 1 of "su" (default fail)
//   manufacturer TEXT      output of getprop ro.product.manufacturer
//   sdk TEXT               output of getprop ro.build.version.sdk
//   For each command NAME among su, manufacturer, sdk, dpm, am, wipe:
//   NAME-output TEXT       its standard output; repeated keys append
//   NAME-exit N            its exit status
//   NAME-delay MS          milliseconds to wait before it answers
// Defaults: manufacturer, sdk and wipe print nothing and exit 0; su prints
// nothing and exits 1; dpm prints "Success: Device owner set to package
// COMPONENT\n" and exits 0; am prints "Starting: Intent { cmp=COMPONENT }\n"
// and exits 0. Setting NAME-output replaces the default text; the key with no
// value ("dpm-output" alone) makes the command print nothing.
//
// A malformed scenario makes every call fail with status 99 and a message on
// standard error naming the line.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

constexpr int kScenarioError = 99;

struct Behaviour {
  std::optional<std::string> output;  // unset: the command's default text
  int exitStatus = 0;
  long delayMs = 0;
};

enum Command { kSu, kManufacturer, kSdk, kDpm, kAm, kWipe, kCommandCount };
constexpr const char* kCommandNames[kCommandCount] = {"su",  "manufacturer", "sdk",
                                                      "dpm", "am",           "wipe"};

struct FakeDevice {
  std::string serial;
  std::string state = "device";
  Behaviour commands[kCommandCount];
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
  if (key == "manufacturer") return appendOutput(device.commands[kManufacturer].output, value);
  if (key == "sdk") return appendOutput(device.commands[kSdk].output, value);
  for (int c = 0; c < kCommandCount; ++c) {
    const std::string name = kCommandNames[c];
    Behaviour& behaviour = device.commands[c];
    if (key == name + "-output") return appendOutput(behaviour.output, value);
    if (key == name + "-exit") {
      behaviour.exitStatus = static_cast<int>(number(value));
      return;
    }
    if (key == name + "-delay") {
      behaviour.delayMs = number(value);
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
      } else if (key == "devices-delay") {
        scenario.devices.delayMs = number(value);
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
  std::string chunk;
  for (long written = 0; written < count;) {
    chunk.clear();
    for (; written < count && chunk.size() < 65536; ++written) {
      chunk += kPattern[static_cast<std::size_t>(written) % kPattern.size()];
    }
    std::fwrite(chunk.data(), 1, chunk.size(), stream);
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

// Appends `line` and a LF to the log file with a single write.
void appendLog(const std::string& line) {
  const char* path = std::getenv("FAKE_ADB_LOG");
  if (path == nullptr || *path == '\0') return;
  const std::string record = line + "\n";
#ifdef _WIN32
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
#else
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, record.data(), record.size());
  (void)written;
  ::close(fd);
#endif
}

// ------------------------------------------------------------- commands

struct Answer {
  std::string output;
  int exitStatus = 0;
  long delayMs = 0;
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
  return {behaviour.output.value_or(defaultOutput), behaviour.exitStatus, behaviour.delayMs};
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
  return {output, scenario.devices.exitStatus, scenario.devices.delayMs};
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
  std::string joined;
  for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
  fail("fake adb: unknown shell command: " + joined);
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
  if (command == "devices" && next + 1 == args.size()) {
    answer = answerDevices(scenario);
  } else if (command == "shell" && next + 1 < args.size()) {
    const FakeDevice& device = targetDevice(scenario, serial);
    if (device.state != "device") fail("error: device " + device.state);
    answer = answerShell(
        device,
        std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end()));
  } else {
    fail("fake adb: unknown command: " + encoded);
  }

  sleepMs(answer.delayMs);
  for (long i = 0; i < scenario.stderrRepeat; ++i) {
    std::fwrite(scenario.stderrText.data(), 1, scenario.stderrText.size(), stderr);
  }
  std::fflush(stderr);
  writeAll(stdout, answer.output);
  writeFiller(stdout, scenario.hugeStdout);
  writeFiller(stderr, scenario.hugeStderr);
  if (answer.delayMs > 0) appendLog("END " + encoded);
  return answer.exitStatus;
}
