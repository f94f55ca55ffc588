/*
 * Stores header fields in a vector and finds them by linear search, comparing names without case.
 * Names pass through canonicalHeaderName when they are added, and set relies on add when the name
 * is new. The text helpers work on ASCII alone and do not depend on the locale.
 */
#include "platform/http/header_map.h"

#include <algorithm>

namespace mailtally::http {
namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

bool isHttpToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

std::string canonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  // Changing case in something that is not a token could hide what was really received, so it is
  // copied as it is.
  if (!isHttpToken(name)) {
    return canonical;
  }
  bool startOfWord = true;
  for (char& c : canonical) {
    // For "x-content-type" the flag is set at 'x' and after each hyphen, which gives
    // "X-Content-Type".
    c = startOfWord ? upperAscii(c) : lowerAscii(c);
    startOfWord = c == '-';
  }
  return canonical;
}

bool headerValueHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // With no comma left, substr takes the whole rest. For "keep-alive, Close" the first item is
    // "keep-alive"; the second, " Close", loses its blank and matches "close". Whole items are
    // compared, so "closed" does not match.
    if (equalsIgnoringCase(trimBlanks(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const Field& field : fields_) {
    if (equalsIgnoringCase(field.name, name)) {
      // The view points into the stored field, so it must not be used after the map is changed or
      // destroyed.
      return field.value;
    }
  }
  return std::nullopt;
}

bool HeaderMap::contains(std::string_view name) const {
  return get(name).has_value();
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{canonicalHeaderName(name), std::string(value)});
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) {
    return equalsIgnoringCase(field.name, name);
  });
  if (first == fields_.end()) {
    add(name, value);
    return;
  }
  // Assigned before the erase, so the value may still be a view of one of the duplicates about to
  // go.
  first->value.assign(value);
  // Starts after the first match, which keeps its place and its stored name; with no duplicates
  // the range erased is empty.
  fields_.erase(
      std::remove_if(std::next(first), fields_.end(),
                     [&](const Field& field) { return equalsIgnoringCase(field.name, name); }),
      fields_.end());
}

void HeaderMap::remove(std::string_view name) {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return equalsIgnoringCase(field.name, name); }),
      fields_.end());
}

}  // namespace mailtally::http
