/*
 * Formats each family into a reused buffer, sends it in one write and remembers a failed write.
 */
#include "metrics/exposition/family_encoder.h"

namespace mailtally::metrics {

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format) {
  return FamilyEncoder(destination, format);
}

Status FamilyEncoder::EncodeFamily(const MetricFamily& family) {
  if (writeError_) {
    return *writeError_;
  }
  const Status formatted = formatFamily(formatted_, family, format_);
  // Tests the bytes, not the status, because a text content error can leave output to send.
  if (!formatted_.view.empty()) {
    if (Status written = destination_->write(formatted_.view); !written) {
      writeError_ = written.error();
      return written;
    }
  }
  return formatted;
}

}  // namespace mailtally::metrics
