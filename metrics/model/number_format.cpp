#include "metrics/model/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mailtally::metrics {
namespace {

char* writeLiteral(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// A whole number below 2^53 other than zero: exact in a double, with no shorter digits that read
// back as the same double, so its shortest digits are its own without trailing zeros. Byte
// counts and timestamps of a million and more take this way instead of the digit search.
char* writeWholeShortest(char* out, double value) {
  std::int64_t whole = static_cast<std::int64_t>(value);
  if (whole < 0) {
    *out++ = '-';
    whole = -whole;
  }
  char digits[24] = {};
  char* end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
  const auto exponent = static_cast<int>(end - digits) - 1;
  if (exponent < 6) {
    return std::copy(digits, end, out);
  }
  while (end[-1] == '0') {
    --end;
  }
  *out++ = digits[0];
  if (end - digits > 1) {
    *out++ = '.';
    out = std::copy(digits + 1, end, out);
  }
  *out++ = 'e';
  *out++ = '+';
  if (exponent < 10) {
    *out++ = '0';
  }
  return std::to_chars(out, out + 4, exponent).ptr;
}

bool isWholeBelowTwoTo53(double value) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  return value != 0 && std::fabs(value) < kTwoTo53 && value == std::trunc(value);
}

// The shortest digits of a value that is the double nearest to some k / 10^6 (Dovecot's times in
// microseconds, and values with fewer fraction digits). Below 2^32 doubles lie at most half of
// 10^-6 apart, so no other decimal of as few digits reads back as the same double, and the
// digits are k's own without trailing zeros. Writes nothing and returns nullptr for any other
// value.
char* writeMicrosShortest(char* out, double value) {
  constexpr double kScale = 1e6;
  constexpr double kLimit = 4294967296.0;  // 2^32
  constexpr double kSmallest = 1e-6;
  const double magnitude = std::fabs(value);
  if (!(magnitude >= kSmallest && magnitude < kLimit)) {
    return nullptr;
  }
  // Rounded by hand: positive and far below 2^63, and llround is a call into libm.
  const auto k = static_cast<std::int64_t>(magnitude * kScale + 0.5);
  if (static_cast<double>(k) / kScale != magnitude) {
    return nullptr;
  }
  char digits[24] = {};
  char* end = std::to_chars(digits, digits + sizeof digits, k).ptr;
  const auto exponent = static_cast<int>(end - digits) - 1 - 6;  // of the first digit
  while (end[-1] == '0') {
    --end;
  }
  const auto count = static_cast<int>(end - digits);
  if (value < 0) {
    *out++ = '-';
  }
  if (exponent < -4 || exponent >= 6) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, end, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int size = exponent < 0 ? -exponent : exponent;
    if (size < 10) {
      *out++ = '0';
    }
    return std::to_chars(out, out + 4, size).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits, end, out);
  }
  const int integerDigits = exponent + 1;
  if (count <= integerDigits) {
    out = std::copy(digits, end, out);
    return std::fill_n(out, integerDigits - count, '0');
  }
  out = std::copy(digits, digits + integerDigits, out);
  *out++ = '.';
  return std::copy(digits + integerDigits, end, out);
}

char* writeShortestDouble(char* out, double value) {
  if (isWholeBelowTwoTo53(value)) {
    return writeWholeShortest(out, value);
  }
  if (char* end = writeMicrosShortest(out, value)) {
    return end;
  }
  // to_chars in scientific form yields the shortest digits that read back as the same double,
  // choosing the nearest when several qualify; only the layout is ours.
  char text[kMaxNumberLength];
  const char* const end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* cursor = text;
  if (*cursor == '-') {
    *out++ = '-';
    ++cursor;
  }

  char digits[kMaxNumberLength];
  std::size_t digitCount = 0;
  for (; *cursor != 'e'; ++cursor) {
    if (*cursor != '.') {
      digits[digitCount++] = *cursor;
    }
  }
  ++cursor;  // past 'e'
  const bool negativeExponent = *cursor++ == '-';
  int magnitude = 0;
  for (; cursor != end; ++cursor) {
    magnitude = magnitude * 10 + (*cursor - '0');
  }
  const int exponent = negativeExponent ? -magnitude : magnitude;

  if (exponent < -4 || exponent >= 6) {
    *out++ = digits[0];
    if (digitCount > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + digitCount, out);
    }
    *out++ = 'e';
    *out++ = negativeExponent ? '-' : '+';
    if (magnitude < 10) {
      *out++ = '0';
    }
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits, digits + digitCount, out);
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digitCount <= integerDigits) {
    out = std::copy(digits, digits + digitCount, out);
    return std::fill_n(out, integerDigits - digitCount, '0');
  }
  out = std::copy(digits, digits + integerDigits, out);
  *out++ = '.';
  return std::copy(digits + integerDigits, digits + digitCount, out);
}

template <char* (*write)(char*, double)>
void appendWith(std::string& out, double value) {
  char buffer[kMaxNumberLength];
  out.append(buffer, static_cast<std::size_t>(write(buffer, value) - buffer));
}

}  // namespace

char* writeTextNumber(char* out, double value) {
  if (value == 1) {
    return writeLiteral(out, "1");
  }
  if (value == 0) {
    return writeLiteral(out, "0");
  }
  if (value == -1) {
    return writeLiteral(out, "-1");
  }
  if (std::isnan(value)) {
    return writeLiteral(out, "NaN");
  }
  if (std::isinf(value)) {
    return writeLiteral(out, value > 0 ? "+Inf" : "-Inf");
  }
  return writeShortestDouble(out, value);
}

char* writeProtoTextDouble(char* out, double value) {
  if (std::isnan(value)) {
    return writeLiteral(out, "nan");
  }
  if (std::isinf(value)) {
    return writeLiteral(out, value > 0 ? "inf" : "-inf");
  }
  return writeShortestDouble(out, value);
}

void appendShortestDouble(std::string& out, double value) {
  appendWith<writeShortestDouble>(out, value);
}

void appendTextNumber(std::string& out, double value) {
  appendWith<writeTextNumber>(out, value);
}

void appendProtoTextDouble(std::string& out, double value) {
  appendWith<writeProtoTextDouble>(out, value);
}

}  // namespace mailtally::metrics
