#include "dovecot/plain_row.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mailtally::dovecot {
namespace {

// Digits whose number is at most 2^53 are an exact integer in a double, and so is a fraction's
// divisor: one correctly rounded division, as the general conversion does for such a cell. Up to
// 16 digits the number cannot overflow while it is read.
constexpr int kMostDigits = 16;
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr int kMaxMicrosecondDigits = 6;
constexpr int kMaxExactSecondDigits = 9;
constexpr double kPowersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                   1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// A cell's digits as read: the integer part, and the fraction's digits after a point.
struct PlainCell {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int wholeDigits = 0;
  int fractionDigits = -1;  // no point
};

// Reads digits up to a byte that is not one; returns where it stopped.
const char* readDigits(const char* at, const char* end, std::uint64_t& number, int& count) {
  for (; at != end; ++at) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*at) - '0');
    if (digit > 9) {
      break;
    }
    number = number * 10 + digit;
    ++count;
  }
  return at;
}

// The value the general conversion gives the cell, or false where this one might differ.
bool plainValue(const PlainCell& cell, CellFormat format, double& value) {
  const int fractionDigits = std::max(cell.fractionDigits, 0);
  if (cell.wholeDigits == 0 || cell.fractionDigits == 0 ||
      cell.wholeDigits + fractionDigits > kMostDigits) {
    return false;
  }
  if (format == CellFormat::secondsAndMicroseconds && cell.fractionDigits > 0) {
    // The digits after the point count microseconds, as Dovecot writes them.
    if (cell.fractionDigits > kMaxMicrosecondDigits || cell.wholeDigits > kMaxExactSecondDigits) {
      return false;
    }
    value = static_cast<double>(cell.whole * 1'000'000 + cell.fraction) / 1e6;
    return true;
  }
  std::uint64_t digits = cell.whole;
  for (int i = 0; i < fractionDigits; ++i) {
    digits *= 10;
  }
  digits += cell.fraction;
  if (digits > kMaxExactInteger) {
    return false;
  }
  value = static_cast<double>(digits);
  if (fractionDigits > 0) {
    value /= kPowersOfTen[fractionDigits];
  }
  return true;
}

}  // namespace

bool convertPlainRow(std::string_view text, std::span<const CellFormat> formats, double* values,
                     PlainRow& row) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const char* const tab = static_cast<const char*>(std::memchr(at, '\t', text.size()));
  if (tab == nullptr || std::memchr(at, '\n', static_cast<std::size_t>(tab - at)) != nullptr) {
    return false;
  }
  row.entity = std::string_view(at, static_cast<std::size_t>(tab - at));
  at = tab;
  for (std::size_t column = 0; column < formats.size(); ++column) {
    ++at;  // the tab before the cell
    PlainCell cell;
    at = readDigits(at, end, cell.whole, cell.wholeDigits);
    if (at != end && *at == '.') {
      cell.fractionDigits = 0;
      at = readDigits(at + 1, end, cell.fraction, cell.fractionDigits);
    }
    if (!plainValue(cell, formats[column], values[column])) {
      return false;
    }
    const bool lastCell = column + 1 == formats.size();
    if (!lastCell && (at == end || *at != '\t')) {
      return false;
    }
  }
  if (at != end && *at == '\r') {
    ++at;
  }
  if (at == end) {
    row.next = text.size();
    return true;
  }
  if (*at != '\n') {
    return false;
  }
  row.next = static_cast<std::size_t>(at + 1 - text.data());
  return true;
}

}  // namespace mailtally::dovecot
