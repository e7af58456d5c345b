#include "core/http/guard.hpp"

namespace zemvora::http {

namespace {

bool postFromElsewhere(const Request& r, const GuardHeaders& h, std::string_view hostPort) {
  if (r.method != "POST") return false;
  if (h.origin && *h.origin != "http://" + std::string(hostPort)) return true;
  return h.fetchSite && *h.fetchSite != "same-origin" && *h.fetchSite != "none";
}

}  // namespace

Verdict screen(Request& r, const GuardHeaders& h, std::string_view hostPort) {
  if (!h.host || *h.host != hostPort) return Verdict::Forbidden;
  if (r.method == "OPTIONS" && r.target == "*") return Verdict::ServerOptions;
  if (!parseTarget(r.target, r.method, r)) return Verdict::BadTarget;
  if (postFromElsewhere(r, h, hostPort)) return Verdict::Forbidden;
  return Verdict::Pass;
}

}  // namespace zemvora::http
