/*
 * Answers a request with a redirect, a 404 or a call of the root handler. serveHTTP compares the
 * decoded path with what cleanPath makes of it; where they differ, the clean path is escaped again
 * and sent back with the query unchanged. Cleaning a clean path changes nothing, so redirects do
 * not loop. Serving only reads root_.
 */
#include "core/http/mux.hpp"

#include <cctype>
#include <utility>
#include <vector>

namespace zemvora::http {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string in;
  in.reserve(p.size() + 1);
  if (p[0] != '/') in += '/';
  in.append(p);
  // Lexical cleaning of a rooted path.
  std::vector<std::string_view> parts;
  // The segments are views into `in`, which must stay unchanged until `out` is built. For
  // "a//b/../c/", `in` is "/a//b/../c/", the parts end as a and c, and the result is "/a/c/".
  std::string_view rest = in;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root ".." has nothing to remove: "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  // Only a literal last slash counts: "/a/b/.." gives "/a".
  if (in.back() == '/') out += '/';
  return out;
}

std::string escapePath(std::string_view p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since std::isalnum takes no negative char and the shifted value indexes `hex`: byte
  // 0xC3 becomes "%C3".
  for (unsigned char c : p) {
    if (std::isalnum(c) ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void ServeMux::handleRoot(Handler h) {
  root_ = std::move(h);
}

namespace {
void notFound(ResponseWriter& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
}  // namespace

void ServeMux::serveHTTP(ResponseWriter& w, const Request& r) const {
  if (r.method != "CONNECT") {
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
      std::string location = escapePath(clean);
      if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
      w.setHeader("Location", location);
      if (r.method == "GET" || r.method == "HEAD")
        w.setHeader("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(301);
      // HEAD gets the same headers as GET, but no body.
      if (r.method == "GET")
        w.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      return;
    }
  }
  if (!root_) return notFound(w);
  root_(w, r);
}

ServeMux& defaultServeMux() {
  static ServeMux mux;
  return mux;
}

}  // namespace zemvora::http
