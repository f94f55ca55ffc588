#pragma once

// Internal to the server: Beast's HTTP parser, made to fill a Request and forget the body.
// Beast's own field container limits a header line to 64 KiB; this one keeps the only limit the
// server sets, that of the whole header.

#include <cstdint>
#include <string_view>
// Beast 1.74's parser trips GCC 12's flow analysis with sanitizers on: a false alarm in the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/basic_parser.hpp>
#pragma GCC diagnostic pop

#include "platform/http/request.h"

namespace mailtally::http::detail {

class RequestHeadParser final : public boost::beast::http::basic_parser<true> {
 public:
  Request& request() { return request_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  static std::string_view toStd(string_view text) { return {text.data(), text.size()}; }

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override {
    request_.method.assign(toStd(method));
    request_.target.assign(toStd(target));
    request_.versionMajor = version / 10;
    request_.versionMinor = version % 10;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override {
    request_.headers.add(toStd(name), toStd(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
};

}  // namespace mailtally::http::detail
