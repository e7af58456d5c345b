// The request multiplexer: redirects a path that is not in clean form to its
// clean form, and hands every other request to the handler registered for
// "/", the one pattern the installer serves.
#pragma once

#include <string>
#include <string_view>

#include "core/http/request.hpp"
#include "core/http/response_writer.hpp"

namespace zemvora::http {

class ServeMux {
 public:
  // Registers the handler of the pattern "/", which every clean path matches.
  // Call before serving starts.
  void handleRoot(Handler h);
  // A path that cleanPath changes gets 301 to its clean form (CONNECT, which
  // has no path, excepted); the rest goes to the handler, or gets 404 while
  // none is registered.
  void serveHTTP(ResponseWriter& w, const Request& r) const;

 private:
  Handler root_;
};

ServeMux& defaultServeMux();

// Cleans a URL path: leading "/", no "." or ".." segments, no repeated
// slashes; an empty path becomes "/"; a trailing slash stays.
std::string cleanPath(std::string_view p);

// Escapes a decoded path for use in a URL (as in a Location header).
std::string escapePath(std::string_view p);

}  // namespace zemvora::http
