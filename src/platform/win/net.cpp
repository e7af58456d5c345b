// Windows sockets of the loopback server: not inheritable, and the accept
// failures that Winsock reports for the client's connection.
#include "platform/net.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/win/text.hpp"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace zemvora::platform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
void keepFromChildren(SOCKET s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}
}  // namespace

boost::system::error_code openListeningSocket(tcp::acceptor& acceptor) {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // A system without the flag: the runner passes children an explicit
    // handle list, so clearing the flag right away is as good.
    s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) keepFromChildren(s);
  }
  if (s == INVALID_SOCKET) return {WSAGetLastError(), boost::system::system_category()};
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), s, ec);
  if (ec) closesocket(s);
  return ec;
}

asio::awaitable<boost::system::error_code> acceptConnection(tcp::acceptor& acceptor,
                                                            tcp::socket& peer) {
  // AcceptEx needs a socket made beforehand, which Asio makes inheritable;
  // children get only the handles listed for them (see the runner), and the
  // flag goes before anything else happens on the connection.
  boost::system::error_code ec;
  co_await acceptor.async_accept(peer, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) keepFromChildren(peer.native_handle());
  co_return ec;
}

bool acceptFailedForClientOnly(int systemErrorCode) {
  // On Windows (and under Wine) a client that resets its connection before
  // the accept completes fails that accept with one of these.
  return systemErrorCode == ERROR_NETNAME_DELETED || systemErrorCode == ERROR_UNEXP_NET_ERR;
}

}  // namespace zemvora::platform
