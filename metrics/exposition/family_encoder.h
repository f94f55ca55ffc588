#pragma once

// Writes gathered families into a response body in one exposition format. The endpoint makes
// one encoder per response, calls EncodeFamily for each family in the gathered order, then
// Close. No format has a header or trailer.

#include <optional>
#include <string>

#include "metrics/exposition/exposition_format.h"
#include "metrics/exposition/text_buffer.h"
#include "metrics/model/family.h"
#include "platform/base/result.h"
#include "platform/base/writer.h"

namespace mailtally::metrics {

class FamilyEncoder {
 public:
  FamilyEncoder(ByteWriter& destination, ExpositionFormat format)
      : destination_(&destination), format_(format) {}
  // Waits for the last family to have gone out: it may still be on its way from a buffer of
  // the encoder.
  ~FamilyEncoder() { (void)destination_->settle(); }
  FamilyEncoder(FamilyEncoder&&) = default;
  FamilyEncoder& operator=(FamilyEncoder&&) = delete;

  // Writes one family and returns the first error met: a content error of the text format or
  // a write error of the destination. Whatever the text format formatted of the family before
  // a content error is written all the same. After a write error the destination is not
  // written again and every later call returns that error. A text family goes out while the
  // next one is formatted (ByteWriter::writeLater), so a write error may show one family late.
  Status EncodeFamily(const MetricFamily& family);

  // Ends the response; writes nothing, and waits for the last family to have gone out.
  Status Close() {
    (void)destination_->settle();
    return {};
  }

  ExpositionFormat format() const { return format_; }

 private:
  Status write(std::string_view bytes, bool later);

  ByteWriter* destination_;
  ExpositionFormat format_;
  // Reused from family to family so that a response allocates only while they grow. Text
  // families take turns in two buffers: one is formatted while the other goes out.
  TextBuffer text_[2];
  std::size_t nextText_ = 0;
  std::string buffer_;
  std::optional<Error> writeError_;
};

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format);

}  // namespace mailtally::metrics
