#include "metrics/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mailtally::metrics {

void appendShortestDouble(std::string& out, double value) {
  // to_chars in scientific form yields the shortest digits that read back as the same double,
  // choosing the nearest when several qualify; only the layout is ours.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  const bool negative = text.front() == '-';
  if (negative) {
    text.remove_prefix(1);
  }
  const std::size_t ePosition = text.find('e');
  const std::string_view mantissa = text.substr(0, ePosition);
  const int exponent = std::atoi(std::string(text.substr(ePosition + 1)).c_str());

  char digits[32];
  std::size_t digitCount = 0;
  for (const char c : mantissa) {
    if (c != '.') {
      digits[digitCount++] = c;
    }
  }

  if (negative) {
    out += '-';
  }
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digitCount > 1) {
      out += '.';
      out.append(digits + 1, digitCount - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) {
      out += '0';
    }
    out += std::to_string(magnitude);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, digitCount);
    return;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digitCount <= integerDigits) {
    out.append(digits, digitCount);
    out.append(integerDigits - digitCount, '0');
    return;
  }
  out.append(digits, integerDigits);
  out += '.';
  out.append(digits + integerDigits, digitCount - integerDigits);
}

void appendTextNumber(std::string& out, double value) {
  if (value == 1) {
    out += '1';
  } else if (value == 0) {
    out += '0';
  } else if (value == -1) {
    out += "-1";
  } else if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    appendShortestDouble(out, value);
  }
}

void appendProtoTextDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
  } else if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
  } else {
    appendShortestDouble(out, value);
  }
}

}  // namespace mailtally::metrics
