#include "platform/flags/completion.h"

#include <optional>
#include <string_view>

namespace mailtally::flags {

namespace {

// The flag name the words ask about: the last word if it is a flag, else the word before it
// when that is a flag (its value is being typed).
std::optional<std::string_view> flagInQuestion(const std::vector<std::string>& words) {
  if (words.empty()) {
    return std::nullopt;
  }
  const std::string_view last = words.back();
  if (last.starts_with("--")) {
    return last.substr(2);
  }
  if (words.size() >= 2) {
    const std::string_view previous = words[words.size() - 2];
    if (previous.starts_with("--")) {
      return previous.substr(2);
    }
  }
  return std::nullopt;
}

std::string functionName(const Application& application) {
  return "_" + application.name() + "_bash_autocomplete";
}

std::string completionFunctionAndRegistration(const Application& application) {
  const std::string function = functionName(application);
  // COMP_WORDS[0] is the command as typed, so a program run by path asks itself.
  return function +
         "() {\n"
         "    local cur candidates\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    candidates=$(\"${COMP_WORDS[0]}\" --completion-bash "
         "\"${COMP_WORDS[@]:1:$COMP_CWORD}\")\n"
         "    COMPREPLY=( $(compgen -W \"${candidates}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n"
         "complete -F " +
         function + " -o default " + application.name() + "\n";
}

}  // namespace

std::string completionCandidates(const Application& application,
                                 const std::vector<std::string>& words) {
  const std::optional<std::string_view> name = flagInQuestion(words);
  // No flag offers values to complete, so a complete flag name has nothing to follow it.
  if (!name.has_value() || application.find(*name) != nullptr) {
    return "";
  }
  std::string out;
  for (const FlagSpec* flag : application.listedFlags()) {
    if (!out.empty()) {
      out += '\n';
    }
    out += "--" + flag->name;
  }
  return out;
}

std::string bashCompletionScript(const Application& application) {
  return completionFunctionAndRegistration(application);
}

std::string zshCompletionScript(const Application& application) {
  return "#compdef " + application.name() +
         "\n"
         "autoload -U compinit && compinit\n"
         "autoload -U bashcompinit && bashcompinit\n"
         "\n" +
         completionFunctionAndRegistration(application);
}

}  // namespace mailtally::flags
