/*
 * Checks metric and label names character by character and joins name parts into a full metric
 * name. Joining does not validate, so a caller that needs a valid result has to check it
 * separately.
 */
#include "metrics/model/names.h"

namespace mailtally::metrics {
namespace {

bool isAsciiLetter(char c) {
  // Explicit ranges keep the test independent of the locale and reject each byte of a multi-byte
  // UTF-8 character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool isValidMetricName(std::string_view name) {
  if (name.empty() || isAsciiDigit(name.front())) {
    return false;
  }
  for (const char c : name) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != ':') {
      return false;
    }
  }
  return true;
}

bool isValidLabelName(std::string_view name) {
  if (name.empty() || isAsciiDigit(name.front()) || name.starts_with("__")) {
    return false;
  }
  for (const char c : name) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_') {
      return false;
    }
  }
  return true;
}

std::string buildMetricName(std::string_view metricNamespace, std::string_view subsystem,
                            std::string_view name) {
  if (name.empty()) {
    return {};
  }
  std::string result;
  // The 2 is room for the underscores between three parts.
  result.reserve(metricNamespace.size() + subsystem.size() + name.size() + 2);
  for (const std::string_view part : {metricNamespace, subsystem, name}) {
    if (part.empty()) {
      continue;
    }
    // Testing the result rather than the part's position avoids a leading underscore: "", "http",
    // "total" gives "http_total".
    if (!result.empty()) {
      result += '_';
    }
    result.append(part);
  }
  return result;
}

}  // namespace mailtally::metrics
