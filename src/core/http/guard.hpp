// Which requests reach the handler. The server listens on the loopback
// address, which every web page the user has open can reach as well: only the
// installer's own page may use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/request.hpp"

namespace zemvora::http {

// The headers the guard looks at; nullopt when the request has none. Of a
// header sent more than once, the first value, and the flag that more came;
// of Sec-Fetch-Site, the first value and the values of the others.
struct GuardHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetchSite;  // Sec-Fetch-Site
  bool hostRepeated = false;
  bool originRepeated = false;
  std::vector<std::string> laterFetchSites{};
};

enum class Verdict {
  Pass,           // on to the handler; r.path and r.rawQuery are filled
  Forbidden,      // 403 with an empty body; nothing runs
  ServerOptions,  // "OPTIONS *": 200 from the server itself
  BadTarget,      // 400, and the connection closes
  BadHeaders,     // 400, and the connection closes
};

// Checks, in this order: more than one Host or Origin header is bad (which
// one would count is anybody's guess); a Host other than exactly `hostPort`
// is forbidden; "OPTIONS *" is the server's own; an absolute-form target
// ("http://AUTHORITY/...") whose authority is not exactly `hostPort` is
// forbidden; a target that parseTarget refuses is bad; a POST whose Origin
// is not "http://" + `hostPort`, or one of whose Sec-Fetch-Site values is
// neither same-origin nor none, is forbidden (a browser sends these with
// every request a page makes); everything else passes.
Verdict screen(Request& r, const GuardHeaders& h, std::string_view hostPort);

}  // namespace zemvora::http
