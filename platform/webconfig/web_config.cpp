#include "platform/webconfig/web_config.h"

namespace mailtally::webconfig {

Result<WebConfig> parseWebConfig(std::string_view, std::string_view fileName) {
  return Error("web config file " + std::string(fileName) + ": not read yet");
}

Result<WebConfig> loadWebConfig(const std::string& path) {
  return parseWebConfig({}, path);
}

}  // namespace mailtally::webconfig
