#include "metrics/model/number_format.h"

#include <algorithm>
#include <array>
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

// The digits of a number are written straight into place, never into a buffer to be copied from:
// they are stored a byte or two at a time, and a copy that reads them back in wider loads
// waits until those stores have landed, which cost more than all the rest of a number's
// formatting.

// Puts "d.ddd" in place of the digits written at out + 1 (the first moves to out, the point
// after it), without trailing zeros, or "d" alone; returns the end.
char* pointAfterFirstDigit(char* out, char* end) {
  out[0] = out[1];
  out[1] = '.';
  while (end[-1] == '0') {
    --end;
  }
  return end[-1] == '.' ? end - 1 : end;
}

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void writePair(char* out, std::uint32_t pair) {
  std::memcpy(out, &kDigitPairs[2 * pair], 2);
}

// Eight digits of a value below 10^8, leading zeros included: two halves, each two pairs,
// whose divisions do not wait for one another.
void writeEightDigits(char* out, std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  writePair(out, high / 100);
  writePair(out + 2, high % 100);
  writePair(out + 4, low / 100);
  writePair(out + 6, low % 100);
}

char* writeBelowHundredMillion(char* out, std::uint32_t value) {
  const std::size_t length = value < 10         ? 1
                             : value < 100      ? 2
                             : value < 1000     ? 3
                             : value < 10000    ? 4
                             : value < 100000   ? 5
                             : value < 1000000  ? 6
                             : value < 10000000 ? 7
                                                : 8;
  char* const end = out + length;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    writePair(at, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    writePair(at - 2, value);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// The decimal digits of `value`, in blocks of eight: the long digits of byte counts and
// timestamps in microseconds took to_chars a division after another, each waiting for the one
// before.
char* writeDecimal(char* out, std::uint64_t value) {
  constexpr std::uint64_t kHundredMillion = 100000000;
  if (value < kHundredMillion) {
    return writeBelowHundredMillion(out, static_cast<std::uint32_t>(value));
  }
  if (value < kHundredMillion * kHundredMillion) {
    out = writeBelowHundredMillion(out, static_cast<std::uint32_t>(value / kHundredMillion));
    writeEightDigits(out, static_cast<std::uint32_t>(value % kHundredMillion));
    return out + 8;
  }
  const std::uint64_t rest = value % (kHundredMillion * kHundredMillion);
  out = writeBelowHundredMillion(
      out, static_cast<std::uint32_t>(value / (kHundredMillion * kHundredMillion)));
  writeEightDigits(out, static_cast<std::uint32_t>(rest / kHundredMillion));
  writeEightDigits(out + 8, static_cast<std::uint32_t>(rest % kHundredMillion));
  return out + 16;
}

char* writeExponent(char* out, int exponent) {
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const auto size = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
  if (size < 10) {
    *out++ = '0';
  }
  return writeDecimal(out, size);
}

// A whole number below 2^53 other than zero: exact in a double, with no shorter digits that read
// back as the same double, so its shortest digits are its own without trailing zeros. Byte
// counts and timestamps of a million and more take this way instead of the digit search.
char* writeWholeShortest(char* out, double value) {
  if (value < 0) {
    *out++ = '-';
  }
  const auto whole = static_cast<std::uint64_t>(std::fabs(value));
  constexpr std::uint64_t kFirstScientific = 1000000;  // decimal exponent 6
  if (whole < kFirstScientific) {
    return writeDecimal(out, whole);
  }
  char* const end = writeDecimal(out + 1, whole);
  const auto exponent = static_cast<int>(end - out) - 2;
  return writeExponent(pointAfterFirstDigit(out, end), exponent);
}

bool isWholeBelowTwoTo53(double value) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  return value != 0 && std::fabs(value) < kTwoTo53 && value == std::trunc(value);
}

// Six digits of a value below a million, with leading zeros.
char* writeSixDigits(char* out, std::uint32_t value) {
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + 6;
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
  const auto k = static_cast<std::uint64_t>(magnitude * kScale + 0.5);
  if (static_cast<double>(k) / kScale != magnitude) {
    return nullptr;
  }
  if (value < 0) {
    *out++ = '-';
  }
  // The decimal exponent of the first digit is k's digit count less 7: plain from 10^-4 (k of
  // three digits) up to below 10^6 (k below 10^12), scientific outside.
  constexpr std::uint64_t kMillion = 1000000;
  if (k < 100 || k >= kMillion * kMillion) {
    char* const end = writeDecimal(out + 1, k);
    const auto exponent = static_cast<int>(end - out) - 2 - 6;
    return writeExponent(pointAfterFirstDigit(out, end), exponent);
  }
  char* end = nullptr;
  if (k < kMillion) {
    *out++ = '0';
    *out++ = '.';
    const int zeros = 3 - (k >= 1000) - (k >= 10000) - (k >= 100000);
    for (int i = 0; i < zeros; ++i) {
      *out++ = '0';
    }
    end = writeDecimal(out, k);
  } else {
    end = writeDecimal(out, k / kMillion);
    const auto fraction = static_cast<std::uint32_t>(k % kMillion);
    if (fraction == 0) {
      return end;
    }
    *end++ = '.';
    end = writeSixDigits(end, fraction);
  }
  while (end[-1] == '0') {
    --end;
  }
  return end;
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
    return writeExponent(out, exponent);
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
