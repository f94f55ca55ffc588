#include <variant>

#include "cmd/mailtally/command_line.h"
#include "cmd/mailtally/program.h"
#include "cmd/mailtally/start.h"
#include "platform/base/allocator_tuning.h"

int main(int argc, char** argv) {
  // Every scrape of a large table allocates and frees the same tens of megabytes again.
  (void)mailtally::keepFreedMemoryForReuse();
  mailtally::cmd::Program program(mailtally::cmd::argumentsOf(argc, argv));
  auto read = mailtally::cmd::readProcessCommandLine(argc, argv);
  if (auto* status = std::get_if<int>(&read)) {
    return *status;
  }
  return mailtally::cmd::runMailtally(program, std::get<mailtally::cmd::Settings>(read));
}
