#include <variant>

#include "cmd/mailtally/command_line.h"
#include "cmd/mailtally/start.h"

int main(int argc, char** argv) {
  auto read = mailtally::cmd::readProcessCommandLine(argc, argv);
  if (auto* status = std::get_if<int>(&read))
    return *status;
  return mailtally::cmd::runMailtally(std::get<mailtally::cmd::Settings>(read));
}
