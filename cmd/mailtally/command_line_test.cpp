/*
 * Pins down what reading a command line gives: either the settings, or the status and the two
 * texts the process ends with. Most tests are tables of words that go through invoked(), which
 * puts the program path in front, and read(), which hands readCommandLine a new set of in-memory
 * argument files. expectExits() compares the command lines that end the process, and describe()
 * adds the words of a failing case to the message. The help, manual and completion texts are
 * written out whole, so a change to a flag or its wording has to be made here too.
 */
#include "cmd/mailtally/command_line.h"

#include <gtest/gtest.h>

#include "platform/flags/memory_file_reader.h"

namespace mailtally::cmd {
namespace {

// Ends each line with a newline, the last one too, so a closing "" in a list leaves a blank line
// at the end of the text.
std::string lines(std::initializer_list<std::string_view> all) {
  std::string text;
  for (std::string_view line : all) {
    text.append(line);
    text += '\n';
  }
  return text;
}

// Help texts start after 32 columns and get the 48 that are left of 80: the first breaks after
// "try" at 37 characters, because " --help-long" would make it 49. A flag with its default needs
// two spaces before that column. --web.listen-address ends at column 30 and just fits;
// --web.telemetry-path ends at 33, so its help moves to the next line and the two spaces stay
// behind it. Flags that are accepted but hidden, such as --help-long, are absent.
const std::string kHelpAt80 = lines({
    "usage: mailtally [<flags>]",
    "",
    "Prometheus metrics exporter for Dovecot",
    "",
    "Flags:",
    "  --help                        Show context-sensitive help (also try",
    "                                --help-long and --help-man).",
    "  --web.listen-address=\":9166\"  Address to listen on for web interface and",
    "                                telemetry.",
    "  --web.telemetry-path=\"/metrics\"  ",
    "                                Path under which to expose metrics.",
    "  --dovecot.socket-path=\"/var/run/dovecot/stats\"  ",
    "                                Path to the UNIX domain socket of Dovecot's",
    "                                statistics service.",
    "  --dovecot.scopes=\"user\"       Stats scopes to query (comma separated)",
    "  --web.systemd-socket          Serve on the listening socket handed over by",
    "                                systemd instead of --web.listen-address.",
    "  --web.max-requests=\"0\"        Maximum number of scrapes served at once; 0 for",
    "                                no limit.",
    "  --web.config.file=\"\"          Web configuration file (YAML): TLS, basic",
    "                                authentication, headers.",
    "",
});

// With 88 columns for the help texts even the longest, at 85 characters, does not wrap. The flag
// column does not move with the width, so --web.telemetry-path still has its help on a line of its
// own. Neighbouring literals with no comma between them are one line of output.
const std::string kHelpAt120 = lines({
    "usage: mailtally [<flags>]",
    "",
    "Prometheus metrics exporter for Dovecot",
    "",
    "Flags:",
    "  --help                        Show context-sensitive help (also try --help-long and "
    "--help-man).",
    "  --web.listen-address=\":9166\"  Address to listen on for web interface and telemetry.",
    "  --web.telemetry-path=\"/metrics\"  ",
    "                                Path under which to expose metrics.",
    "  --dovecot.socket-path=\"/var/run/dovecot/stats\"  ",
    "                                Path to the UNIX domain socket of Dovecot's statistics "
    "service.",
    "  --dovecot.scopes=\"user\"       Stats scopes to query (comma separated)",
    "  --web.systemd-socket          Serve on the listening socket handed over by systemd "
    "instead of --web.listen-address.",
    "  --web.max-requests=\"0\"        Maximum number of scrapes served at once; 0 for no limit.",
    "  --web.config.file=\"\"          Web configuration file (YAML): TLS, basic authentication, "
    "headers.",
    "",
});

// Each help text stays on one line whatever its length, because roff fills lines itself.
const std::string kManualPage = lines({
    ".TH mailtally 1  \"\"",
    ".SH \"NAME\"",
    "mailtally",
    ".SH \"SYNOPSIS\"",
    ".TP",
    "\\fBmailtally [<flags>]\\fR",
    "",
    ".SH \"DESCRIPTION\"",
    "Prometheus metrics exporter for Dovecot",
    ".SH \"OPTIONS\"",
    ".TP",
    "\\fB--help\\fR",
    "Show context-sensitive help (also try --help-long and --help-man).",
    ".TP",
    "\\fB--web.listen-address=\":9166\"\\fR",
    "Address to listen on for web interface and telemetry.",
    ".TP",
    "\\fB--web.telemetry-path=\"/metrics\"\\fR",
    "Path under which to expose metrics.",
    ".TP",
    "\\fB--dovecot.socket-path=\"/var/run/dovecot/stats\"\\fR",
    "Path to the UNIX domain socket of Dovecot's statistics service.",
    ".TP",
    "\\fB--dovecot.scopes=\"user\"\\fR",
    "Stats scopes to query (comma separated)",
    ".TP",
    "\\fB--web.systemd-socket\\fR",
    "Serve on the listening socket handed over by systemd instead of --web.listen-address.",
    ".TP",
    "\\fB--web.max-requests=\"0\"\\fR",
    "Maximum number of scrapes served at once; 0 for no limit.",
    ".TP",
    "\\fB--web.config.file=\"\"\\fR",
    "Web configuration file (YAML): TLS, basic authentication, headers.",
});

// Joined by newlines with none at the end, unlike the texts made by lines(). The hidden flags are
// left out, as in the help.
const std::string kAllCandidates =
    "--help\n--web.listen-address\n--web.telemetry-path\n--dovecot.socket-path\n--dovecot.scopes"
    "\n--web.systemd-socket\n--web.max-requests\n--web.config.file";

// A full path, so that messages expected to begin with "mailtally:" also show that the directories
// are dropped.
constexpr const char* kProgram = "/usr/local/bin/mailtally";

flags::MemoryFileReader argumentFiles() {
  flags::MemoryFileReader files;
  // Each line is one argument and the # line is skipped, which leaves --dovecot.scopes and global.
  files.addFile("args.txt", "# the scopes\n--dovecot.scopes\nglobal\n");
  // The carriage return before the newline must not end up in the value, which is expected to be
  // global,user.
  files.addFile("value.txt", "global,user\r\n");
  files.addFile("self.txt", "@self.txt\n");
  // One byte over the longest line accepted, 65535.
  files.addFile("long.txt", std::string(65536, 'x') + "\n");
  files.addFile("help-man.txt", "--help-man\n");
  // Opens but fails on reading, while secret.txt fails on opening; the two give different
  // messages.
  files.addUnreadable("dir", "Is a directory");
  files.addUnopenable("secret.txt", "Permission denied");
  // a0 names a1 four times, and so on, down to a10: 4^10 arguments from 171 bytes.
  for (int i = 0; i < 10; ++i) {
    // The chain is 11 files deep, well within the 32 levels allowed, so what stops @a0 is the
    // count of openings: following all the names would take 1398101 of them.
    const std::string next = "@a" + std::to_string(i + 1) + "\n";
    files.addFile("a" + std::to_string(i), next + next + next + next);
  }
  files.addFile("a10", "--help\n");
  return files;
}

// The reader is built anew for each call, so no case depends on what another one opened. Widths
// left out must lay help out for 80 columns, which the comparisons with kHelpAt80 rely on.
std::variant<Settings, CommandLineExit> read(std::vector<std::string> arguments,
                                             flags::OutputWidths widths = {}) {
  flags::MemoryFileReader files = argumentFiles();
  return readCommandLine(arguments, widths, files);
}

// Works on its own copy of the words, so the entry in a table stays as written for describe().
std::vector<std::string> invoked(std::vector<std::string> words) {
  words.insert(words.begin(), kProgram);
  return words;
}

// The brackets make empty words visible: an empty word followed by a reads " [] [a]". Long words
// are cut at 80 bytes to keep the message readable.
std::string describe(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += " [" + word.substr(0, 80) + "]";
  }
  return text;
}

// The expected settings are filled in the order Settings declares its members, and those left off
// keep their defaults; a member added in the middle would shift the values here. An argument file
// is expanded only when its name is a word of its own: "--dovecot.scopes @value.txt" takes the
// value from the file, while "--dovecot.scopes=@value.txt" keeps the text @value.txt. Values are
// kept as typed, be they empty, "-" or a path with a slash at the end, but max-requests is read as
// a decimal number, so 007 gives 7.
TEST(ReadCommandLine, YieldsTheSettings) {
  const struct {
    std::vector<std::string> words;
    Settings settings;
  } cases[] = {
      {{}, Settings{}},
      {{"--web.listen-address=127.0.0.1:9999"},
       {"127.0.0.1:9999", "/metrics", "/var/run/dovecot/stats", "user"}},
      {{"--web.listen-address", "127.0.0.1:9999"},
       {"127.0.0.1:9999", "/metrics", "/var/run/dovecot/stats", "user"}},
      {{"--dovecot.scopes=global,user", "--dovecot.socket-path", "/run/stats",
        "--web.telemetry-path=/m", "--web.listen-address=:1"},
       {":1", "/m", "/run/stats", "global,user"}},
      {{"@args.txt"}, {":9166", "/metrics", "/var/run/dovecot/stats", "global"}},
      {{"--dovecot.scopes", "@value.txt"},
       {":9166", "/metrics", "/var/run/dovecot/stats", "global,user"}},
      {{"--dovecot.scopes=@value.txt"},
       {":9166", "/metrics", "/var/run/dovecot/stats", "@value.txt"}},
      {{"--dovecot.scopes=", "--web.listen-address", ""},
       {"", "/metrics", "/var/run/dovecot/stats", ""}},
      {{"--dovecot.socket-path=-"}, {":9166", "/metrics", "-", "user"}},
      {{"--web.telemetry-path=/metrics/"},
       {":9166", "/metrics/", "/var/run/dovecot/stats", "user"}},
      {{"--"}, Settings{}},
      {{"--web.max-requests=30"},
       {":9166", "/metrics", "/var/run/dovecot/stats", "user", false, 30}},
      {{"--web.max-requests", "0"}, Settings{}},
      {{"--web.max-requests=007"},
       {":9166", "/metrics", "/var/run/dovecot/stats", "user", false, 7}},
      {{"--web.config.file=/etc/mailtally/web.yml"},
       {":9166", "/metrics", "/var/run/dovecot/stats", "user", false, 0, "/etc/mailtally/web.yml"}},
  };
  for (const auto& c : cases) {
    const auto outcome = read(invoked(c.words));
    // Ends the test on the wrong alternative, since std::get below would throw. The EXPECT lines
    // go on, so one run shows each member that differs.
    ASSERT_TRUE(std::holds_alternative<Settings>(outcome)) << describe(c.words);
    const Settings& settings = std::get<Settings>(outcome);
    EXPECT_EQ(settings.listenAddress, c.settings.listenAddress) << describe(c.words);
    EXPECT_EQ(settings.metricsPath, c.settings.metricsPath) << describe(c.words);
    EXPECT_EQ(settings.socketPath, c.settings.socketPath) << describe(c.words);
    EXPECT_EQ(settings.dovecotScopes, c.settings.dovecotScopes) << describe(c.words);
    EXPECT_EQ(settings.maxRequests, c.settings.maxRequests) << describe(c.words);
    EXPECT_EQ(settings.webConfigFile, c.settings.webConfigFile) << describe(c.words);
  }
}

// With an empty list there is no first element to take the program name from, and with argc 0 the
// argv holds just its closing null pointer; neither may be read as a name.
TEST(ReadCommandLine, WithoutEvenAProgramNameYieldsTheDefaults) {
  EXPECT_TRUE(std::holds_alternative<Settings>(read({})));
  char* none[] = {nullptr};
  EXPECT_TRUE(std::holds_alternative<Settings>(readProcessCommandLine(0, none)));
}

// The words leave out the program name, which expectExits() adds.
struct ExitCase {
  std::vector<std::string> words;
  int status;
  std::string standardOutput;
  std::string standardError;
};

// A failed ASSERT returns from this function and not from the calling test: the remaining cases of
// this table are skipped, but the test goes on after the call.
void expectExits(const std::vector<ExitCase>& cases) {
  for (const ExitCase& c : cases) {
    const auto outcome = read(invoked(c.words));
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(outcome)) << describe(c.words);
    const CommandLineExit& exit = std::get<CommandLineExit>(outcome);
    EXPECT_EQ(exit.status, c.status) << describe(c.words);
    EXPECT_EQ(exit.standardOutput, c.standardOutput) << describe(c.words);
    EXPECT_EQ(exit.standardError, c.standardError) << describe(c.words);
  }
}

