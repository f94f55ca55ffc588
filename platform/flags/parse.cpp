/*
 * Turns a command line into either the values of all flags or an Exit that holds a status and the
 * text to print. parseCommandLine() has all words read first and only then decides what they mean,
 * so an error found while reading does not hide a request for completion or for a hidden output.
 * The helpers each answer one question about the flags read, and their order in parseCommandLine()
 * settles which answer wins.
 */
#include "platform/flags/parse.h"

#include <optional>
#include <set>
#include <utility>

#include "platform/flags/argument_reader.h"
#include "platform/flags/completion.h"
#include "platform/flags/help_text.h"

namespace mailtally::flags {

namespace {

bool isFlag(const ReadFlag& read, std::string_view name) {
  return read.flag->name == name;
}

// The first hidden output flag read, in either form, prints its output.
std::optional<Exit> hiddenOutput(const Application& application, const ReadArguments& read,
                                 const OutputWidths& widths) {
  // The order on the command line decides, not the order of the checks below: with kHelpManFlag
  // before kHelpLongFlag, the manual page is printed.
  for (const ReadFlag& flag : read.flags) {
    if (isFlag(flag, kHelpLongFlag)) {
      return Exit{0, helpText(application, widths.standardOutput), ""};
    }
    if (isFlag(flag, kHelpManFlag)) {
      return Exit{0, manualPage(application), ""};
    }
    if (isFlag(flag, kCompletionScriptBashFlag)) {
      return Exit{0, bashCompletionScript(application), ""};
    }
    if (isFlag(flag, kCompletionScriptZshFlag)) {
      return Exit{0, zshCompletionScript(application), ""};
    }
  }
  return std::nullopt;
}

const ReadFlag* plainCompletionRequest(const ReadArguments& read) {
  for (const ReadFlag& flag : read.flags) {
    if (isFlag(flag, kCompletionBashFlag) && !flag.negated) {
      return &flag;
    }
  }
  return nullptr;
}

// Compares the flag definitions by address and ignores negation, so a toggle given once plain and
// once negated is repeated too. The result points into read and must not outlive it.
const ReadFlag* firstRepeated(const ReadArguments& read) {
  std::set<const FlagSpec*> seen;
  for (const ReadFlag& flag : read.flags) {
    if (!seen.insert(flag.flag).second) {
      return &flag;
    }
  }
  return nullptr;
}

// Starts with the default of every flag and overwrites those that were read, so each flag of the
// application has an entry. Toggles become "true" or "false". A later reading would replace an
// earlier one, but parseCommandLine() turns repeated flags away first.
FlagValues valuesOf(const Application& application, const ReadArguments& read) {
  std::map<std::string, std::string, std::less<>> values;
  for (const FlagSpec& flag : application.flags()) {
    values[flag.name] = flag.defaultValue;
  }
  for (const ReadFlag& flag : read.flags) {
    values[flag.flag->name] =
        flag.flag->kind == FlagKind::toggle ? (flag.negated ? "false" : "true") : flag.value;
  }
  return FlagValues(std::move(values));
}

}  // namespace

const std::string& FlagValues::value(std::string_view name) const {
  // Static, because a reference to it is returned. An unknown name therefore looks the same as a
  // flag with an empty value.
  static const std::string kNone;
  const auto found = values_.find(name);
  return found == values_.end() ? kNone : found->second;
}

ParseOutcome parseCommandLine(const Application& application,
                              const std::vector<std::string>& arguments, const OutputWidths& widths,
                              FileReader& files) {
  // The first argument is the program's name. Without the check, begin() + 1 would step past the
  // end of an empty list.
  const std::vector<std::string> words =
      arguments.empty() ? std::vector<std::string>()
                        : std::vector<std::string>(arguments.begin() + 1, arguments.end());
  const ReadArguments read = readArguments(application, words, files);

  // What was read is acted on in a fixed order; the first step that applies decides.
  const ReadFlag* completion = plainCompletionRequest(read);
  if (completion == nullptr) {
    if (std::optional<Exit> output = hiddenOutput(application, read, widths)) {
      return *std::move(output);
    }
  } else {
    // The words after the request are the ones typed so far: if it is word 0 of 3, words 1 and 2
    // are passed on.
    const std::vector<std::string> typed(words.begin() + static_cast<long>(completion->origin) + 1,
                                         words.end());
    return Exit{0, completionCandidates(application, typed), ""};
  }
  // Comes after completion, since a command line still being typed may well be in error, but
  // before help, so that an error wins over kHelpFlag.
  if (read.error.has_value()) {
    return commandLineError(programName(application, arguments), read.error->message());
  }
  for (const ReadFlag& flag : read.flags) {
    if (isFlag(flag, kHelpFlag)) {
      // Laid out for standard error, unlike the hidden outputs, and placed in the field that also
      // carries error messages.
      return Exit{0, "", helpText(application, widths.standardError)};
    }
  }
  // Checked last, so a repeated flag does not keep any of the outputs above from being printed.
  if (const ReadFlag* repeated = firstRepeated(read)) {
    return commandLineError(programName(application, arguments),
                            "flag '" + repeated->flag->name + "' cannot be repeated");
  }
  return valuesOf(application, read);
}

std::string programName(const Application& application, const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return application.name();
  }
  std::string_view path = arguments.front();
  // "/opt/tool//" becomes "/opt/tool" and then "tool". A path of slashes alone ends up empty, and
  // the application's name is used instead.
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base.empty() ? application.name() : std::string(base);
}

// For example "tool: error: flag 'x' cannot be repeated, try --help", with a line feed at the end
// and status 1.
Exit commandLineError(std::string_view programName, std::string_view message) {
  std::string line(programName);
  line += ": error: ";
  line += message;
  line += ", try --help\n";
  return Exit{1, "", std::move(line)};
}

}  // namespace mailtally::flags
