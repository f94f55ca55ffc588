/*
 * Encodes one family at a time into a reused buffer and passes it to the destination in a single
 * write. A failed write is remembered, and later calls return it without encoding. Encoding errors
 * are not remembered, so the next family can still succeed.
 */
#include "metrics/family_encoder.h"

#include "metrics/protobuf_text.h"
#include "metrics/text_format.h"
#include "metrics/wire_format.h"

namespace mailtally::metrics {

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format) {
  return FamilyEncoder(destination, format);
}

Status FamilyEncoder::EncodeFamily(const MetricFamily& family) {
  if (writeError_) {
    return *writeError_;
  }
  buffer_.clear();
  switch (format_) {
    case ExpositionFormat::text: {
      const Status formatted = appendTextFamily(buffer_, family);
      // Written even after a formatting error, to deliver the lines before the fault; that error
      // then takes precedence over a write error.
      const Status written = writeBuffer();
      return formatted ? written : formatted;
    }
    case ExpositionFormat::protoDelimited:
      if (Status encoded = appendDelimitedFamily(buffer_, family); !encoded) {
        return encoded;
      }
      break;
    case ExpositionFormat::protoText:
      appendExpandedText(buffer_, family);
      buffer_ += '\n';
      break;
    case ExpositionFormat::protoCompactText:
      appendCompactText(buffer_, family);
      buffer_ += '\n';
      break;
  }
  return writeBuffer();
}

Status FamilyEncoder::writeBuffer() {
  // A text family refused before its first line leaves nothing to send.
  if (buffer_.empty()) {
    return {};
  }
  Status written = destination_->write(buffer_);
  if (!written) {
    writeError_ = written.error();
  }
  return written;
}

}  // namespace mailtally::metrics
