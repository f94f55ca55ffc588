#pragma once

// Number formatting shared by the encoders: shortest round-trip digits, plain decimal for
// decimal exponents from -4 to 5, scientific with a signed two-digit exponent otherwise.

#include <string>

namespace mailtally::metrics {

// The exposition text form: 1, 0 (also for negative zero), -1, NaN, +Inf, -Inf, else the
// general rule.
void appendTextNumber(std::string& out, double value);

// The protobuf text form: inf, -inf, nan, else the general rule (negative zero stays -0).
void appendProtoTextDouble(std::string& out, double value);

// The general rule alone, for finite values.
void appendShortestDouble(std::string& out, double value);

}  // namespace mailtally::metrics
