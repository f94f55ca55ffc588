#pragma once

// Conversion of a table cell to a number: the 64-bit value nearest to it, ties to even.
//
// Accepted: decimal numbers with an optional sign, digits with at most one point, and an optional
// exponent ("e", optional sign, digits); hexadecimal numbers ("0x", hex digits with at most one
// point, and a mandatory binary exponent "p"); underscores between two digits or right after
// "0x"; "inf", "infinity" with an optional sign and "nan" without one, in any case. Nothing may
// surround the number. Failures read "strconv.ParseFloat: parsing "CELL": invalid syntax" or
// "...: value out of range", the wording of the exporter that mailtally replaces, so that log
// searches written for it still match.

#include <string_view>

#include "platform/base/result.h"

namespace mailtally::dovecot {

Result<double> parseNumber(std::string_view cell);

}  // namespace mailtally::dovecot
