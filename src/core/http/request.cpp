/*
 * Splits a request target into a decoded path and a raw query: parseTarget finds the path part,
 * cuts the query off, then decodes what is left.
 */
#include "core/http/request.hpp"

#include <utility>

#include "core/text/query.hpp"

namespace zemvora::http {

bool parseTarget(std::string_view target, std::string_view method, Request& r) {
  std::string_view pathPart = target;
  if (target.empty()) return false;
  if (target[0] != '/') {
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && scheme > 0) {
      std::string_view rest = target.substr(scheme + 3);
      size_t slash = rest.find_first_of("/?");
      pathPart = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    } else if (method == "CONNECT") {
      // authority form: no path at all
      r.path.clear();
      return true;
    } else {
      return false;
    }
  }
  // Split before decoding, so an escaped "%3F" stays part of the path.
  size_t q = pathPart.find('?');
  if (q != std::string_view::npos) {
    r.rawQuery = std::string(pathPart.substr(q + 1));
    pathPart = pathPart.substr(0, q);
  }
  auto decoded = percentDecode(pathPart, false);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  return true;
}

}  // namespace zemvora::http
