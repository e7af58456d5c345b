// The request line and header block of a request, counted whole across the
// reads that bring it. The parser's own limit applies to what one call is
// given, and the fields it has already taken drop out of that count, so a
// block of many small fields would grow without end: the bytes are counted
// here instead.
#pragma once

#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace zemvora::http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Puts `bytes`, what has been read and not yet used, to `parser`, whose
// header is not done. `taken` is what earlier calls used of this request's
// header; it grows by what this call uses. Returns how many bytes were used:
// the rest is given again, with what is read next after it. `ec` is then
// none once the header is done; need_more when the block goes on past
// `bytes`; header_limit when the request line and header block are longer
// than `limit` bytes, or cannot end within them, however the bytes came;
// else the parser's error.
std::size_t putHeader(RequestParser& parser, boost::asio::const_buffer bytes, std::size_t limit,
                      std::size_t& taken, boost::system::error_code& ec);

}  // namespace zemvora::http
