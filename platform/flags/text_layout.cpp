/*
 * Measures and wraps text by code points instead of bytes. wrapText splits its input into words,
 * adds up their character counts and starts a new line when the next word and its space would pass
 * the limit.
 */
#include "platform/flags/text_layout.h"

#include "platform/base/text.h"

namespace mailtally::flags {

namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words are views into the text, so they are valid only as long as its storage.
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhiteSpace(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !isWhiteSpace(text[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = utf8SequenceLength(text.substr(i), &codePoint);
    // An invalid byte has length 0; stepping over it as one character keeps the loop moving.
    i += length == 0 ? 1 : length;
    ++count;
  }
  return count;
}

std::vector<std::string> wrapText(std::string_view text, long long limit) {
  std::vector<std::string> lines;
  std::string line;
  long long lineLength = 0;
  for (std::string_view word : splitWords(text)) {
    const long long wordLength = static_cast<long long>(characterCount(word));
    // With a limit of 10, two five-letter words need 5 + 1 + 5 = 11 and are split.
    if (!line.empty() && lineLength + 1 + wordLength > limit) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified contents, and the checks below rely on an empty line.
      line.clear();
      lineLength = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++lineLength;
    }
    line.append(word);
    lineLength += wordLength;
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace mailtally::flags
