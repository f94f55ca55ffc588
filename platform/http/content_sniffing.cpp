/*
 * Guesses a media type by trying rules in a fixed order, where the first match wins. Tags and the
 * XML opening are looked for after leading white space, signatures at the very first byte, and a
 * scan for control bytes settles what remains. Every input therefore gets a type, an empty one
 * being plain text. The views returned point at string literals, so they outlive the data.
 */
#include "platform/http/content_sniffing.h"

#include <algorithm>
#include <cstddef>

namespace mailtally::http {
namespace {

constexpr std::size_t kSniffLength = 512;

bool isSniffWhiteSpace(char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// An HTML opening: the tag compared without case, then a byte that ends a tag name.
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  // Equal length fails too, since one byte must follow the tag: "<html" is refused and "<html>"
  // accepted.
  if (data.size() <= tag.size()) {
    return false;
  }
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = data[i];
    // Only the data is raised to upper case, so a tag passed in must already be in upper case.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != tag[i]) {
      return false;
    }
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// A signature where '?' in the pattern stands for any byte (for RIFF-style containers).
struct Signature {
  // A view carries its length, so a pattern may hold NUL bytes, even as its first byte.
  std::string_view pattern;
  std::string_view contentType;
};

bool matchesSignature(std::string_view data, std::string_view pattern) {
  if (data.size() < pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != data[i]) {
      return false;
    }
  }
  return true;
}

using namespace std::string_view_literals;

// The order does not matter for overlapping tags: "<BODY>" fails "<B" because 'O' follows it, and
// goes on to match "<BODY".
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

// None of these patterns needs '?' to match a literal '?'.
constexpr Signature kSignatures[] = {
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"RIFF????WEBPVP"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"FORM????AIFF"sv, "audio/aiff"},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF????AVI "sv, "video/avi"},
    {"RIFF????WAVE"sv, "audio/wave"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

bool isBinaryControlByte(char c) {
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass the first comparison. The
  // gaps in the ranges let tab, line feed, form feed, carriage return and ESC count as text.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
         (byte >= 0x1C && byte <= 0x1F);
}

}  // namespace

std::string_view detectContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  const std::size_t firstNonWhiteSpace =
      std::find_if_not(data.begin(), data.end(), isSniffWhiteSpace) - data.begin();
  const std::string_view markup = data.substr(firstNonWhiteSpace);

  for (std::string_view tag : kHtmlTags) {
    if (matchesHtmlTag(markup, tag)) {
      return "text/html; charset=utf-8";
    }
  }
  if (markup.starts_with("<?xml")) {
    return "text/xml; charset=utf-8";
  }
  for (const Signature& signature : kSignatures) {
    // Compared with the data and not the markup: a GIF signature after a space is not recognised.
    if (matchesSignature(data, signature.pattern)) {
      return signature.contentType;
    }
  }
  // Scanning the markup is enough, as the white space skipped before it holds no binary byte.
  if (std::any_of(markup.begin(), markup.end(), isBinaryControlByte)) {
    return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace mailtally::http