// An error always has status 1 and leaves standard output empty. The message "unexpected serve"
// becomes "mailtally: error: unexpected serve, try --help" with a newline.
ExitCase error(std::vector<std::string> words, const std::string& message) {
  return ExitCase{std::move(words), 1, "", "mailtally: error: " + message + ", try --help\n"};
}

// The switch takes no value, so the word after it is read as the next argument.
TEST(ReadCommandLine, ReadsTheSystemdSocketSwitch) {
  const struct {
    std::vector<std::string> words;
    bool systemdSocket;
  } cases[] = {
      {{}, false},
      {{"--web.systemd-socket"}, true},
      {{"--no-web.systemd-socket"}, false},
      {{"--web.systemd-socket", "--web.listen-address", ":1"}, true},
  };
  for (const auto& c : cases) {
    const auto outcome = read(invoked(c.words));
    ASSERT_TRUE(std::holds_alternative<Settings>(outcome)) << describe(c.words);
    EXPECT_EQ(std::get<Settings>(outcome).systemdSocket, c.systemdSocket) << describe(c.words);
  }
  // Text after "=" is refused even when it is "true". The plain and the "--no-" form count as the
  // same flag, so giving both is a repetition, and the message names the flag without its dashes.
  expectExits({
      error({"--web.systemd-socket=true"}, "unexpected true"),
      error({"--web.systemd-socket", "--no-web.systemd-socket"},
            "flag 'web.systemd-socket' cannot be repeated"),
  });
}

