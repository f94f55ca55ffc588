/*
 * Answers a scope name with the text to send for it. The constructor fills a map with generated
 * replies, which stays unchanged afterwards; lookup() tries a file in the tables directory first
 * and falls back to that map. Both sources pass through brokenReply(), the generated ones once at
 * construction and the files at each read.
 */
#include "tools/stats_standin/table_set.h"

#include <utility>

#include "platform/base/logger.h"
#include "tools/stats_standin/file_descriptor.h"
#include "tools/stats_standin/reply_plan.h"
#include "tools/stats_standin/table_generator.h"

namespace mailtally::standin {

bool isSafeTableName(std::string_view scope) {
  // Refusing a leading dot rules out "." and "..", while "a..b" passes because it is still a
  // single file name.
  if (scope.empty() || scope.front() == '.') {
    return false;
  }
  for (const char c : scope) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

TableSet::TableSet(const StandinOptions& options, long long nowSeconds)
    : tablesDir_(options.tablesDir), misbehaving_(options.misbehaving) {
  GeneratedTables tables = generateTables(options.users, nowSeconds, options.order);
  auto add = [this](std::string scope, std::string reply) {
    // Must come before the emplace below, which moves the scope away.
    reply = brokenReply(reply, misbehaving_.forScope(scope));
    generated_.emplace(std::move(scope), std::make_shared<const std::string>(std::move(reply)));
  };
  add("user", std::move(tables.user));
  add("domain", std::move(tables.domain));
  add("ip", std::move(tables.ip));
  add("global", std::move(tables.global));
  // Dovecot also knows these levels; the stand-in never has entries for them.
  add("session", "\n");
  add("command", "\n");
}

std::shared_ptr<const std::string> TableSet::lookup(std::string_view scope) const {
  if (!tablesDir_.empty() && isSafeTableName(scope)) {
    // A null result only means that no file could be used, so the generated table still gets its
    // turn.
    if (auto table = readTableFile(scope)) {
      return table;
    }
  }
  const auto found = generated_.find(scope);
  return found == generated_.end() ? nullptr : found->second;
}

std::shared_ptr<const std::string> TableSet::readTableFile(std::string_view scope) const {
  auto content = readWholeFile(tablesDir_ + "/" + std::string(scope) + ".txt");
  if (!content) {
    // An error without a message is passed over in silence.
    if (!content.error().message().empty()) {
      standardLogger().print(content.error().message());
    }
    return nullptr;
  }
  return std::make_shared<const std::string>(
      brokenReply(content.value(), misbehaving_.forScope(scope)));
}

}  // namespace mailtally::standin
