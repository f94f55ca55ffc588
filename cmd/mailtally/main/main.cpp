/*
 * Sets up the program's routes and registry, reads the command line, then either exits with the
 * status it gave or serves.
 */
#include <variant>

#include "cmd/mailtally/command_line.h"
#include "cmd/mailtally/program.h"
#include "cmd/mailtally/start.h"

int main(int argc, char** argv) {
  mailtally::cmd::Program program(mailtally::cmd::argumentsOf(argc, argv));
  auto read = mailtally::cmd::readProcessCommandLine(argc, argv);
  if (auto* status = std::get_if<int>(&read)) {
    return *status;
  }
  return mailtally::cmd::runMailtally(program, std::get<mailtally::cmd::Settings>(read));
}
