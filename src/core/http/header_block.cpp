#include "core/http/header_block.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <boost/beast/http/error.hpp>

namespace zemvora::http {

namespace bhttp = boost::beast::http;

std::size_t putHeader(RequestParser& parser, boost::asio::const_buffer bytes, std::size_t limit,
                      std::size_t& taken, boost::system::error_code& ec) {
  // The parser sees no more than the block may still take, so it never
  // holds fields past the limit. Its own check, on what it is given, then
  // never refuses what the count below accepts.
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max())));
  const std::size_t room = taken < limit ? limit - taken : 0;
  const std::size_t used =
      parser.put(boost::asio::buffer(bytes.data(), std::min(bytes.size(), room)), ec);
  taken += used;
  // What is left belongs to the block too, and at least one more byte must
  // come to end it.
  if (ec == bhttp::error::need_more && taken + (bytes.size() - used) >= limit) {
    ec = bhttp::error::header_limit;
  }
  return used;
}

}  // namespace zemvora::http
