/*
 * Keeps all flags in one vector: the constructor puts the built-in ones in, the add methods append
 * and return the application for chaining, and lookup and listing scan it in order. The pointers
 * that find and listedFlags hand out point into that vector, so add every flag before using
 * either: a later addition may move the elements and leave them dangling.
 */
#include "platform/flags/application.h"

#include <utility>

namespace mailtally::flags {

namespace {

FlagSpec builtInToggle(std::string_view name, std::string help, bool hidden) {
  return FlagSpec{std::string(name), std::move(help), FlagKind::toggle, "false", hidden};
}

}  // namespace

Application::Application(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {
  // Only the first is not hidden, so it is the one built-in flag that listedFlags returns.
  flags_ = {
      builtInToggle(kHelpFlag, "Show context-sensitive help (also try --help-long and --help-man).",
                    false),
      builtInToggle(kHelpLongFlag, "Generate long help.", true),
      builtInToggle(kHelpManFlag, "Generate a man page.", true),
      builtInToggle(kCompletionBashFlag, "Output possible completions for the given args.", true),
      builtInToggle(kCompletionScriptBashFlag, "Generate completion script for bash.", true),
      builtInToggle(kCompletionScriptZshFlag, "Generate completion script for ZSH.", true),
  };
}

Application& Application::addValueFlag(std::string name, std::string help, std::string defaultValue,
                                       bool hidden) {
  // Names are not checked for duplicates; find returns the first of that name, so a built-in flag
  // wins over a later namesake.
  flags_.push_back(
      FlagSpec{std::move(name), std::move(help), FlagKind::value, std::move(defaultValue), hidden});
  return *this;
}

Application& Application::addToggleFlag(std::string name, std::string help, bool hidden) {
  flags_.push_back(FlagSpec{std::move(name), std::move(help), FlagKind::toggle, "false", hidden});
  return *this;
}

const FlagSpec* Application::find(std::string_view name) const {
  for (const FlagSpec& flag : flags_) {
    if (flag.name == name) {
      return &flag;
    }
  }
  return nullptr;
}

std::vector<const FlagSpec*> Application::listedFlags() const {
  std::vector<const FlagSpec*> listed;
  for (const FlagSpec& flag : flags_) {
    if (!flag.hidden) {
      listed.push_back(&flag);
    }
  }
  return listed;
}

}  // namespace mailtally::flags
