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

}  // namespace mailtally::dovecot
