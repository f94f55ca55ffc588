#pragma once

// Number formatting shared by the encoders: shortest round-trip digits, plain decimal for
// decimal exponents from -4 to 5, scientific with a signed two-digit exponent otherwise.

#include <cstddef>
#include <string>

namespace mailtally::metrics {

// Room that the write functions below need at out; no formatted number is longer.
inline constexpr std::size_t kMaxNumberLength = 32;

// The text form written into a caller's buffer of at least kMaxNumberLength bytes, for hot
// paths that assemble lines in place; returns the end of what was written.
char* writeTextNumber(char* out, double value);

// The protobuf text form into a caller's buffer, as writeTextNumber.
char* writeProtoTextDouble(char* out, double value);
// The exposition text form: 1, 0 (also for negative zero), -1, NaN, +Inf, -Inf, else the
// general rule.
void appendTextNumber(std::string& out, double value);

// The protobuf text form: inf, -inf, nan, else the general rule (negative zero stays -0).
void appendProtoTextDouble(std::string& out, double value);

// The general rule alone, for finite values.
void appendShortestDouble(std::string& out, double value);

}  // namespace mailtally::metrics
