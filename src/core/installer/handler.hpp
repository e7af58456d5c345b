// The one request handler of the loopback server: page files for GET, the
// JSON endpoints for POST, nothing for any other method.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/http/request.hpp"
#include "core/http/response_writer.hpp"

namespace zemvora {

using http::Request;
using http::ResponseWriter;

// Content type chosen by the ending of a page path.
std::string_view contentTypeFor(std::string_view path);

// The page file of asset `name`, inflated, or an empty block when there is
// none. While an answer still holds the file (a client that does not read
// its answers holds one), further answers share that block instead of
// inflating a copy each, and those that come while it is being inflated
// wait for it; once none holds it, the next one inflates it afresh.
std::shared_ptr<const std::string> pageFile(std::string_view name);

void handler(ResponseWriter& w, const Request& r);
// The requests that handler answers at once, never blocking: every GET (a
// page file, inflated from the store in memory), every other method but POST
// (an empty answer), and the page's poll of the installation status (a copy
// of one record taken under the state lock). The server answers them on its
// I/O threads, so that none waits behind handlers that run adb.
bool answersAtOnce(const Request& r);
void getStaticFiles(ResponseWriter& w, const Request& r);
void ajaxRouter(ResponseWriter& w, const Request& r);

}  // namespace zemvora
