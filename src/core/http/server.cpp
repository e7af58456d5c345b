#include "core/http/server.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/http/connection.hpp"
#include "platform/net.hpp"

namespace zemvora::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// One I/O thread's share of the connections: an I/O context that only that
// thread runs, and the watch over the stalls of its connections.
struct Lane {
  StallWatch watch;
  asio::io_context ioc{1};
};

}  // namespace

// Declared so that each part outlives what uses it: the connections, which
// live in the lanes' I/O contexts, use the settings, the workers and their
// lane's watch. The acceptor belongs to the first lane, which serve()'s own
// thread runs; serve() adds the others and joins their threads before it
// returns.
struct Listener::Impl {
  // A handler still running refers to its connection and hands its answer
  // to the connection's lane: it ends before the lanes go.
  ~Impl() {
    if (workers) workers->finish();
  }

  std::optional<Workers> workers;
  std::optional<ConnectionSettings> settings;
  std::vector<std::unique_ptr<Lane>> moreLanes;
  std::vector<Lane*> lanes;  // all of them, the first one first; the first lane's thread's
  Lane first;
  std::optional<tcp::acceptor> acceptor;
  std::string address;
  std::uint16_t port = 0;
  std::atomic<bool> closed{false};
  // Whether the lanes run: from the moment serve() has started them all
  // until it stops them. Changed, and read by close(), under `servingLock`.
  std::mutex servingLock;
  bool serving = false;
};

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::open(const std::string& host, std::uint16_t port) {
  const std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
  try {
    auto impl = std::make_shared<Impl>();
    impl->acceptor.emplace(impl->first.ioc);
    error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (!ec && !addr.is_v4()) ec = asio::error::address_family_not_supported;
    if (!ec) ec = platform::openListeningSocket(*impl->acceptor);
    if (!ec) impl->acceptor->bind(tcp::endpoint(addr, port), ec);
    if (!ec) impl->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    const auto local = ec ? tcp::endpoint() : impl->acceptor->local_endpoint(ec);
    if (ec) return {nullptr, where + ec.message()};
    impl->port = local.port();
    impl->address = local.address().to_string() + ":" + std::to_string(impl->port);
    return {std::unique_ptr<Listener>(new Listener(std::move(impl))), std::nullopt};
  } catch (const std::exception& e) {
    // An I/O context could not be made: no descriptors, no memory.
    return {nullptr, where + e.what()};
  }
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

namespace {

// Runs `task` on `lane`'s thread and waits until it has run, for a few
// seconds at most (a lane never blocks for long). False when it did not run
// in that time.
template <class Task>
bool runOnLane(Lane& lane, Task task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  try {
    asio::post(lane.ioc, [done, task = std::move(task)]() mutable {
      task();
      done->set_value();
    });
  } catch (...) {
    return false;
  }
  return ran.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

}  // namespace

void Listener::close() {
  Impl* impl = impl_.get();
  std::unique_lock<std::mutex> lock(impl->servingLock);
  if (impl->closed.exchange(true)) return;
  if (!impl->serving) {
    // No lane runs (serve() has not started, or has ended): nothing else
    // uses the acceptor now, and serve() will not start.
    error_code ec;
    impl->acceptor->close(ec);
    impl->first.ioc.stop();
    return;
  }
  lock.unlock();
  // The lanes go on until every socket is closed: first the listening one,
  // so that no connection comes after, then every connection, on its own
  // lane's thread. Once this returns their descriptors are free again (at
  // shutdown, the clean-up needs some), and no answer is sent any more.
  bool onLane = false;
  for (Lane* lane : impl->lanes)
    onLane = onLane || lane->ioc.get_executor().running_in_this_thread();
  const auto closeAcceptor = [impl] {
    error_code ec;
    impl->acceptor->close(ec);
  };
  if (onLane) {
    // Called from a lane itself, which cannot wait for the lanes: the same
    // steps, in order, without waiting.
    try {
      asio::post(impl->first.ioc, [impl, closeAcceptor] {
        closeAcceptor();
        for (Lane* lane : impl->lanes) asio::post(lane->ioc, [lane] { lane->watch.closeAll(); });
        asio::post(impl->first.ioc, [impl] { impl->first.ioc.stop(); });
      });
    } catch (...) {
      impl->first.ioc.stop();
    }
    return;
  }
  // A connection accepted before the acceptor closed has been handed to its
  // lane before that lane gets the second step, so the second step finds it.
  runOnLane(impl->first, closeAcceptor);
  for (Lane* lane : impl->lanes) runOnLane(*lane, [lane] { lane->watch.closeAll(); });
  impl->first.ioc.stop();
}

namespace {

const auto kAwait = asio::use_awaitable;

bool temporaryAcceptError(const error_code& ec) {
  if (ec.category() == boost::system::system_category() &&
      platform::acceptFailedForClientOnly(ec.value())) {
    return true;
  }
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec == asio::error::connection_reset ||
         ec == asio::error::would_block;
}

// Serves an accepted connection as a coroutine of its own, on its lane.
void startConnection(Listener::Impl& l, Lane& lane, tcp::socket peer) {
  try {
    error_code ec;
    peer.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(lane.ioc, serveConnection(std::move(peer), *l.settings, lane.watch),
                   asio::detached);
  } catch (...) {
    // No memory for it: this connection closes, the others go on.
  }
}

asio::awaitable<void> acceptConnections(Listener::Impl& l, Result<void>& failure) {
  asio::steady_timer retry(l.first.ioc);
  auto delay = std::chrono::milliseconds(0);
  std::size_t next = 0;  // the lane of the next connection, in turn
  for (;;) {
    Lane& lane = *l.lanes[next];
    tcp::socket peer(lane.ioc);
    const error_code ec = co_await platform::acceptConnection(*l.acceptor, peer);
    if (l.closed) co_return;  // shutting down: end quietly
    if (ec && !temporaryAcceptError(ec)) {
      failure.err = "accept tcp " + l.address + ": " + ec.message();
      l.first.ioc.stop();
      co_return;
    }
    if (ec) {
      // Out of descriptors (or at the reserve left to the rest of the
      // process) or memory, say: back off from 5 ms up to one second, then
      // try again. The connections already open go on.
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(1000));
      retry.expires_after(delay);
      error_code ignored;
      co_await retry.async_wait(asio::redirect_error(kAwait, ignored));
      continue;
    }
    delay = std::chrono::milliseconds(0);
    startConnection(l, lane, std::move(peer));
    next = (next + 1) % l.lanes.size();
    // The connections already open get their turn between two accepts.
    co_await asio::post(l.first.ioc, kAwait);
  }
}

// Ends the lane's connections that stalled past their deadline, checking a
// few times within the shorter time limit.
asio::awaitable<void> watchStalls(Lane& lane, std::chrono::milliseconds every) {
  asio::steady_timer tick(lane.ioc);
  for (;;) {
    tick.expires_after(every);
    error_code ec;
    co_await tick.async_wait(asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    lane.watch.check(Clock::now());
  }
}

// Runs the lane's I/O until serving stops.
void runLane(Lane& lane) {
  for (;;) {
    try {
      lane.ioc.run();
      return;
    } catch (...) {
      // A fault that escaped one connection's handling: serving goes on.
    }
  }
}

}  // namespace

Result<void> serve(Listener& listener, Handler handler, ErrorLog log, ServeOptions options) {
  Listener::Impl& l = *listener.impl_;
  Result<void> failure;
  std::vector<std::thread> laneThreads;
  // Once the first lane stops (the listener closed, or accepting failed for
  // good), the others stop too.
  const auto stopAll = [&l, &laneThreads] {
    for (Lane* lane : l.lanes) lane->ioc.stop();
    for (std::thread& t : laneThreads) t.join();
  };
  try {
    l.workers.emplace(options.workers, options.workerIdleTime);
    const auto every = std::clamp(std::min(options.requestTime, options.writeStall) / 10,
                                  std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    const std::size_t lanes = std::max<std::size_t>(options.ioThreads, 1);
    l.settings.emplace(ConnectionSettings{std::move(handler), l.address, std::move(log),
                                          std::move(options), *l.workers});
    l.lanes.reserve(lanes);
    l.moreLanes.reserve(lanes);
    l.lanes.push_back(&l.first);
    asio::co_spawn(l.first.ioc, watchStalls(l.first, every), asio::detached);
    // The other lanes on threads of their own, as many as can be started.
    while (l.lanes.size() < lanes) {
      auto lane = std::make_unique<Lane>();
      asio::co_spawn(lane->ioc, watchStalls(*lane, every), asio::detached);
      try {
        laneThreads.emplace_back([lane = lane.get()] { runLane(*lane); });
      } catch (const std::system_error&) {
        break;
      }
      l.lanes.push_back(lane.get());
      l.moreLanes.push_back(std::move(lane));
    }
    asio::co_spawn(l.first.ioc, acceptConnections(l, failure), asio::detached);
  } catch (const std::exception& e) {
    stopAll();
    if (l.closed) return {};
    return {std::string("http: cannot serve: ") + e.what()};
  }
  {
    std::lock_guard<std::mutex> lock(l.servingLock);
    if (l.closed) {
      stopAll();
      return {};
    }
    l.serving = true;
  }
  runLane(l.first);
  {
    std::lock_guard<std::mutex> lock(l.servingLock);
    l.serving = false;
  }
  stopAll();
  if (l.closed) return {};
  return failure;
}

}  // namespace zemvora::http
