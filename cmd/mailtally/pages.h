#pragma once

// The bodies of the program's own pages: the landing page and the runtime-variables page.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailtally::cmd {

// The HTML landing page with a link to the telemetry path, written into the link unescaped.
std::string landingPage(std::string_view telemetryPath);

// A published variable: its name and its value already in JSON.
using PublishedVariable = std::pair<std::string, std::string>;

// "{\n", the members in ascending byte order of their names joined by ",\n", then "\n}\n".
std::string runtimeVariablesPage(std::vector<PublishedVariable> variables);

// A JSON string: quotes, backslashes and control characters escaped, "<", ">" and "&" as
// \u003c, \u003e and \u0026, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string jsonString(std::string_view text);
std::string jsonStringArray(const std::vector<std::string>& items);

}  // namespace mailtally::cmd