// A word that starts with a dash does not serve as the value of the flag before it, and this is
// judged after expansion: @help-man.txt becomes --help-man and leaves --dovecot.scopes without a
// value. Such a value needs the "=" form. After "--" nothing is a flag or an argument file any
// more, so --help and @args.txt are reported as stray words. The "--no-" form exists for switches
// only, hence --no-web.listen-address is unknown.
TEST(ReadCommandLine, ReportsEachKindOfError) {
  // The 23-digit max-requests value is refused because it does not fit a 64-bit std::size_t, whose
  // largest value has 20 digits; it must not wrap round to some other limit.
  expectExits({
      error({"--verbose"}, "unknown long flag '--verbose'"),
      error({"--version"}, "unknown long flag '--version'"),
      error({"--no-web.listen-address"}, "unknown long flag '--no-web.listen-address'"),
      error({"--no-help=x"}, "unexpected x"),
      error({"-h"}, "unknown short flag '-h'"),
      error({"-"}, "unknown short flag '-'"),
      error({"-web.listen-address=x"}, "unknown short flag '-w'"),
      error({"--web.listen-address"}, "expected argument for flag '--web.listen-address'"),
      error({"--web.listen-address", "--help"},
            "expected argument for flag '--web.listen-address'"),
      error({"--dovecot.scopes", "-x"}, "expected argument for flag '--dovecot.scopes'"),
      error({"--dovecot.scopes", "@help-man.txt"}, "expected argument for flag '--dovecot.scopes'"),
      error({"--dovecot.scopes=a", "--dovecot.scopes", "b"},
            "flag 'dovecot.scopes' cannot be repeated"),
      error({"--no-help", "--help", "--help=x"}, "unexpected x"),
      error({"serve"}, "unexpected serve"),
      error({""}, "unexpected "),
      error({"--help=false"}, "unexpected false"),
      error({"--", "--help"}, "unexpected --help"),
      error({"--", "@args.txt"}, "unexpected @args.txt"),
      error({"@"}, "expected @ file to expand arguments from"),
      error({"@missing.txt"},
            "failed to open arguments file \"missing.txt\": No such file or directory"),
      error({"@secret.txt"}, "failed to open arguments file \"secret.txt\": Permission denied"),
      error({"@dir"}, "failed to read arguments from \"dir\": Is a directory"),
      error({"@long.txt"},
            "failed to read arguments from \"long.txt\": line longer than 65535 bytes"),
      error({"@self.txt"},
            "failed to read arguments from \"self.txt\": argument files nested more than 32 levels "
            "deep"),
      error({"@a0"},
            "failed to open arguments file \"a10\": argument files opened more than 10000 times"),
      // The landing page and the runtime-variables page take these paths.
      error({"--web.telemetry-path="}, "telemetry path \"\" is reserved for the landing page"),
      error({"--web.telemetry-path", "/"}, "telemetry path \"/\" is reserved for the landing page"),
      error({"--web.telemetry-path=/debug/vars"},
            "telemetry path \"/debug/vars\" is reserved for the runtime-variables page"),
      // Only a whole number of zero or more is a limit of scrapes.
      error({"--web.max-requests="},
            "invalid value \"\" for flag '--web.max-requests': a whole "
            "number of 0 or more is expected"),
      error({"--web.max-requests=-1"},
            "invalid value \"-1\" for flag '--web.max-requests': a "
            "whole number of 0 or more is expected"),
      error({"--web.max-requests=+2"},
            "invalid value \"+2\" for flag '--web.max-requests': a "
            "whole number of 0 or more is expected"),
      error({"--web.max-requests=2.5"},
            "invalid value \"2.5\" for flag '--web.max-requests': "
            "a whole number of 0 or more is expected"),
      error({"--web.max-requests", "99999999999999999999999"},
            "invalid value \"99999999999999999999999\" for flag '--web.max-requests': a whole "
            "number of 0 or more is expected"),
  });
}

