/*
 * Picks the formatter for a family and points the view at the buffer it filled, text or bytes.
 */
#include "metrics/exposition/family_format.h"

#include "metrics/exposition/proto_text_format.h"
#include "metrics/exposition/text_format.h"
#include "metrics/exposition/wire_format.h"

namespace mailtally::metrics {

Status formatFamily(FormattedBytes& out, const MetricFamily& family, ExpositionFormat format) {
  if (format == ExpositionFormat::text) {
    out.text.clear();
    Status formatted = appendTextFamily(out.text, family);
    out.view = out.text.view();  // sent also after a content error
    return formatted;
  }
  out.bytes.clear();
  if (format == ExpositionFormat::protoDelimited) {
    if (Status encoded = appendDelimitedFamily(out.bytes, family); !encoded) {
      // Without this the reused view would still point at an earlier family's bytes.
      out.view = {};
      return encoded;
    }
  } else {
    appendProtoTextFamily(out.bytes, family, isCompactProtoText(format));
  }
  // Taken last, since appending may move the string's storage.
  out.view = out.bytes;
  return {};
}

}  // namespace mailtally::metrics
