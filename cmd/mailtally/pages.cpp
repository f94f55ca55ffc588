/*
 * Builds the response bodies of the landing page and the runtime-variables page as strings,
 * without touching HTTP. The JSON helpers produce values that can be handed to
 * runtimeVariablesPage, which inserts them as they are.
 */
#include "cmd/mailtally/pages.h"

#include <algorithm>

#include "platform/base/text.h"

namespace mailtally::cmd {

std::string landingPage(std::string_view telemetryPath) {
  std::string page =
      "\n\t\t\t<html>\n\t\t\t<head><title>Mailtally</title></head>\n\t\t\t<body>\n"
      "\t\t\t<h1>Mailtally</h1>\n\t\t\t<p><a href='";
  page.append(telemetryPath);
  page += "'>Metrics</a></p>\n\t\t\t</body>\n\t\t\t</html>";
  return page;
}

std::string runtimeVariablesPage(std::vector<PublishedVariable> variables) {
  // Sorts the function's own copy, so the output does not depend on the order in which the caller
  // lists the variables.
  std::sort(variables.begin(), variables.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body = "{\n";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (i > 0) {
      body += ",\n";
    }
    appendQuoted(body, variables[i].first);
    body += ": ";
    // Already JSON, so quoting it here would turn an array or object into a string.
    body += variables[i].second;
  }
  body += "\n}\n";
  return body;
}

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t codePoint = 0;
      // A length of 0 marks an invalid sequence. Just one byte is then skipped, so valid text
      // right after a bad byte survives.
      const std::size_t length = utf8SequenceLength(text.substr(i), &codePoint);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else if (codePoint == 0x2028 || codePoint == 0x2029) {
        // Line and paragraph separators would end a line in JavaScript.
        out += codePoint == 0x2028 ? "\\u2028" : "\\u2029";
        i += length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    // Only ASCII gets here, since the branch above handles bytes from 0x80 and continues the loop
    // itself.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // "<", ">" and "&" are escaped so that the page is safe to embed in HTML.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string jsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += jsonString(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace mailtally::cmd