// A hidden output flag acts as soon as it is read, so its place matters: "--help-man --verbose"
// prints the manual, while "--verbose --help-man" stops at the unknown flag. --help waits until
// all words are read, so a reading error on either side of it wins. Repeated flags and reserved
// telemetry paths are looked at after help, which is why "--web.telemetry-path=/ --help" still
// prints help.
TEST(ReadCommandLine, ActsOnWhatWasReadInTheFixedOrder) {
  // --help succeeds with status 0 yet writes to standard error; --help-long writes the same text
  // to standard output.
  const auto help = [](std::vector<std::string> words) {
    return ExitCase{std::move(words), 0, "", kHelpAt80};
  };
  const auto out = [](std::vector<std::string> words, std::string text) {
    return ExitCase{std::move(words), 0, std::move(text), ""};
  };
  // The zsh entry takes its expected text from a second read, because only the choice between the
  // two scripts matters here; PrintsCompletionScripts checks the text itself.
  expectExits({
      // Hidden output flags first, in the order read, in either form, despite later errors.
      out({"--help-man", "--verbose"}, kManualPage),
      out({"--no-help-man"}, kManualPage),
      out({"--help-man=x"}, kManualPage),
      out({"@help-man.txt", "@missing.txt"}, kManualPage),
      out({"--help", "--help-long", "--help-man"}, kHelpAt80),
      out({"--completion-script-zsh", "--completion-script-bash"},
          std::get<CommandLineExit>(read({"mailtally", "--completion-script-zsh"})).standardOutput),
      error({"--verbose", "--help-man"}, "unknown long flag '--verbose'"),
      // Then completion, whatever else is wrong, and ahead of the hidden output flags.
      out({"--completion-bash", "--help-man", "--"}, kAllCandidates),
      out({"--completion-bash", "--verbose", "--web.listen-address"}, ""),
      out({"--completion-bash", "--bogus"}, kAllCandidates),
      out({"--no-completion-bash", "--help-man"}, kManualPage),
      // Then the reading error; then help; then a repeated flag.
      error({"--help", "--verbose"}, "unknown long flag '--verbose'"),
      error({"--verbose", "--help"}, "unknown long flag '--verbose'"),
      error({"--dovecot.scopes=a", "--dovecot.scopes=b", "serve"}, "unexpected serve"),
      help({"--help"}),
      help({"--no-help"}),
      help({"--web.listen-address=:1", "--help", "--dovecot.scopes", "x"}),
      help({"--help", "--help"}),
      help({"--dovecot.scopes=a", "--dovecot.scopes=b", "--help"}),
      help({"--web.telemetry-path=/", "--help"}),
      out({"--help-long", "--no-help-long"}, kHelpAt80),
  });
}

