#pragma once

// The description of a command-line application: its name, what it does, and its flags. Every
// application also has the built-in flags: "--help" and the hidden output flags "--help-long",
// "--help-man", "--completion-bash", "--completion-script-bash" and "--completion-script-zsh".

#include <string>
#include <string_view>
#include <vector>

namespace mailtally::flags {

enum class FlagKind {
  // Takes one string value, after "=" or as the next word.
  value,
  // Takes no value; "--name" sets it, "--no-name" clears it.
  toggle,
};

struct FlagSpec {
  std::string name;  // Without the leading "--".
  std::string help;
  FlagKind kind = FlagKind::value;
  std::string defaultValue;  // For a toggle: "false".
  bool hidden = false;       // Left out of the help text, the manual page and completion.
};

// Names of the built-in flags, for callers that look at what was read.
inline constexpr std::string_view kHelpFlag = "help";
inline constexpr std::string_view kHelpLongFlag = "help-long";
inline constexpr std::string_view kHelpManFlag = "help-man";
inline constexpr std::string_view kCompletionBashFlag = "completion-bash";
inline constexpr std::string_view kCompletionScriptBashFlag = "completion-script-bash";
inline constexpr std::string_view kCompletionScriptZshFlag = "completion-script-zsh";

class Application {
 public:
  // Starts with the built-in flags; the application's own flags follow in the order added.
  Application(std::string name, std::string description);

  // Adds a flag that takes one string value.
  Application& addValueFlag(std::string name, std::string help, std::string defaultValue,
                            bool hidden = false);
  // Adds a switch whose value reads "true" or "false".
  Application& addToggleFlag(std::string name, std::string help, bool hidden = false);

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  // Every flag, built-in ones first, in definition order.
  const std::vector<FlagSpec>& flags() const { return flags_; }
  // The flag of that name, or nullptr.
  const FlagSpec* find(std::string_view name) const;
  // The flags that help, manual page and completion show, in definition order.
  std::vector<const FlagSpec*> listedFlags() const;

 private:
  std::string name_;
  std::string description_;
  std::vector<FlagSpec> flags_;
};

}  // namespace mailtally::flags
