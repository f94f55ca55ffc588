/*
 * Records a status before passing a call on, and only while none is recorded: the first
 * writeHeader wins, and a write without one counts as 200, even if the inner writer then fails.
 */
#include "platform/http/status_observer.h"

namespace mailtally::http {

void StatusObserver::writeHeader(int status) {
  if (status_ == 0) {
    status_ = (status < 100 || status > 999) ? 500 : status;  // as the server sends it
  }
  inner_.writeHeader(status);
}

Status StatusObserver::write(std::string_view bytes) {
  if (status_ == 0) {
    status_ = 200;
  }
  return inner_.write(bytes);
}

Status StatusObserver::writeLater(std::string_view bytes) {
  if (status_ == 0) {
    status_ = 200;
  }
  return inner_.writeLater(bytes);
}

Status StatusObserver::writeLater(std::span<const std::string_view> pieces) {
  if (status_ == 0) {
    status_ = 200;
  }
  return inner_.writeLater(pieces);
}

}  // namespace mailtally::http
