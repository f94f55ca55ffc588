#pragma once

// Several errors reported as one: a gathering that rejected more than one sample answers with all
// of their texts under a count.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace mailtally::metrics {

class CombinedError {
 public:
  explicit CombinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}

  // In the order they occurred.
  const std::vector<Error>& errors() const { return errors_; }
  // "%d error(s) occurred:" and "\n* %s" per error, no newline at the end.
  std::string message() const;

  // Nothing for no error, the error itself for one, the combined error for more.
  static std::optional<Error> fromList(std::vector<Error> errors);

 private:
  std::vector<Error> errors_;
};

}  // namespace mailtally::metrics
