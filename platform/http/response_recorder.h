#pragma once

// A ResponseWriter that keeps everything in memory, for testing handlers without a server.

#include <string>
#include <string_view>

#include "platform/http/response_writer.h"

namespace mailtally::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  HeaderMap& headers() override { return headers_; }
  void writeHeader(int status) override;
  Status write(std::string_view bytes) override;

  // The status set or implied; 200 when the handler neither set one nor wrote.
  int status() const { return status_ == 0 ? 200 : status_; }
  // The header fields as they stood when the status was set, or as they stand now.
  const HeaderMap& sentHeaders() const { return status_ == 0 ? headers_ : sentHeaders_; }
  const std::string& body() const { return body_; }
  bool wroteHeader() const { return status_ != 0; }

 private:
  HeaderMap headers_;
  HeaderMap sentHeaders_;
  int status_ = 0;
  std::string body_;
};

}  // namespace mailtally::http
