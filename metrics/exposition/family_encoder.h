#pragma once

// Writes families of records into a body one after another on the calling thread: the serial
// form of the endpoint's encoding (gathered_encoding.h), with the same formatting, for callers
// that have records in hand rather than a gathering. One encoder per body: EncodeFamily for each
// family in order, then Close. No format has a header or a trailer.

#include <optional>

#include "metrics/exposition/exposition_format.h"
#include "metrics/exposition/family_format.h"
#include "metrics/model/family.h"
#include "platform/base/result.h"
#include "platform/base/writer.h"

namespace mailtally::metrics {

class FamilyEncoder {
 public:
  FamilyEncoder(ByteWriter& destination, ExpositionFormat format)
      : destination_(&destination), format_(format) {}

  // Writes one family and returns the first error met: a content error of the text format
  // (what was formatted of the family before it is written all the same) or a write error of
  // the destination. After a write error nothing more is written and every later call returns
  // that error.
  Status EncodeFamily(const MetricFamily& family);

  // Ends the body; writes nothing in any format.
  Status Close() { return {}; }

  ExpositionFormat format() const { return format_; }

 private:
  ByteWriter* destination_;
  ExpositionFormat format_;
  FormattedBytes formatted_;  // reused, so that a body allocates only while families grow
  std::optional<Error> writeError_;
};

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format);

}  // namespace mailtally::metrics
