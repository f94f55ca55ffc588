#include "dovecot/cell_conversion.h"

#include <charconv>
#include <optional>
#include <string>

#include "dovecot/number_conversion.h"

namespace mailtally::dovecot {
namespace {

constexpr std::size_t kMaxMicrosecondDigits = 6;
// Seconds of at most this many digits, times a million, stay exact in a double.
constexpr std::size_t kMaxExactSecondDigits = 9;

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::uint64_t digitsValue(std::string_view digits) {
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::optional<double> secondsAndMicroseconds(std::string_view cell) {
  const std::size_t point = cell.find('.');
  if (point == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view seconds = cell.substr(0, point);
  const std::string_view micros = cell.substr(point + 1);
  if (!allDigits(seconds) || !allDigits(micros) || micros.size() > kMaxMicrosecondDigits) {
    return std::nullopt;
  }
  const std::uint64_t microseconds = digitsValue(micros);
  if (seconds.size() <= kMaxExactSecondDigits) {
    // One division of exact integers: the double nearest to the decimal value.
    const std::uint64_t total = digitsValue(seconds) * 1'000'000 + microseconds;
    return static_cast<double>(total) / 1e6;
  }
  // Longer seconds: spell the value out with six fraction digits and convert that.
  std::string text(seconds);
  const std::string fraction = std::to_string(microseconds);
  text += '.';
  text.append(kMaxMicrosecondDigits - fraction.size(), '0');
  text += fraction;
  auto value = parseNumber(text);
  if (!value) {
    return std::nullopt;  // out of range: the ordinary conversion reports it for the cell itself
  }
  return value.value();
}

}  // namespace

CellFormat cellFormatOfColumn(std::string_view columnName) {
  if (columnName == "user_cpu" || columnName == "sys_cpu" || columnName == "clock_time") {
    return CellFormat::secondsAndMicroseconds;
  }
  return CellFormat::number;
}

Result<double> convertCell(std::string_view cell, CellFormat format) {
  if (double value = 0; format == CellFormat::number && convertDigits(cell, value)) {
    return value;
  }
  if (format == CellFormat::secondsAndMicroseconds) {
    if (const auto value = secondsAndMicroseconds(cell)) {
      return *value;
    }
  }
  return parseNumber(cell);
}

}  // namespace mailtally::dovecot
