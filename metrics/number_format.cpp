/*
 * Turns doubles into text by writing into a small stack buffer and appending the result to a
 * string. The text and protobuf forms settle their special values first and then share one layout
 * routine, which splits the shortest digits from the decimal exponent and places the point itself.
 * The writers return the end of what they wrote and add no terminator.
 */
#include "metrics/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mailtally::metrics {
namespace {

char* writeLiteral(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

char* writeShortestDouble(char* out, double value) {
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

  // The digits are kept without the point, so the value is d.ddd times ten to the exponent:
  // 123456.7 gives the digits 1234567 and exponent 5.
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

  // At exponent 6, 1234567 becomes 1.234567e+06, while 100000 at exponent 5 stays plain.
  if (exponent < -4 || exponent >= 6) {
    *out++ = digits[0];
    if (digitCount > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + digitCount, out);
    }
    *out++ = 'e';
    *out++ = negativeExponent ? '-' : '+';
    // Pads the exponent to two digits; three-digit ones such as 100 are written whole.
    if (magnitude < 10) {
      *out++ = '0';
    }
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // The first digit belongs at decimal place -exponent, so 0.0001 with exponent -4 gets three
    // zeros before its 1.
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits, digits + digitCount, out);
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  // The number is whole, and zeros fill the places the shortest digits leave out: 100000 has the
  // single digit 1 and six integer places, so five zeros follow.
  if (digitCount <= integerDigits) {
    out = std::copy(digits, digits + digitCount, out);
    return std::fill_n(out, integerDigits - digitCount, '0');
  }
  out = std::copy(digits, digits + integerDigits, out);
  *out++ = '.';
  return std::copy(digits + integerDigits, digits + digitCount, out);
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
  // Negative zero compares equal to 0, so its sign is dropped here. NaN fails these comparisons
  // and reaches its own check below.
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
