#pragma once

// A ResponseWriter that passes everything on to another one and remembers the status that went
// out, for handlers that count their answers by status code.

#include "platform/http/response_writer.h"

namespace mailtally::http {

class StatusObserver final : public ResponseWriter {
 public:
  explicit StatusObserver(ResponseWriter& inner) : inner_(inner) {}

  HeaderMap& headers() override { return inner_.headers(); }
  void writeHeader(int status) override;
  Status write(std::string_view bytes) override;
  Status writeLater(std::string_view bytes) override;
  Status writeLater(std::span<const std::string_view> pieces) override;
  Status settle() override { return inner_.settle(); }

  // The status set, 200 once a write went out without one, or 0 while neither has happened.
  int status() const { return status_; }

 private:
  ResponseWriter& inner_;
  int status_ = 0;
};

}  // namespace mailtally::http
