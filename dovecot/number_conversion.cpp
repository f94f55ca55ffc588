#include "dovecot/number_conversion.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "platform/base/text.h"

namespace mailtally::dovecot {
namespace {

constexpr long long kExponentCap = 1'000'000'000;

Error conversionError(std::string_view cell, std::string_view reason) {
  std::string message = "strconv.ParseFloat: parsing ";
  appendQuoted(message, cell);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isDigit(char c, bool hex) {
  return isDecimalDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f');
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerWord[i]) {
      return false;
    }
  }
  return true;
}

std::optional<double> specialValue(std::string_view cell) {
  const bool hasSign = !cell.empty() && (cell[0] == '+' || cell[0] == '-');
  const bool negative = hasSign && cell[0] == '-';
  const std::string_view word = hasSign ? cell.substr(1) : cell;
  if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity")) {
    const double infinity = std::numeric_limits<double>::infinity();
    return negative ? -infinity : infinity;
  }
  if (!hasSign && equalsIgnoringCase(word, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::nullopt;
}

// Underscores are only separators: each one stands after a digit or after "0x", and before a
// digit.
bool underscoresAreSeparators(std::string_view cell) {
  if (!cell.empty() && (cell[0] == '+' || cell[0] == '-')) {
    cell.remove_prefix(1);
  }
  enum class Last { start, digit, underscore, other };
  Last last = Last::start;
  std::size_t i = 0;
  bool hex = false;
  if (cell.size() >= 2 && cell[0] == '0' && lower(cell[1]) == 'x') {
    i = 2;
    last = Last::digit;
    hex = true;
  }
  for (; i < cell.size(); ++i) {
    if (isDigit(cell[i], hex)) {
      last = Last::digit;
    } else if (cell[i] == '_') {
      if (last != Last::digit) {
        return false;
      }
      last = Last::underscore;
    } else if (last == Last::underscore) {
      return false;
    } else {
      last = Last::other;
    }
  }
  return last != Last::underscore;
}

// A cell that passed the syntax check.
struct NumberText {
  bool negative = false;
  bool hex = false;
  bool hasUnderscore = false;
  std::string_view digits;  // after the sign and "0x": what from_chars reads
  // Roughly the power of ten (of two for hex) of the leading digit; only its sign matters, to
  // tell overflow from underflow.
  long long order = 0;
};

std::optional<NumberText> checkSyntax(std::string_view cell) {
  NumberText number;
  std::size_t i = 0;
  if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) {
    number.negative = cell[i] == '-';
    ++i;
  }
  if (i + 2 < cell.size() && cell[i] == '0' && lower(cell[i + 1]) == 'x') {
    number.hex = true;
    i += 2;
  }
  number.digits = cell.substr(i);

  bool sawPoint = false;
  bool sawDigit = false;
  bool sawNonZero = false;
  long long integerDigits = 0;  // from the first non-zero digit to the point
  long long leadingFractionZeros = 0;
  for (; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == '_') {
      number.hasUnderscore = true;
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else if (isDigit(c, number.hex)) {
      sawDigit = true;
      sawNonZero = sawNonZero || c != '0';
      if (!sawPoint && sawNonZero) {
        ++integerDigits;
      } else if (sawPoint && !sawNonZero) {
        ++leadingFractionZeros;
      }
    } else {
      break;
    }
  }
  if (!sawDigit) {
    return std::nullopt;
  }

  long long exponent = 0;
  if (i < cell.size() && lower(cell[i]) == (number.hex ? 'p' : 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) {
      negativeExponent = cell[i] == '-';
      ++i;
    }
    if (i >= cell.size() || !isDecimalDigit(cell[i])) {
      return std::nullopt;
    }
    for (; i < cell.size() && (isDecimalDigit(cell[i]) || cell[i] == '_'); ++i) {
      if (cell[i] == '_') {
        number.hasUnderscore = true;
      } else if (exponent < kExponentCap) {
        exponent = exponent * 10 + (cell[i] - '0');
      }
    }
    if (negativeExponent) {
      exponent = -exponent;
    }
  } else if (number.hex) {
    return std::nullopt;  // a hexadecimal number needs its exponent
  }
  if (i != cell.size() || (number.hasUnderscore && !underscoresAreSeparators(cell))) {
    return std::nullopt;
  }

  if (sawNonZero) {
    const long long digitWidth = number.hex ? 4 : 1;
    number.order = exponent + (integerDigits > 0 ? digitWidth * (integerDigits - 1)
                                                 : -digitWidth * (leadingFractionZeros + 1));
  }
  return number;
}

constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Dovecot's cells are almost all unsigned digits, sometimes with a fraction. When the digits fit
// in 53 bits and the fraction has at most 22 of them, both are exact doubles and one division
// rounds correctly, so the general path is not needed.
std::optional<double> plainDecimal(std::string_view cell) {
  std::uint64_t mantissa = 0;
  bool sawDigit = false;
  int fractionDigits = -1;  // no point yet
  for (const char c : cell) {
    if (isDecimalDigit(c)) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (mantissa > kMaxExactInteger) {
        return std::nullopt;
      }
      sawDigit = true;
      fractionDigits += fractionDigits >= 0 ? 1 : 0;
    } else if (c == '.' && fractionDigits < 0) {
      fractionDigits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (!sawDigit || fractionDigits >= static_cast<int>(std::size(kExactPowersOfTen))) {
    return std::nullopt;
  }
  const double value = static_cast<double>(mantissa);
  return fractionDigits > 0 ? value / kExactPowersOfTen[fractionDigits] : value;
}

}  // namespace

Result<double> parseNumber(std::string_view cell) {
  if (const auto plain = plainDecimal(cell)) {
    return *plain;
  }
  if (const auto special = specialValue(cell)) {
    return *special;
  }
  const auto number = checkSyntax(cell);
  if (!number) {
    return conversionError(cell, "invalid syntax");
  }
  std::string withoutUnderscores;  // only cells with separators pay for a copy
  std::string_view digits = number->digits;
  if (number->hasUnderscore) {
    for (const char c : digits) {
      if (c != '_') {
        withoutUnderscores += c;
      }
    }
    digits = withoutUnderscores;
  }
  double value = 0;
  const auto format = number->hex ? std::chars_format::hex : std::chars_format::general;
  const auto [end, status] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
  if (status == std::errc::result_out_of_range) {
    // from_chars reports both ways out of range; only overflow is an error, a number too small
    // for a double is zero.
    if (number->order > 0) {
      return conversionError(cell, "value out of range");
    }
    value = 0;
  } else if (status != std::errc() || end != digits.data() + digits.size()) {
    return conversionError(cell, "invalid syntax");
  }
  return number->negative ? -value : value;
}

}  // namespace mailtally::dovecot
