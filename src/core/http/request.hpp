// A request as the handlers see it, and the handler type.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zemvora::http {

class ResponseWriter;

struct Request {
  std::string method;    // exactly as sent, case-sensitive
  std::string target;    // the raw request target
  std::string path;      // percent-decoded path, no query
  std::string rawQuery;  // the part after the first "?", undecoded
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Fills r.path and r.rawQuery from a request target: an origin-form path, the
// path of an absolute URL, or (for CONNECT) an authority without a path.
// False for any other target, or a path with a bad escape.
bool parseTarget(std::string_view target, std::string_view method, Request& r);

}  // namespace zemvora::http
