// The guard in front of the handler: which requests pass, which the server
// answers itself, and what a passing request's path and query become.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/http/guard.hpp"

using zemvora::http::GuardHeaders;
using zemvora::http::Request;
using zemvora::http::Verdict;

namespace {

constexpr const char* kHost = "127.0.0.1:4711";
constexpr const char* kOrigin = "http://127.0.0.1:4711";

TEST(Guard, ScreensByHostTargetAndTheSenderOfAPost) {
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    GuardHeaders headers;
    Verdict verdict;
    const char* path = "";
    const char* query = "";
  } cases[] = {
      {"the page's GET", "GET", "/app.js", {kHost, none, none}, Verdict::Pass, "/app.js"},
      {"the page's POST",
       "POST",
       "/get-devices",
       {kHost, kOrigin, "same-origin"},
       Verdict::Pass,
       "/get-devices"},
      {"a POST typed into the address bar",
       "POST",
       "/shutdown",
       {kHost, none, "none"},
       Verdict::Pass,
       "/shutdown"},
      {"no Host", "GET", "/index.html", {none, none, none}, Verdict::Forbidden},
      {"another name for the loopback address",
       "GET",
       "/",
       {"localhost:4711", none, none},
       Verdict::Forbidden},
      {"another port", "GET", "/", {"127.0.0.1:4712", none, none}, Verdict::Forbidden},
      {"a foreign Host beats a bad target",
       "GET",
       "nonsense",
       {"evil.example", none, none},
       Verdict::Forbidden},
      {"OPTIONS *", "OPTIONS", "*", {kHost, none, none}, Verdict::ServerOptions},
      {"a target that is no path", "GET", "nonsense", {kHost, none, none}, Verdict::BadTarget},
      {"a bad escape in the path", "POST", "/a%zz", {kHost, kOrigin, none}, Verdict::BadTarget},
      {"a POST from another origin",
       "POST",
       "/reset-device",
       {kHost, "http://evil.example", none},
       Verdict::Forbidden},
      {"a POST from an opaque origin",
       "POST",
       "/reset-device",
       {kHost, "null", none},
       Verdict::Forbidden},
      {"a cross-site POST without Origin",
       "POST",
       "/reset-device",
       {kHost, none, "cross-site"},
       Verdict::Forbidden},
      {"a same-site POST",
       "POST",
       "/reset-device",
       {kHost, kOrigin, "same-site"},
       Verdict::Forbidden},
      {"another origin may GET the page files",
       "GET",
       "/app.js",
       {kHost, "http://evil.example", "cross-site"},
       Verdict::Pass,
       "/app.js"},
      {"path and query of an origin-form target",
       "POST",
       "/select-device?device=A%20B",
       {kHost, kOrigin, none},
       Verdict::Pass,
       "/select-device",
       "device=A%20B"},
      {"the path of an absolute-form target",
       "GET",
       "http://127.0.0.1:4711/img%5Cx.png?q",
       {kHost, none, none},
       Verdict::Pass,
       "/img\\x.png",
       "q"},
      {"an absolute-form target with the scheme in capitals",
       "POST",
       "HTTP://127.0.0.1:4711/get-devices",
       {kHost, kOrigin, none},
       Verdict::Pass,
       "/get-devices"},
      {"a second Host after the own one",
       "GET",
       "/index.html",
       {kHost, none, none, true, false},
       Verdict::BadHeaders},
      {"a second Host beats a foreign first one",
       "GET",
       "/index.html",
       {"evil.example", none, none, true, false},
       Verdict::BadHeaders},
      {"a second Origin after the own one",
       "POST",
       "/reset-device",
       {kHost, kOrigin, none, false, true},
       Verdict::BadHeaders},
      {"a second Origin on a GET",
       "GET",
       "/app.js",
       {kHost, kOrigin, none, false, true},
       Verdict::BadHeaders},
      {"a second Sec-Fetch-Site from another site",
       "POST",
       "/reset-device",
       {kHost, kOrigin, "same-origin", false, false, {"cross-site"}},
       Verdict::Forbidden},
      {"a third Sec-Fetch-Site from another site",
       "POST",
       "/reset-device",
       {kHost, none, "none", false, false, {"same-origin", "same-site"}},
       Verdict::Forbidden},
      {"a second Sec-Fetch-Site that would pass alone as well",
       "POST",
       "/get-devices",
       {kHost, kOrigin, "same-origin", false, false, {"none"}},
       Verdict::Pass,
       "/get-devices"},
      {"an absolute-form target naming another server",
       "POST",
       "http://evil.example/reset-device",
       {kHost, kOrigin, none},
       Verdict::Forbidden},
      {"an absolute-form target naming another port",
       "GET",
       "http://127.0.0.1:4712/app.js",
       {kHost, none, none},
       Verdict::Forbidden},
      {"an absolute-form target with user information",
       "POST",
       "http://evil@127.0.0.1:4711/reset-device",
       {kHost, kOrigin, none},
       Verdict::Forbidden},
      {"an absolute-form target of another scheme",
       "GET",
       "https://127.0.0.1:4711/app.js",
       {kHost, none, none},
       Verdict::Forbidden},
      {"a foreign absolute-form target with a bad escape",
       "POST",
       "http://evil.example/a%zz",
       {kHost, kOrigin, none},
       Verdict::Forbidden},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.method = c.method;
    r.target = c.target;
    EXPECT_EQ(screen(r, c.headers, kHost), c.verdict);
    if (c.verdict == Verdict::Pass) {
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.rawQuery, c.query);
    }
  }
}

}  // namespace
