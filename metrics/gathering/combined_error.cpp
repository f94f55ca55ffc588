/*
 * Reduces a list of errors to at most one Error, building the counted text only for two or more.
 */
#include "metrics/gathering/combined_error.h"

namespace mailtally::metrics {

std::string CombinedError::message() const {
  std::string text = std::to_string(errors_.size()) + " error(s) occurred:";
  for (const auto& error : errors_) {
    text += "\n* ";
    text += error.message();
  }
  return text;
}

std::optional<Error> CombinedError::fromList(std::vector<Error> errors) {
  if (errors.empty()) {
    return std::nullopt;
  }
  if (errors.size() == 1) {
    return std::move(errors.front());
  }
  // The temporary ends here, so the result keeps the texts but not the separate errors.
  return Error(CombinedError(std::move(errors)).message());
}

}  // namespace mailtally::metrics
