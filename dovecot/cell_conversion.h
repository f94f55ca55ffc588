#pragma once

// How the cells of a column become numbers. Dovecot prints its CPU and clock times as seconds, a
// point and the microseconds without leading zeros ("0.8944" is 8,944 microseconds), so the cells
// of those columns are read that way when they have that form; every other cell is an ordinary
// number.

#include <cstdint>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally::dovecot {

enum class CellFormat : std::uint8_t {
  number,
  // Digits, ".", one to six digits of microseconds; anything else as a number.
  secondsAndMicroseconds,
};

// secondsAndMicroseconds for "user_cpu", "sys_cpu" and "clock_time"; number otherwise.
CellFormat cellFormatOfColumn(std::string_view columnName);

Result<double> convertCell(std::string_view cell, CellFormat format);

// Most cells are counters: up to 15 digits are an exact double, with no rounding to decide. Reads
// such a cell into `value` and returns true, or returns false for anything else.
inline bool convertDigits(std::string_view cell, double& value) {
  constexpr std::size_t kMaxExactDigits = 15;
  if (cell.empty() || cell.size() > kMaxExactDigits) {
    return false;
  }
  std::uint64_t number = 0;
  bool digitsOnly = true;
  for (const char c : cell) {
    const auto digit = static_cast<unsigned>(c - '0');
    digitsOnly &= digit <= 9;
    number = number * 10 + digit;
  }
  value = static_cast<double>(number);
  return digitsOnly;
}

}  // namespace mailtally::dovecot
