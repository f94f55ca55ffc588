/*
 * Sorts each word from the argument stream by its leading dashes and turns long flags into entries
 * of the result; other words become errors. The methods report failure by setting the error in the
 * shared result, which ends the loop in run, so flags read before the error are still returned
 * with it. A value flag may take a second word from the stream.
 */
#include "platform/flags/argument_reader.h"

#include <string_view>
#include <utility>

#include "platform/base/text.h"
#include "platform/flags/argument_stream.h"

namespace mailtally::flags {

namespace {

Error unexpected(std::string_view argument) {
  return Error("unexpected " + std::string(argument));
}

Error unknownLongFlag(std::string_view name) {
  return Error("unknown long flag '--" + std::string(name) + "'");
}

// "-" and the first character after it; invalid UTF-8 counts one byte as a character.
Error unknownShortFlag(std::string_view word) {
  // The word must begin with "-". A lone "-" leaves nothing after it and is reported as '-'.
  std::string_view rest = word.substr(1);
  std::size_t length = 0;
  if (!rest.empty()) {
    char32_t codePoint = 0;
    length = utf8SequenceLength(rest, &codePoint);
    if (length == 0) {
      length = 1;
    }
  }
  return Error("unknown short flag '-" + std::string(rest.substr(0, length)) + "'");
}

class Reader {
 public:
  Reader(const Application& application, const std::vector<std::string>& words, FileReader& files)
      : application_(application), stream_(words, files) {}

  ReadArguments run() {
    while (!read_.error.has_value()) {
      Result<std::optional<Word>> word = stream_.next();
      if (!word.ok()) {
        read_.error = word.error();
      } else if (!word.value().has_value()) {
        break;
      } else {
        readWord(*word.value());
      }
    }
    // Moves the result out, so a Reader serves for one run.
    return std::move(read_);
  }

 private:
  void readWord(const Word& word) {
    const std::string& text = word.text;
    // The exact match must come first, since "--" also passes the prefix test below and would be
    // read as a flag with an empty name.
    if (text == "--") {
      readAfterTerminator();
    } else if (text.starts_with("--")) {
      readLongFlag(word);
    } else if (text.starts_with('-')) {
      read_.error = unknownShortFlag(text);
    } else {
      read_.error = unexpected(text);
    }
  }

  // Everything after "--" is positional, and there are no positional arguments.
  void readAfterTerminator() {
    // Taken unexpanded, so "@file" after "--" is reported as written and the file is not opened.
    // With no word left, the loop in run finds the end too and stops without an error.
    Result<std::optional<Word>> word = stream_.nextUnexpanded();
    if (!word.ok()) {
      read_.error = word.error();
    } else if (word.value().has_value()) {
      read_.error = unexpected(word.value()->text);
    }
  }

  void readLongFlag(const Word& word) {
    const std::string_view body = std::string_view(word.text).substr(2);
    const std::size_t equals = body.find('=');
    // Splits at the first "=": "--a=b=c" has the name "a" and the value "b=c". Without "=", substr
    // takes the whole body. "--a=" attaches an empty value, which differs from attaching none.
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) {
      attached = body.substr(equals + 1);
    }

    ReadFlag read{application_.find(name), false, {}, word.origin};
    // The full name is tried first, so a flag whose own name starts with "no-" is not mistaken for
    // a negation. A negated value flag stays unknown and is reported with its "no-".
    if (read.flag == nullptr && name.starts_with("no-")) {
      const FlagSpec* negated = application_.find(name.substr(3));
      if (negated != nullptr && negated->kind == FlagKind::toggle) {
        read.flag = negated;
        read.negated = true;
      }
    }
    if (read.flag == nullptr) {
      read_.error = unknownLongFlag(name);
      return;
    }

    if (read.flag->kind == FlagKind::toggle) {
      // Recorded before the error is set, so "--help=x" yields both the help flag and the error
      // about "x".
      read_.flags.push_back(std::move(read));
      // A switch takes no value: what follows "=" stands on its own, as a positional argument.
      if (attached.has_value()) {
        read_.error = unexpected(*attached);
      }
      return;
    }

    if (attached.has_value()) {
      read.value = std::string(*attached);
      read_.flags.push_back(std::move(read));
      return;
    }
    // This expands "@file", so the value can be the first line of an argument file. An attached
    // "=@file" is kept literally.
    Result<std::optional<Word>> value = stream_.next();
    if (!value.ok()) {
      read_.error = value.error();
      return;
    }
    // A separate value may not start with "-", not even a negative number: "--a -1" fails where
    // "--a=-1" works.
    if (!value.value().has_value() || value.value()->text.starts_with('-')) {
      read_.error = Error("expected argument for flag '--" + std::string(name) + "'");
      return;
    }
    read.value = std::move(value.value()->text);
    read_.flags.push_back(std::move(read));
  }

  const Application& application_;
  ArgumentStream stream_;
  ReadArguments read_;
};

}  // namespace

ReadArguments readArguments(const Application& application, const std::vector<std::string>& words,
                            FileReader& files) {
  return Reader(application, words, files).run();
}

}  // namespace mailtally::flags