// Calls read() without invoked() in order to choose the program name.
TEST(ReadCommandLine, PrefixesErrorsWithTheNameAsInvoked) {
  const auto outcome = read({"/opt/links/othername", "--verbose"});
  EXPECT_EQ(std::get<CommandLineExit>(outcome).standardError,
            "othername: error: unknown long flag '--verbose', try --help\n");
  // The name as invoked goes into error messages only: the usage line of the help still says
  // mailtally.
  const auto help = read({"/opt/links/othername", "--help"});
  EXPECT_EQ(std::get<CommandLineExit>(help).standardError, kHelpAt80);
  // An empty program name falls back to mailtally.
  EXPECT_EQ(std::get<CommandLineExit>(read({"", "-x"})).standardError,
            "mailtally: error: unknown short flag '-x', try --help\n");
}

// The first width is that of standard error, where --help goes, and the second that of standard
// output, where --help-long goes. They differ in both calls, so using the wrong one gives the
// wrong layout.
TEST(ReadCommandLine, LaysHelpOutForTheStreamItGoesTo) {
  const auto help = read(invoked({"--help"}), {120, 80});
  EXPECT_EQ(std::get<CommandLineExit>(help).standardError, kHelpAt120);
  const auto longHelp = read(invoked({"--help-long"}), {80, 120});
  EXPECT_EQ(std::get<CommandLineExit>(longHelp).standardOutput, kHelpAt120);
}

