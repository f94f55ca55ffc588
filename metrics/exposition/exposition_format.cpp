/*
 * Keeps the pairing of formats and Content-Type strings in one switch; the reverse lookup tries
 * the formats against that switch, so the two directions cannot disagree.
 */
#include "metrics/exposition/exposition_format.h"

namespace mailtally::metrics {

std::string_view expositionFormatString(ExpositionFormat format) {
  switch (format) {
    case ExpositionFormat::text:
      return kTextFormatString;
    case ExpositionFormat::protoDelimited:
      return kProtoDelimitedFormatString;
    case ExpositionFormat::protoText:
      return kProtoTextFormatString;
    case ExpositionFormat::protoCompactText:
      return kProtoCompactTextFormatString;
  }
  // Reached only by a value that is none of the four enumerators, such as one made by a cast.
  return kTextFormatString;
}

std::optional<ExpositionFormat> expositionFormatFromString(std::string_view text) {
  for (const auto format : {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                            ExpositionFormat::protoText, ExpositionFormat::protoCompactText}) {
    if (text == expositionFormatString(format)) {
      return format;
    }
  }
  return std::nullopt;
}

}  // namespace mailtally::metrics
