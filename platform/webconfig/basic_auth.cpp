#include "platform/webconfig/basic_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/webconfig/bcrypt.h"

namespace mailtally::webconfig {

namespace {

// Longer credentials than this are no one's: refused before any work is spent on them.
constexpr std::size_t kMaxCredentialChars = 4096;
// Entries beyond one per user could come only from passwords that differ past bcrypt's 72 bytes.
constexpr std::size_t kMaxCachedUsers = 1024;
constexpr int kDefaultCost = 10;

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
           return lower(x) == lower(y);
         });
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// Standard base64 with its padding and nothing else: one text has one encoding, so that two
// different headers never carry the same credentials.
std::optional<std::string> decodeBase64Strict(std::string_view encoded) {
  if (encoded.empty() || encoded.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < 2 && encoded[encoded.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view digits = encoded.substr(0, encoded.size() - padding);
  std::string decoded;
  decoded.reserve(digits.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : digits) {
    const int value = base64Value(c);
    if (value < 0) {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      decoded.push_back(static_cast<char>((bits >> bitCount) & 0xff));
    }
  }
  // What is left over must be the zero bits of the last digit.
  if ((bits & ((1u << bitCount) - 1)) != 0) {
    return std::nullopt;
  }
  return decoded;
}

using Digest = std::array<unsigned char, 32>;

// How many bcrypt checks may run at once. Waiters are served in the order they came, so that a
// few clients that keep sending wrong passwords delay a correct one by their own checks ahead
// of it and no more; a waiter that is not served in time gives up.
class CheckSlots {
 public:
  explicit CheckSlots(std::size_t count) : free_(count) {}

  bool acquire(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      return true;
    }
    Waiter self;
    waiters_.push_back(&self);
    if (self.woken.wait_for(lock, wait, [&self] { return self.granted; })) {
      return true;
    }
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    return false;
  }

  // Gives an acquired slot back on every way out.
  class Held {
   public:
    explicit Held(CheckSlots& slots) : slots_(slots) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { slots_.release(); }

   private:
    CheckSlots& slots_;
  };

  void release() {
    const std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    // The slot passes straight to the first waiter. Notified under the lock: the waiter, and
    // with it the condition variable, lives until it has taken the lock back.
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->woken.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable woken;
    bool granted = false;  // guarded by mutex_
  };

  std::mutex mutex_;
  std::deque<Waiter*> waiters_;  // guarded by mutex_
  std::size_t free_;             // guarded by mutex_
};

int usualCost(const std::map<std::string, std::string, std::less<>>& users) {
  std::map<int, int> counts;
  for (const auto& [user, hash] : users) {
    ++counts[bcryptCost(hash)];
  }
  int cost = kDefaultCost;
  int most = 0;
  for (const auto& [candidate, count] : counts) {
    if (count >= most) {  // a tie goes to the higher cost: the slower side is the safe one
      cost = candidate;
      most = count;
    }
  }
  return cost;
}

std::size_t defaultConcurrentChecks() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency() / 4);
}

}  // namespace

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view headerValue) {
  const std::string_view value = trimmed(headerValue);
  const std::size_t schemeEnd = std::find_if(value.begin(), value.end(), isSpace) - value.begin();
  if (!equalsIgnoringCase(value.substr(0, schemeEnd), "Basic")) {
    return std::nullopt;
  }
  const std::string_view encoded = trimmed(value.substr(schemeEnd));
  if (encoded.size() > kMaxCredentialChars) {
    return std::nullopt;
  }
  std::optional<std::string> decoded = decodeBase64Strict(encoded);
  if (!decoded) {
    return std::nullopt;
  }
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

struct BasicAuth::State {
  State(std::map<std::string, std::string, std::less<>> hashes, Limits limits)
      : users(std::move(hashes)),
        dummyHash(bcryptDummyHash(usualCost(users))),
        slots(limits.concurrentChecks > 0 ? limits.concurrentChecks : defaultConcurrentChecks()),
        slotWait(limits.slotWait) {
    // A salt of this process's own keeps the cached digests from matching any table of known
    // passwords' digests.
    if (::getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size())) {
      std::generate(salt.begin(), salt.end(), [] { return static_cast<unsigned char>(0); });
    }
  }

  Digest digest(const BasicCredentials& credentials) const {
    Digest result{};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    const bool done =
        context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) &&
        EVP_DigestUpdate(context, salt.data(), salt.size()) &&
        EVP_DigestUpdate(context, credentials.user.data(),
                         credentials.user.size() + 1) &&  // with its NUL
        EVP_DigestUpdate(context, credentials.password.data(), credentials.password.size()) &&
        EVP_DigestFinal_ex(context, result.data(), &length);
    EVP_MD_CTX_free(context);
    if (!done) {
      result.fill(0);  // never cached: see remember()
    }
    return result;
  }

  bool cached(const std::string& user, const Digest& sent) const {
    const std::lock_guard lock(cacheMutex);
    const auto entry = cache.find(user);
    return entry != cache.end() &&
           CRYPTO_memcmp(entry->second.data(), sent.data(), sent.size()) == 0;
  }

  void remember(const std::string& user, const Digest& sent) {
    if (sent == Digest{}) {
      return;
    }
    const std::lock_guard lock(cacheMutex);
    if (cache.size() >= kMaxCachedUsers && !cache.contains(user)) {
      cache.erase(cache.begin());
    }
    cache.insert_or_assign(user, sent);
  }

  bool verify(const BasicCredentials& credentials) {
    if (!slots.acquire(slotWait)) {
      return false;
    }
    const CheckSlots::Held held(slots);
    bcryptChecks.fetch_add(1, std::memory_order_relaxed);
    const auto user = users.find(credentials.user);
    const bool known = user != users.end();
    const bool matches = bcryptMatches(credentials.password, known ? user->second : dummyHash);
    return known && matches;
  }

  const std::map<std::string, std::string, std::less<>> users;
  const std::string dummyHash;
  std::array<unsigned char, 16> salt{};
  mutable std::mutex cacheMutex;
  std::map<std::string, Digest, std::less<>> cache;  // guarded by cacheMutex
  CheckSlots slots;
  const std::chrono::milliseconds slotWait;
  std::atomic<std::uint64_t> bcryptChecks{0};
};

BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>> users)
    : BasicAuth(std::move(users), Limits{}) {}

BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>> users, Limits limits)
    : state_(std::make_unique<State>(std::move(users), limits)) {}

BasicAuth::~BasicAuth() = default;

bool BasicAuth::check(std::optional<std::string_view> authorizationHeader) const {
  if (!authorizationHeader) {
    return false;
  }
  const std::optional<BasicCredentials> credentials = parseBasicAuthorization(*authorizationHeader);
  if (!credentials) {
    return false;
  }
  const Digest sent = state_->digest(*credentials);
  if (state_->cached(credentials->user, sent)) {
    return true;
  }
  if (!state_->verify(*credentials)) {
    return false;
  }
  state_->remember(credentials->user, sent);
  return true;
}

std::uint64_t BasicAuth::bcryptChecks() const {
  return state_->bcryptChecks.load(std::memory_order_relaxed);
}

}  // namespace mailtally::webconfig
