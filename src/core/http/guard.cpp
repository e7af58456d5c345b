#include "core/http/guard.hpp"

#include <algorithm>

namespace zemvora::http {

namespace {

bool sentFromElsewhere(std::string_view fetchSite) {
  return fetchSite != "same-origin" && fetchSite != "none";
}

// A browser sends Sec-Fetch-Site once; a request that carries it more than
// once passes only if every one of them would.
bool postFromElsewhere(const Request& r, const GuardHeaders& h, std::string_view hostPort) {
  if (r.method != "POST") return false;
  if (h.origin && *h.origin != "http://" + std::string(hostPort)) return true;
  if (h.fetchSite && sentFromElsewhere(*h.fetchSite)) return true;
  return std::any_of(h.laterFetchSites.begin(), h.laterFetchSites.end(), sentFromElsewhere);
}

// An absolute-form target ("SCHEME://AUTHORITY/PATH") names a server of its
// own; only "http://" + `hostPort` names this one.
bool namesAnotherServer(std::string_view target, std::string_view hostPort) {
  if (target.empty() || target[0] == '/') return false;
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view name = target.substr(0, scheme);
  std::string_view rest = target.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const bool http = name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 't' &&
                    (name[2] | 0x20) == 't' && (name[3] | 0x20) == 'p';
  return !http || authority != hostPort;
}

}  // namespace

Verdict screen(Request& r, const GuardHeaders& h, std::string_view hostPort) {
  if (h.hostRepeated || h.originRepeated) return Verdict::BadHeaders;
  if (!h.host || *h.host != hostPort) return Verdict::Forbidden;
  if (r.method == "OPTIONS" && r.target == "*") return Verdict::ServerOptions;
  if (namesAnotherServer(r.target, hostPort)) return Verdict::Forbidden;
  if (!parseTarget(r.target, r.method, r)) return Verdict::BadTarget;
  if (postFromElsewhere(r, h, hostPort)) return Verdict::Forbidden;
  return Verdict::Pass;
}

}  // namespace zemvora::http
