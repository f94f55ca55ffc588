#pragma once

// Internal to the server: the set of open connections, so that the end of serving can close
// every one of them.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace mailtally::http::detail {

class ConnectionRegistry {
 public:
  // Shared by the registry and its connection; the socket is touched only on the connection's
  // strand, and is null once the connection has ended.
  struct Entry {
    boost::asio::any_io_executor executor;
    boost::asio::ip::tcp::socket* socket = nullptr;
  };

  std::shared_ptr<Entry> add(boost::asio::ip::tcp::socket& socket);
  void remove(const std::shared_ptr<Entry>& entry);
  // Closes every open connection, on its own strand, and refuses new ones; requests in progress
  // see their writes fail.
  void closeAll();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::unordered_set<std::shared_ptr<Entry>> entries_;
};

}  // namespace mailtally::http::detail
