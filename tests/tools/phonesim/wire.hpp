// The adb transport as a phone sees it on its TCP port: 24-byte message
// headers of six little-endian words, the payload after them, and the packets
// of the shell protocol that travel inside a shell stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace phonesim::wire {

// Message commands: four ASCII letters read as one little-endian word.
constexpr std::uint32_t kSync = 0x434e5953;
constexpr std::uint32_t kCnxn = 0x4e584e43;
constexpr std::uint32_t kAuth = 0x48545541;
constexpr std::uint32_t kOpen = 0x4e45504f;
constexpr std::uint32_t kOkay = 0x59414b4f;
constexpr std::uint32_t kClse = 0x45534c43;
constexpr std::uint32_t kWrte = 0x45545257;
constexpr std::uint32_t kStls = 0x534c5453;

// Protocol versions. From the second one on, a receiver no longer checks
// the payload checksum (a sender may leave it 0).
constexpr std::uint32_t kVersionMin = 0x01000000;
constexpr std::uint32_t kVersionSkipChecksum = 0x01000001;

// First argument of an AUTH message.
constexpr std::uint32_t kAuthToken = 1;
constexpr std::uint32_t kAuthSignature = 2;
constexpr std::uint32_t kAuthPublicKey = 3;
constexpr std::size_t kTokenSize = 20;

constexpr std::size_t kHeaderSize = 24;

struct Header {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t length = 0;    // payload bytes after the header
  std::uint32_t checksum = 0;  // sum of the payload bytes
  std::uint32_t magic = 0;     // command ^ 0xffffffff
};

inline std::uint32_t readLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void appendLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t checksum(std::string_view payload) {
  std::uint32_t sum = 0;
  for (unsigned char c : payload) sum += c;
  return sum;
}

inline Header decodeHeader(const unsigned char* p) {
  return Header{readLe32(p),      readLe32(p + 4),  readLe32(p + 8),
                readLe32(p + 12), readLe32(p + 16), readLe32(p + 20)};
}

// A whole message. The checksum is always filled in: a host of either
// protocol version accepts it.
inline std::string encode(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                          std::string_view payload = {}) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  appendLe32(out, command);
  appendLe32(out, arg0);
  appendLe32(out, arg1);
  appendLe32(out, static_cast<std::uint32_t>(payload.size()));
  appendLe32(out, checksum(payload));
  appendLe32(out, command ^ 0xffffffffu);
  out.append(payload);
  return out;
}

inline std::string commandName(std::uint32_t command) {
  switch (command) {
    case kSync:
      return "SYNC";
    case kCnxn:
      return "CNXN";
    case kAuth:
      return "AUTH";
    case kOpen:
      return "OPEN";
    case kOkay:
      return "OKAY";
    case kClse:
      return "CLSE";
    case kWrte:
      return "WRTE";
    case kStls:
      return "STLS";
    default:
      return "0x" + [command] {
        static const char* hex = "0123456789abcdef";
        std::string s;
        for (int i = 7; i >= 0; --i) s.push_back(hex[(command >> (4 * i)) & 0xf]);
        return s;
      }();
  }
}

// Shell protocol: inside a "shell,v2,..." stream each side writes packets of
// one id byte, a little-endian 32-bit length and that many data bytes.
namespace shell {
constexpr unsigned char kStdin = 0;
constexpr unsigned char kStdout = 1;
constexpr unsigned char kStderr = 2;
constexpr unsigned char kExit = 3;  // one byte: the exit status
constexpr unsigned char kCloseStdin = 4;
constexpr unsigned char kWindowSizeChange = 5;
constexpr std::size_t kPacketHeaderSize = 5;

inline std::string packet(unsigned char id, std::string_view data) {
  std::string out;
  out.push_back(static_cast<char>(id));
  appendLe32(out, static_cast<std::uint32_t>(data.size()));
  out.append(data);
  return out;
}
}  // namespace shell

}  // namespace phonesim::wire
