#include "cmd/mailtally/start.h"

namespace mailtally::cmd {

int runMailtally(const Settings&) {
  return 0;
}

}  // namespace mailtally::cmd
