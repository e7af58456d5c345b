// The one request handler of the loopback server: page files for GET, the
// JSON endpoints for POST, nothing for any other method.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/http/server.hpp"

namespace zemvora {

using http::Request;
using http::ResponseWriter;

using EndpointAction = void (*)(ResponseWriter&, const Request&);

// Endpoint name (the POST path without its leading "/") -> action.
const std::map<std::string, EndpointAction, std::less<>>& endpointTable();

// Content type chosen by the ending of a page path.
std::string_view contentTypeFor(std::string_view path);

void handler(ResponseWriter& w, const Request& r);
void getStaticFiles(ResponseWriter& w, const Request& r);
void ajaxRouter(ResponseWriter& w, const Request& r);

}  // namespace zemvora
