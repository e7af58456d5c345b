// The JSON endpoints that the page posts to.
#pragma once

#include <map>
#include <string>

#include "core/http/request.hpp"
#include "core/http/response_writer.hpp"

namespace zemvora {

using EndpointAction = void (*)(http::ResponseWriter&, const http::Request&);

// Endpoint name (the POST path without its leading "/") -> action. Fixed for
// the life of the process.
const std::map<std::string, EndpointAction, std::less<>>& endpointTable();

}  // namespace zemvora
