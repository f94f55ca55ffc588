/*
 * Runs the detection over a table of bodies with their expected types, then checks the edge of the
 * part it looks at. The table pairs near misses with matches, such as a tag without its ending
 * byte, so a looser comparison would show up.
 */
#include "platform/http/content_sniffing.h"

#include <gtest/gtest.h>

#include <string>

namespace mailtally::http {
namespace {

using namespace std::string_literals;

TEST(ContentSniffingTest, DetectsTypesFromTheFirstBytes) {
  const struct {
    // A std::string built with the s suffix keeps embedded NUL bytes, where a plain literal would
    // be cut at the first one.
    std::string data;
    std::string_view expected;
  } cases[] = {
      {"\n\t\t\t<html>\n\t\t\t<head><title>Mailtally</title></head>", "text/html; charset=utf-8"},
      {"<!doctype html><p>", "text/html; charset=utf-8"},
      {"  <BODY onload=x>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<a href='/metrics'>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no byte ends the tag
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"# HELP up 1\nup 1\n", "text/plain; charset=utf-8"},
      {"{\"a\":1}", "text/plain; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"\xef\xbb\xbfhello"s, "text/plain; charset=utf-8"},
      {"text\x00with a NUL"s, "application/octet-stream"},
      {"\x01\x02\x03"s, "application/octet-stream"},
      {"caf\xc3\xa9 \x1b[0m"s, "text/plain; charset=utf-8"},  // ESC is not binary
  };
  for (const auto& c : cases) {
    // The body is printed on failure, as the loop alone would not tell which row failed.
    EXPECT_EQ(detectContentType(c.data), c.expected) << c.data;
  }
}

TEST(ContentSniffingTest, LooksOnlyAtTheFirst512Bytes) {
  // The NUL sits at index 512, the first byte left out; in the next line it sits at index 511, the
  // last one examined.
  EXPECT_EQ(detectContentType(std::string(512, 'a') + '\x00'), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(511, 'a') + '\x00'), "application/octet-stream");
}

}  // namespace
}  // namespace mailtally::http
