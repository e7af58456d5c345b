// URL path cleaning, checked against a cleaner of a different make: rewriting
// the path until no rule applies, then restoring the trailing slash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/http/mux.hpp"

namespace {

void check(bool ok, const char* what, const std::string& in, const std::string& out) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_clean_path: %s\n  in:  [%s]\n  out: [%s]\n", what, in.c_str(),
                 out.c_str());
    std::abort();
  }
}

bool replaceFirst(std::string& s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at == std::string::npos) return false;
  s.replace(at, from.size(), to);
  return true;
}

std::string rewriteClean(const std::string& p) {
  // Every segment between two slashes, so that one set of rules does.
  std::string s = "/" + p + "/";
  for (bool changed = true; changed;) {
    changed = replaceFirst(s, "//", "/") || replaceFirst(s, "/./", "/");
    if (changed) continue;
    if (s.rfind("/../", 0) == 0) {
      s.erase(0, 3);
      changed = true;
      continue;
    }
    // The leftmost "/../" has a segment other than ".." before it.
    size_t at = s.find("/../");
    if (at != std::string::npos) {
      size_t segStart = s.rfind('/', at - 1);
      s.erase(segStart, at + 3 - segStart);
      changed = true;
    }
  }
  if (s.size() > 1) s.pop_back();
  if (!p.empty() && p.back() == '/' && s != "/") s += '/';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = zemvora::http::cleanPath(in);
  check(!out.empty() && out[0] == '/', "rooted", in, out);
  check(out.find("//") == std::string::npos, "no empty segment", in, out);
  check(out.find("/./") == std::string::npos && out.find("/../") == std::string::npos &&
            !(out.size() >= 2 && out.compare(out.size() - 2, 2, "/.") == 0) &&
            !(out.size() >= 3 && out.compare(out.size() - 3, 3, "/..") == 0),
        "no dot segment", in, out);
  check(zemvora::http::cleanPath(out) == out, "idempotent", in, out);
  check(out == rewriteClean(in), "same as rewriting", in, out);
  return 0;
}