// The last typed word decides. If it starts with "--" and is not a complete flag, all candidates
// are offered without filtering by prefix, so "--w" brings --help as well; the shell script
// narrows them down. A complete flag, or the place of a flag's value, gets nothing.
TEST(ReadCommandLine, OffersFlagsForCompletion) {
  const struct {
    std::vector<std::string> typed;
    std::string candidates;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"serve"}, ""},
      {{"--"}, kAllCandidates},
      {{"--web."}, kAllCandidates},
      {{"--dovecot.scopes=a", "--w"}, kAllCandidates},
      {{"--bogus", ""}, kAllCandidates},
      {{"--web.listen-address"}, ""},
      {{"--web.listen-address", ""}, ""},
      {{"--web.listen-address", ":91"}, ""},
      {{"--help-man"}, ""},
      {{"--completion-bash"}, ""},
      {{"--web.listen-address", ":1", ""}, ""},
  };
  for (const auto& c : cases) {
    // The typed words follow --completion-bash, the order in which the completion script passes
    // them.
    std::vector<std::string> words = {"--completion-bash"};
    words.insert(words.end(), c.typed.begin(), c.typed.end());
    const auto outcome = read(invoked(words));
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(outcome)) << describe(c.typed);
    const CommandLineExit& exit = std::get<CommandLineExit>(outcome);
    // A half-typed line is no error: "--bogus" still ends with status 0 and an empty standard
    // error, so nothing disturbs the prompt.
    EXPECT_EQ(exit.status, 0) << describe(c.typed);
    EXPECT_EQ(exit.standardOutput, c.candidates) << describe(c.typed);
    EXPECT_EQ(exit.standardError, "") << describe(c.typed);
  }
}

TEST(ReadCommandLine, PrintsCompletionScripts) {
  // The slice passes the words from the first argument up to the cursor. For "mailtally
  // --web.systemd-socket --w", COMP_CWORD is 2, so both arguments are passed, and compgen keeps
  // the candidates that begin with --w. With no candidates, "-o default" lets the shell offer file
  // names, which suits a flag that expects a path.
  const std::string function =
      "_mailtally_bash_autocomplete() {\n"
      "    local cur candidates\n"
      "    COMPREPLY=()\n"
      "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      "    candidates=$(\"${COMP_WORDS[0]}\" --completion-bash "
      "\"${COMP_WORDS[@]:1:$COMP_CWORD}\")\n"
      "    COMPREPLY=( $(compgen -W \"${candidates}\" -- \"${cur}\") )\n"
      "    return 0\n"
      "}\n"
      "complete -F _mailtally_bash_autocomplete -o default mailtally\n";
  EXPECT_EQ(std::get<CommandLineExit>(read(invoked({"--completion-script-bash"}))).standardOutput,
            function);
  // zsh gets the same function; bashcompinit has to be loaded ahead of it because it supplies the
  // complete and compgen commands that the function needs.
  EXPECT_EQ(std::get<CommandLineExit>(read(invoked({"--completion-script-zsh"}))).standardOutput,
            "#compdef mailtally\n"
            "autoload -U compinit && compinit\n"
            "autoload -U bashcompinit && bashcompinit\n"
            "\n" +
                function);
}

}  // namespace
}  // namespace mailtally::cmd
