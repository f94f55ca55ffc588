// A table cell converted to a number, in both cell formats. Properties: an accepted value,
// printed by the exposition text rule and converted back, is the same double (NaN aside); the
// value is the one glibc's correctly rounded strtod finds for the same text; a refused
// cell's message names the cell; and the one-pass conversion of plain rows, where it takes the
// cell, gives the general conversion's value.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "dovecot/cell_conversion.h"
#include "dovecot/number_conversion.h"
#include "dovecot/plain_row.h"
#include "fuzz/fuzz_check.h"
#include "metrics/model/number_format.h"

namespace {

using namespace mailtally;

// Brings a cell into a form strtod can read to its end: strtod stops at an underscore, so "1_000"
// is compared as "1000".
std::string withoutUnderscores(std::string_view cell) {
  std::string text;
  for (const char c : cell) {
    if (c != '_') {
      text += c;
    }
  }
  return text;
}

void checkRoundTrip(double value, std::string_view cell) {
  // NaN is unequal even to itself, so the last check would fail on it.
  if (std::isnan(value)) {
    return;
  }
  std::string text;
  metrics::appendTextNumber(text, value);
  char buffer[metrics::kMaxNumberLength];
  // The writer adds no terminator that is relied on here; the returned end gives the length. Both
  // ways of printing must yield the same characters.
  const char* end = metrics::writeTextNumber(buffer, value);
  FUZZ_CHECK(std::string_view(buffer, static_cast<std::size_t>(end - buffer)) == text, text);
  const Result<double> back = dovecot::parseNumber(text);
  FUZZ_CHECK(back.ok(), std::string(cell) + " printed as " + text + " is refused");
  // == on purpose: negative zero prints as 0.
  FUZZ_CHECK(back.value() == value, std::string(cell) + " printed as " + text + " changes");
}

// Expects a cell without a NUL byte, since strtod would take the first one for the end of the
// text.
void checkAgainstStrtod(const Result<double>& parsed, std::string_view cell) {
  if (cell.find_first_of("nN") != std::string_view::npos) {
    return;  // "nan" and "inf(inity)" are spelled out, strtod's extras differ
  }
  const std::string text = withoutUnderscores(cell);
  // strtod sets errno on a range error but never clears it, so an earlier error would otherwise be
  // read as this cell's.
  errno = 0;
  char* end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  // ERANGE alone may also mean underflow: "1e400" gives infinity and counts as overflow, "1e-400"
  // gives a value near zero and does not.
  const bool overflow = errno == ERANGE && std::isinf(expected);
  if (parsed.ok()) {
    FUZZ_CHECK(end == text.c_str() + text.size(), std::string(cell) + " is only partly a number");
    FUZZ_CHECK(parsed.value() == expected && !overflow, std::string(cell) + " is not nearest");
    // == takes 0 and -0 for equal, so the sign of "-0" needs a check of its own.
    FUZZ_CHECK(std::signbit(parsed.value()) == std::signbit(expected), cell);
  } else if (parsed.error().message().ends_with("value out of range")) {
    // Refusals with another message are not compared, as the two grammars may differ.
    FUZZ_CHECK(overflow, std::string(cell) + " is called out of range");
  }
}

bool sameOutcome(const Result<double>& a, const Result<double>& b) {
  if (a.ok() != b.ok()) {
    return false;
  }
  if (!a.ok()) {
    return a.error().message() == b.error().message();
  }
  // Stricter than ==: two NaNs match, while 0 and -0 do not.
  return (std::isnan(a.value()) && std::isnan(b.value())) ||
         (a.value() == b.value() && std::signbit(a.value()) == std::signbit(b.value()));
}

// Digits, ".", one to six digits: seconds and microseconds, the microseconds unpadded.
std::optional<std::string> spelledSeconds(std::string_view cell) {
  const std::size_t point = cell.find('.');
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The test for a missing point comes first because npos + 1 would wrap to 0. Both sides need a
  // digit, so "5." and ".5" do not qualify, nor does a second point.
  if (point == std::string_view::npos || !digits(cell.substr(0, point)) ||
      !digits(cell.substr(point + 1)) || cell.size() - point - 1 > 6) {
    return std::nullopt;
  }
  const std::string_view micros = cell.substr(point + 1);
  // "12.34" is 12 seconds and 34 microseconds: four zeros go in after the point, giving
  // "12.000034".
  return std::string(cell.substr(0, point + 1)) + std::string(6 - micros.size(), '0') +
         std::string(micros);
}

void checkCellConversions(const Result<double>& parsed, std::string_view cell) {
  const Result<double> number = dovecot::convertCell(cell, dovecot::CellFormat::number);
  FUZZ_CHECK(sameOutcome(number, parsed), cell);

  const Result<double> timed =
      dovecot::convertCell(cell, dovecot::CellFormat::secondsAndMicroseconds);
  const std::optional<std::string> spelled = spelledSeconds(cell);
  if (!spelled) {
    // A cell of any other shape must convert, or be refused, just as a plain number.
    FUZZ_CHECK(sameOutcome(timed, parsed), cell);
    return;
  }
  const double expected = std::strtod(spelled->c_str(), nullptr);
  // Reached by a run of several hundred digits before the point.
  if (std::isinf(expected)) {
    FUZZ_CHECK(!timed.ok(), cell);
    return;
  }
  FUZZ_CHECK(timed.ok() && timed.value() == expected, cell);
  // The padding makes this a different value from the one the caller has already sent through the
  // round trip.
  checkRoundTrip(timed.value(), cell);
}

void checkPlainRow(std::string_view cell) {
  if (cell.find_first_of("\t\r\n") != std::string_view::npos) {
    return;  // those bytes end the cell or the line
  }
  for (const dovecot::CellFormat format :
       {dovecot::CellFormat::number, dovecot::CellFormat::secondsAndMicroseconds}) {
    const std::string line = "user\t" + std::string(cell) + "\n";
    double value = 0;
    dovecot::PlainRow row;
    if (dovecot::convertPlainRow(line, std::span(&format, 1), &value, row)) {
      const Result<double> general = dovecot::convertCell(cell, format);
      FUZZ_CHECK(general.ok() && general.value() == value && !std::signbit(value),
                 std::string(cell) + " differs in one pass");
      FUZZ_CHECK(row.next == line.size(), cell);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string_view cell = fuzz::inputText(data, size);
  const Result<double> parsed = dovecot::parseNumber(cell);
  if (parsed.ok()) {
    checkRoundTrip(parsed.value(), cell);
  } else {
    const std::string& message = parsed.error().message();
    FUZZ_CHECK(message.starts_with("strconv.ParseFloat: parsing \""), message);
  }
  if (cell.find('\0') == std::string_view::npos) {
    checkAgainstStrtod(parsed, cell);
  }
  checkCellConversions(parsed, cell);
  checkPlainRow(cell);
  return 0;
}
