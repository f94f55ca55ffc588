#pragma once

// Shell completion: the candidates printed for "--completion-bash", and the bash and zsh scripts
// that ask the program for them.

#include <string>
#include <vector>

#include "platform/flags/application.h"

namespace mailtally::flags {

// The candidates for the words typed so far (those after "--completion-bash", the word being
// completed last), joined by line feeds with none after the last. The shell script filters
// them by the word being completed.
std::string completionCandidates(const Application& application,
                                 const std::vector<std::string>& words);

// A bash script that registers completion for the command named like the application.
std::string bashCompletionScript(const Application& application);

// The same function and registration for zsh, through zsh's bash compatibility layer.
std::string zshCompletionScript(const Application& application);

}  // namespace mailtally::flags
