// The JSON writer: its strings are valid UTF-8, HTML-safe and free of raw
// control characters, and read back (by a small JSON string reader) as the
// input with every byte that starts no well-formed UTF-8 sequence replaced
// by U+FFFD. The records' forms (core/phone/records.hpp) are put together
// from those strings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/phone/records.hpp"
#include "core/text/json.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_json: %s\n", what);
    std::abort();
  }
}

// Length of the well-formed sequence at s[i] (Unicode table 3-7), 0 if none.
size_t wellFormed(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    lo = c == 0xe0 ? 0xa0 : 0x80;
    hi = c == 0xed ? 0x9f : 0xbf;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    lo = c == 0xf0 ? 0x90 : 0x80;
    hi = c == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xbf)) return 0;
  }
  return len;
}

std::string sanitized(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = wellFormed(s, i);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Reads one JSON string literal; false if it is not one.
bool readJsonString(const std::string& j, std::string& out) {
  if (j.size() < 2 || j.front() != '"' || j.back() != '"') return false;
  for (size_t i = 1; i + 1 < j.size(); ++i) {
    const char c = j[i];
    if (c == '"') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= j.size()) return false;
    const char e = j[++i];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        if (i + 5 >= j.size()) return false;
        const std::uint32_t cp =
            static_cast<std::uint32_t>(std::stoul(j.substr(i + 1, 4), nullptr, 16));
        if (cp >= 0xd800 && cp <= 0xdfff) return false;  // never written
        appendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string jsonString(const std::string& s) {
  std::string out;
  zemvora::appendJsonString(out, s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string j = jsonString(text);
  check(sanitized(j) == j, "output is valid UTF-8");
  for (unsigned char c : j) {
    check(c >= 0x20, "raw control character");
    check(c != '<' && c != '>' && c != '&', "HTML-unsafe character");
  }
  check(j.find("\xe2\x80\xa8") == std::string::npos && j.find("\xe2\x80\xa9") == std::string::npos,
        "raw line or paragraph separator");
  std::string back;
  check(readJsonString(j, back), "output is one JSON string");
  check(back == sanitized(text), "reads back as the sanitized input");

  // Appending keeps what was there.
  std::string prefixed = "x";
  zemvora::appendJsonString(prefixed, text);
  check(prefixed == "x" + j, "appends");

  // Records: fields taken from the input, split at NUL bytes.
  std::vector<std::string> f(4);
  size_t k = 0;
  for (char c : text) {
    if (c == '\0' && k < 3) {
      ++k;
    } else {
      f[k] += c;
    }
  }
  const bool flag = size > 0 && (data[0] & 1);
  zemvora::Device d{f[0], flag, f[1], f[2]};
  const std::string dj =
      "{\"name\":" + jsonString(f[0]) + ",\"offline\":" + (flag ? "true" : "false") +
      ",\"manufacturer\":" + jsonString(f[1]) + ",\"notSupported\":" + jsonString(f[2]) + "}";
  check(zemvora::toJson(d) == dj, "device record");
  check(zemvora::toJson(std::vector<zemvora::Device>{}) == "[]", "empty list");
  check(zemvora::toJson(std::vector<zemvora::Device>{d, d}) == "[" + dj + "," + dj + "]",
        "device list");
  zemvora::InstallationInfo info{f[0], f[3], flag};
  const std::string ij = "{\"status\":" + jsonString(f[0]) +
                         (f[3].empty() ? "" : ",\"error\":" + jsonString(f[3])) +
                         ",\"finish\":" + (flag ? "true" : "false") + "}";
  check(zemvora::toJson(info) == ij, "installation record");

  // The detail of a failed install and the diagnosis members, each present
  // or not by a bit of the first byte, between "error" and "finish" in a
  // fixed order.
  const unsigned bits = size > 0 ? data[0] : 0;
  zemvora::InstallationInfo diagnosed = info;
  std::string members;
  if ((bits & 16) && !f[1].empty()) {
    diagnosed.Detail = f[1];
    members += ",\"detail\":" + jsonString(f[1]);
  }
  if (bits & 2) {
    diagnosed.Accounts = {{f[1], f[2]}, {f[2], f[1]}};
    members += ",\"accounts\":[{\"type\":" + jsonString(f[1]) + ",\"name\":" + jsonString(f[2]) +
               "},{\"type\":" + jsonString(f[2]) + ",\"name\":" + jsonString(f[1]) + "}]";
  }
  if (bits & 4) {
    diagnosed.Users = {f[2], f[1]};
    members += ",\"users\":[" + jsonString(f[2]) + "," + jsonString(f[1]) + "]";
  }
  if ((bits & 8) && !f[2].empty()) {
    diagnosed.Owner = f[2];
    members += ",\"owner\":" + jsonString(f[2]);
  }
  const std::size_t finishAt = ij.rfind(",\"finish\":");
  check(zemvora::toJson(diagnosed) == ij.substr(0, finishAt) + members + ij.substr(finishAt),
        "installation record with a detail and a diagnosis");
  return 0;
}
