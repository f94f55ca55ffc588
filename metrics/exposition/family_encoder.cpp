/*
 * Formats each family into a buffer the encoder owns and hands the bytes to the destination. Text
 * families alternate between two buffers and go out through writeLater, while the protobuf forms
 * share one buffer and use write. The first write error is kept and checked before anything is
 * formatted again.
 */
#include "metrics/exposition/family_encoder.h"

#include "metrics/exposition/text_format.h"
#include "metrics/exposition/wire_format.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {

FamilyEncoder NewFamilyEncoder(ByteWriter& destination, ExpositionFormat format) {
  return FamilyEncoder(destination, format);
}

Status FamilyEncoder::EncodeFamily(const MetricFamily& family) {
  if (writeError_) {
    return *writeError_;
  }
  switch (format_) {
    case ExpositionFormat::text: {
      // The other buffer may still be going out; this one went out before it, since every
      // write waits for the one before.
      TextBuffer& text = text_[nextText_];
      nextText_ ^= 1;
      text.clear();
      const Status formatted = appendTextFamily(text, family);
      const Status written = write(text.view(), true);
      // If both fail, this call reports the content error; the write error stays in writeError_
      // and is what the next call returns.
      return formatted ? written : formatted;
    }
    case ExpositionFormat::protoDelimited:
      buffer_.clear();
      if (Status encoded = appendDelimitedFamily(buffer_, family); !encoded) {
        // Nothing was written and writeError_ is not set, so a later family can still be encoded.
        return encoded;
      }
      break;
    case ExpositionFormat::protoText:
      buffer_.clear();
      appendExpandedText(buffer_, family);
      buffer_ += '\n';
      break;
    case ExpositionFormat::protoCompactText:
      buffer_.clear();
      appendCompactText(buffer_, family);
      buffer_ += '\n';
      break;
  }
  return write(buffer_, false);
}

Status FamilyEncoder::write(std::string_view bytes, bool later) {
  if (bytes.empty()) {
    return {};
  }
  Status written = later ? destination_->writeLater(bytes) : destination_->write(bytes);
  if (!written) {
    writeError_ = written.error();
  }
  return written;
}

}  // namespace mailtally::metrics
