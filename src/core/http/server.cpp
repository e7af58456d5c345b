#include "core/http/server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/http/connection.hpp"
#include "platform/net.hpp"

namespace zemvora::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string address;
  std::uint16_t port = 0;
  std::atomic<bool> closed{false};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::open(const std::string& host, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  tcp::endpoint ep(addr, port);
  if (!ec) impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return {nullptr, "listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message()};
  auto local = impl->acceptor.local_endpoint(ec);
  impl->port = local.port();
  impl->address = local.address().to_string() + ":" + std::to_string(impl->port);
  return {std::unique_ptr<Listener>(new Listener(std::move(impl))), std::nullopt};
}

std::string Listener::address() const {
  return impl_->address;
}

std::uint16_t Listener::port() const {
  return impl_->port;
}

bool Listener::closed() const {
  return impl_->closed.load();
}

void Listener::close() {
  if (impl_->closed.exchange(true)) return;
  // The acceptor belongs to the serving thread's io_context: close it there.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
}

namespace {

bool temporaryAcceptError(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() &&
      platform::acceptFailedForClientOnly(ec.value())) {
    return true;
  }
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::connection_reset || ec == asio::error::would_block;
}

// An accepted connection. Its socket belongs to an io_context of its own that
// nobody runs: a socket of the listener's io_context is watched by the
// serving thread's reactor, which would then wake up for every request that
// arrives on any connection, though only the connection's thread reads it.
struct Connection {
  std::shared_ptr<asio::io_context> ioc;  // declared first: outlives the socket
  tcp::socket sock;
};

// Serves the connection on a thread of its own.
void startConnectionThread(Connection c, std::shared_ptr<const ConnectionSettings> settings) {
  try {
    std::thread([c = std::move(c), settings]() mutable {
      try {
        serveConnection(std::move(c.sock), *settings);
      } catch (...) {
        // Whatever went wrong ends this connection only.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it: the socket was moved into the failed thread
    // object's arguments and is closed with them.
  }
}

}  // namespace

Result<void> serve(Listener& listener, Handler handler, ErrorLog log) {
  Listener::Impl& l = *listener.impl_;
  auto settings = std::make_shared<const ConnectionSettings>(
      ConnectionSettings{std::move(handler), l.address, std::move(log)});
  Result<void> failure;
  asio::steady_timer retry(l.ioc);
  auto delay = std::chrono::milliseconds(0);

  std::function<void()> acceptNext;
  acceptNext = [&] {
    auto own = std::make_shared<asio::io_context>(1);
    l.acceptor.async_accept(*own, [&, own](boost::system::error_code ec, tcp::socket sock) {
      if (l.closed) return;  // shutting down: end quietly
      if (ec) {
        if (temporaryAcceptError(ec)) {
          // Back off from 5 ms up to one second, then try again.
          delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(delay * 2, std::chrono::milliseconds(1000));
          retry.expires_after(delay);
          retry.async_wait([&](boost::system::error_code) {
            if (!l.closed) acceptNext();
          });
          return;
        }
        failure.err = "accept tcp " + l.address + ": " + ec.message();
        return;
      }
      delay = std::chrono::milliseconds(0);
      startConnectionThread(Connection{own, std::move(sock)}, settings);
      acceptNext();
    });
  };
  acceptNext();
  l.ioc.run();
  if (l.closed) return {};
  return failure;
}

}  // namespace zemvora::http
