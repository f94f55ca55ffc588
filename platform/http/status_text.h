#pragma once

#include <string_view>

namespace mailtally::http {

// The reason phrase of a status code ("OK", "Moved Permanently"), or "" for an unknown code.
std::string_view statusText(int status);

}  // namespace mailtally::http
