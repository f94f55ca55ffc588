/*
 * Keeps only the first status and copies the headers at that moment, so later header changes leave
 * sentHeaders_ untouched.
 */
#include "platform/http/response_recorder.h"

namespace mailtally::http {

void ResponseRecorder::writeHeader(int status) {
  if (status_ != 0) {
    return;
  }
  status_ = (status < 100 || status > 999) ? 500 : status;
  sentHeaders_ = headers_;
}

Status ResponseRecorder::write(std::string_view bytes) {
  writeHeader(200);
  body_.append(bytes);
  return {};
}

}  // namespace mailtally::http
