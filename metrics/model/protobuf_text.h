#pragma once

// The two protobuf text renderings of the gathered records: fields in declaration order, only
// set fields, strings with C-style and octal escapes. The compact form is one line (each field
// followed by a space); the expanded form puts each field on its own line, two spaces per level.

#include <string>
#include <string_view>

#include "metrics/model/family.h"

namespace mailtally::metrics {

void appendCompactText(std::string& out, const Metric& metric);
void appendCompactText(std::string& out, const MetricFamily& family);
std::string compactText(const Metric& metric);
std::string compactText(const MetricFamily& family);

// A string field's value: double-quoted, with C-style escapes and every other byte outside
// printable ASCII as three octal digits.
void appendProtoTextString(std::string& out, std::string_view text);

// The family's fields line by line, each line ending in a newline.
void appendExpandedText(std::string& out, const MetricFamily& family);

// The field of a Metric that holds a gauge, counter or untyped value; nullptr for other kinds.
const char* protoTextValueField(ValueKind kind);

// Fields one at a time, in either layout. Both renderings above are made of these calls, and so
// is every piece of a family that the encoders write on their own (a table's rows), so that the
// two cannot differ in layout.
class ProtoTextPrinter {
 public:
  // Fields start at nesting `level`.
  ProtoTextPrinter(std::string& out, bool compact, int level = 0)
      : out_(out), compact_(compact), level_(level) {}

  void string(std::string_view name, std::string_view value) {
    startScalar(name);
    appendProtoTextString(out_, value);
    endScalar();
  }
  void number(std::string_view name, double value);
  void integer(std::string_view name, long long value);
  void unsignedInteger(std::string_view name, unsigned long long value);
  void enumeration(std::string_view name, MetricType type);
  void beginMessage(std::string_view name);
  void endMessage();

  // A scalar field in two halves, for a caller that writes the value itself.
  void startScalar(std::string_view name);
  void endScalar() { out_ += compact_ ? ' ' : '\n'; }

  // One label field per pair, for any list of pairs with a name and a value.
  template <typename Pairs>
  void labels(const Pairs& pairs) {
    for (const auto& pair : pairs) {
      beginMessage("label");
      string("name", pair.name);
      string("value", pair.value);
      endMessage();
    }
  }

  // The name, help and type fields of a family, those that are set.
  void familyHeader(const MetricFamily& family);

 private:
  void indent() {
    if (!compact_) {
      out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }
  }

  std::string& out_;
  const bool compact_;
  int level_;
};

}  // namespace mailtally::metrics
