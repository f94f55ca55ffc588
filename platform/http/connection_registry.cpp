/*
 * Keeps the open connections as shared entries in a set under one mutex, and closes sockets only
 * by posting to each entry's own executor.
 */
#include "platform/http/connection_registry.h"

#include <boost/asio/post.hpp>

namespace mailtally::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::shared_ptr<ConnectionRegistry::Entry> ConnectionRegistry::add(tcp::socket& socket) {
  auto entry = std::make_shared<Entry>(Entry{socket.get_executor(), &socket});
  std::lock_guard lock(mutex_);
  // Tested under the lock closeAll takes, so a connection is either in the set it swaps out or
  // refused here with null.
  if (closed_) {
    return nullptr;
  }
  entries_.insert(entry);
  return entry;
}

void ConnectionRegistry::remove(const std::shared_ptr<Entry>& entry) {
  // Cleared first, because a close already posted by closeAll shares this entry and must find null
  // rather than a socket that is gone.
  entry->socket = nullptr;
  std::lock_guard lock(mutex_);
  entries_.erase(entry);
}

void ConnectionRegistry::closeAll() {
  std::unordered_set<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    entries.swap(entries_);
  }
  for (const std::shared_ptr<Entry>& entry : entries) {
    asio::post(entry->executor, [entry] {
      if (entry->socket != nullptr) {
        error_code ignored;
        entry->socket->close(ignored);
      }
    });
  }
}

}  // namespace mailtally::http::detail
