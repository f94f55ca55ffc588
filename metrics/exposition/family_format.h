#pragma once

// One family of records in one exposition format: the formatting that the endpoint's pieces and
// FamilyEncoder both use, so that each format is written by one piece of code.

#include <string>
#include <string_view>

#include "metrics/exposition/exposition_format.h"
#include "metrics/exposition/text_buffer.h"
#include "metrics/model/family.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// Buffers a family is formatted into, reused from one family to the next; `view` is what is to be
// written, and points into the buffers.
struct FormattedBytes {
  TextBuffer text;
  std::string bytes;
  std::string_view view;
};

// Formats the family into `out` and returns its content error, if any: in the text format what
// was formatted before the error is still to be written; a family too large for the wire
// encoding leaves nothing to write.
Status formatFamily(FormattedBytes& out, const MetricFamily& family, ExpositionFormat format);

}  // namespace mailtally::metrics
