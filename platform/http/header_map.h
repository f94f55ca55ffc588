#pragma once

// Header fields of a request or response: kept in the order they were added, looked up by name
// without regard to case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailtally::http {

class HeaderMap {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The value of the first field with this name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Adds a field after the others; the name is stored in canonical form ("content-type" becomes
  // "Content-Type").
  void add(std::string_view name, std::string_view value);
  // Replaces every field of this name by one field with the value, at the place of the first.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Whether the two texts are equal when ASCII letters are compared without case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The name with its first letter and every letter after a hyphen in upper case and the others in
// lower case. A name holding anything but token characters is returned unchanged.
std::string canonicalHeaderName(std::string_view name);

// Whether the header value, a comma-separated list, holds the token (compared without case).
bool headerValueHasToken(std::string_view value, std::string_view token);

// Whether the text is a non-empty token, the characters allowed in header names and methods.
bool isHttpToken(std::string_view text);

}  // namespace mailtally::http
