#pragma once

// Writes gathered families into a response body in one exposition format. The endpoint makes
// one encoder per response, calls EncodeFamily for each family in the gathered order, then
// Close. No format has a header or trailer.

#include <optional>
#include <string>

#include "metrics/exposition_format.h"
#include "metrics/family.h"
#include "metrics/text_buffer.h"
#include "platform/base/result.h"
#include "platform/base/writer.h"

namespace mailtally::metrics {

class FamilyEncoder {
 public:
  FamilyEncoder(ByteWriter& destination, ExpositionFormat format)
      : destination_(&destination), format_(format) {}

  // Writes one family and returns the first error met: a content error of the text format or
  // a write error of the destination. Whatever the text format formatted of the family before
  // a content error is written all the same. After a write error the destination is not
  // written again and every later call returns that error.
  Status EncodeFamily(const MetricFamily& family);

  // Ends the response; writes nothing.
  Status Close() { return {}; }

  ExpositionFormat format() const { return format_; }

 private:
  Status write(std::string_view bytes);

  ByteWriter* destination_;
  ExpositionFormat format_;
  // Reused from family to family so that a response allocates only while they grow.
  TextBuffer text_;
  std::string buffer_;
  std::optional<Error> writeError_;
};

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format);

}  // namespace mailtally::metrics
