/*
 * Turns the YAML text of a web configuration into a WebConfig, or into one Error that names the
 * file, the key and the problem. loadWebConfig reads the file and hands its text to
 * parseWebConfig, which builds the YAML tree and lets Reader walk it section by section. The
 * helpers check the kind of each node on the way and throw a Refusal at the first problem, which
 * ends the walk. The dotted key is passed down along with the node, because the nodes are not
 * asked where they stand.
 */
#include "platform/webconfig/web_config.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/base/text.h"
#include "platform/webconfig/bcrypt.h"
#include "platform/webconfig/config_file.h"
#include "platform/webconfig/header_rules.h"
#include "platform/webconfig/tls_names.h"
#include "platform/webconfig/yaml_tree.h"

namespace mailtally::webconfig {

namespace {

// A refusal deep inside the walk over the document; caught once at the top and turned into the
// Error that names the file.
struct Refusal {
  // The dotted path to the node, such as tls_server_config.min_version; empty when the document as
  // a whole is at fault.
  std::string key;
  std::string problem;
};

// Keys the file's author typed are printed as they stand; anything else (user and header names
// may hold spaces, dots or control characters) is quoted, so that the message stays one line and
// the key stays readable.
std::string keyPart(std::string_view name) {
  // An empty name is quoted as well, or the message would show nothing in its place.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return plain ? std::string(name) : quote(name);
}

// "tls_server_config" and "min_version" give "tls_server_config.min_version"; a top-level key has
// an empty parent and gets no dot. A user named a.b is quoted, so its dot does not look like
// another level.
std::string childKey(std::string_view parent, std::string_view name) {
  return parent.empty() ? keyPart(name) : std::string(parent) + "." + keyPart(name);
}

using Kind = YamlValue::Kind;

// The words are chosen to fit after "got" and "a key is". The switch has no default, so a compiler
// can warn when Kind gains a value.
const char* kindName(const YamlValue& node) {
  switch (node.kind) {
    case Kind::scalar:
      return "a text";
    case Kind::sequence:
      return "a list";
    case Kind::mapping:
      return "a mapping";
    case Kind::null:
      break;
  }
  return "nothing";
}

// A null value (an empty "key:" or "~") means the key is not given.
bool given(const YamlValue& node) {
  return node.kind != Kind::null;
}

void expectKind(const YamlValue& node, Kind kind, const char* wanted, const std::string& key) {
  if (node.kind != kind) {
    throw Refusal{key, std::string("expected ") + wanted + ", got " + kindName(node)};
  }
}

std::string text(const YamlValue& node, const std::string& key) {
  expectKind(node, Kind::scalar, "a text", key);
  return node.text;
}

bool boolean(const YamlValue& node, const std::string& key) {
  // Refuses lists, mappings and null before the spelling is looked at.
  const std::string value = text(node, key);
  // Only the plain forms YAML 1.2 reads as booleans: a quoted "true" is a text.
  if (node.plain) {
    if (value == "true" || value == "True" || value == "TRUE") {
      return true;
    }
    if (value == "false" || value == "False" || value == "FALSE") {
      return false;
    }
  }
  // A quoted "true" ends here, and so do yes, on and 1.
  throw Refusal{key, "expected true or false, got " + quote(value)};
}

std::vector<std::string> texts(const YamlValue& node, const std::string& key) {
  expectKind(node, Kind::sequence, "a list", key);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    // The index goes into the key, so a list in place of the second name is reported at
    // cipher_suites[1]. A null item is refused too, not skipped.
    values.push_back(text(node.items[i], key + "[" + std::to_string(i) + "]"));
  }
  return values;
}

// The entries of a mapping in the file's order, each key a text given once.
std::vector<std::pair<std::string, const YamlValue*>> entries(const YamlValue& node,
                                                              const std::string& key) {
  expectKind(node, Kind::mapping, "a mapping", key);
  std::vector<std::pair<std::string, const YamlValue*>> result;
  std::set<std::string, std::less<>> seen;
  for (const YamlEntry& entry : node.entries) {
    if (entry.key.kind != Kind::scalar) {
      throw Refusal{key, std::string("a key is ") + kindName(entry.key) + ", not a text"};
    }
    const std::string& name = entry.key.text;
    // Compares the keys' exact text, so 1 and "1" are the same key while Alice and alice are two.
    // A repeat is refused even if one of the two has no value.
    if (!seen.insert(name).second) {
      throw Refusal{childKey(key, name), "given twice"};
    }
    // Points into the node instead of copying the subtree, so the result must not outlive the
    // tree.
    result.emplace_back(name, &entry.value);
  }
  return result;
}

// Walks the tree and fills the configuration. Its only state is the folder of the configuration
// file, needed for relative paths; methods that name no files are static.
class Reader {
 public:
  explicit Reader(std::string_view fileName)
      : folder_(std::filesystem::path(fileName).parent_path()) {}

  WebConfig read(const YamlValue& document) {
    WebConfig config;
    // An empty document is a valid configuration: everything keeps its default.
    if (!given(document)) {
      return config;
    }
    for (const auto& [name, valuePointer] : entries(document, "")) {
      const YamlValue& value = *valuePointer;
      // Passed over as if the key were not there, so the section keeps its default.
      if (!given(value)) {
        continue;
      }
      if (name == "tls_server_config") {
        config.tls = readTls(value, name);
      } else if (name == "http_server_config") {
        config.http = readHttp(value, name);
      } else if (name == "basic_auth_users") {
        config.basicAuthUsers = readUsers(value, name);
      } else {
        throw Refusal{keyPart(name), "unknown key"};
      }
    }
    return config;
  }

 private:
  // Takes a relative path from the configuration file's folder, not from the working directory: in
  // conf/web.yml, cert.pem becomes conf/cert.pem and /etc/cert.pem stays. The file itself is not
  // opened here.
  std::string path(const YamlValue& node, const std::string& key) const {
    std::string value = text(node, key);
    // An empty text must stay empty, since readTls takes an empty path as not given; joined, it
    // would become the folder.
    if (value.empty() || std::filesystem::path(value).is_absolute()) {
      return value;
    }
    return (folder_ / value).string();
  }

  // Gathers all keys first and checks afterwards how they fit together, because the file may give
  // them in any order. The result is empty when the section sets up no TLS at all.
  std::optional<TlsServerConfig> readTls(const YamlValue& node, const std::string& section) {
    TlsServerConfig tls;
    std::string firstOther;  // the first key given that means nothing without a certificate
    bool maxGiven = false;
    for (const auto& [name, valuePointer] : entries(node, section)) {
      const YamlValue& value = *valuePointer;
      const std::string key = childKey(section, name);
      if (!given(value)) {
        continue;
      }
      if (name == "cert_file") {
        tls.certFile = path(value, key);
        // The two certificate keys skip the note at the end of the loop, so firstOther only ever
        // holds a key that depends on them.
        continue;
      }
      if (name == "key_file") {
        tls.keyFile = path(value, key);
        continue;
      }
      if (name == "client_auth_type") {
        tls.clientAuth = clientAuthNamed(text(value, key), key);
      } else if (name == "client_ca_file") {
        tls.clientCaFile = path(value, key);
      } else if (name == "client_allowed_sans") {
        tls.clientAllowedSans = texts(value, key);
      } else if (name == "min_version") {
        tls.minVersion = versionNamed(text(value, key), key);
      } else if (name == "max_version") {
        tls.maxVersion = versionNamed(text(value, key), key);
        maxGiven = true;
      } else if (name == "cipher_suites") {
        tls.cipherSuites = cipherSuites(value, key);
      } else if (name == "curve_preferences") {
        tls.curvePreferences = curves(value, key);
      } else if (name == "prefer_server_cipher_suites") {
        tls.preferServerCipherSuites = boolean(value, key);
      } else {
        throw Refusal{key, "unknown key"};
      }
      if (firstOther.empty()) {
        // Keeps the first such key in the file's order: with only min_version given, the refusal
        // names tls_server_config.min_version.
        firstOther = key;
      }
    }
    if (tls.certFile.empty() && tls.keyFile.empty()) {
      // Plain HTTP: a client certificate mode or a version without TLS would be a protection
      // the author believes in and the server does not give.
      if (!firstOther.empty()) {
        throw Refusal{firstOther, "needs cert_file and key_file"};
      }
      return std::nullopt;
    }
    // One of the two is set from here on, so each test below finds exactly one half of the pair
    // missing.
    if (tls.keyFile.empty()) {
      throw Refusal{section, "cert_file is given without key_file"};
    }
    if (tls.certFile.empty()) {
      throw Refusal{section, "key_file is given without cert_file"};
    }
    checkClientAuth(tls, section);
    // maxGiven is tested first, as maxVersion may be read only once it was set. Equal versions
    // pass. If the file gives no min_version, the one TlsServerConfig starts with is the bound.
    if (maxGiven && *tls.maxVersion < tls.minVersion) {
      throw Refusal{section + ".max_version", std::string(versionName(*tls.maxVersion)) +
                                                  " is below min_version " +
                                                  versionName(tls.minVersion)};
    }
    return tls;
  }

  // Ties the client certificate keys together: a mode that verifies needs a CA to verify against,
  // and a list of allowed names needs such a mode.
  static void checkClientAuth(const TlsServerConfig& tls, const std::string& section) {
    const bool verifies = tls.clientAuth == ClientAuth::verifyClientCertIfGiven ||
                          tls.clientAuth == ClientAuth::requireAndVerifyClientCert;
    if (verifies && tls.clientCaFile.empty()) {
      throw Refusal{section + ".client_ca_file",
                    std::string("needed by client_auth_type ") + clientAuthName(tls.clientAuth)};
    }
    // The names of a certificate nobody verified prove nothing.
    if (!verifies && !tls.clientAllowedSans.empty()) {
      throw Refusal{section + ".client_allowed_sans",
                    "needs client_auth_type VerifyClientCertIfGiven or RequireAndVerifyClientCert"};
    }
  }

  static ClientAuth clientAuthNamed(const std::string& name, const std::string& key) {
    if (const auto mode = clientAuthFromName(name)) {
      return *mode;
    }
    throw Refusal{key, "unknown client auth type " + quote(name)};
  }

  static TlsVersion versionNamed(const std::string& name, const std::string& key) {
    if (const auto version = versionFromName(name)) {
      return *version;
    }
    throw Refusal{key, "unknown TLS version " + quote(name)};
  }

  // Replaces each IANA name in place by OpenSSL's, so the list keeps the file's order:
  // TLS_RSA_WITH_AES_128_CBC_SHA becomes AES128-SHA.
  static std::vector<std::string> cipherSuites(const YamlValue& node, const std::string& key) {
    std::vector<std::string> names = texts(node, key);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string itemKey = key + "[" + std::to_string(i) + "]";
      // Has to come before the lookup, which does not know these suites and would lead to the
      // vaguer "unknown cipher suite".
      if (isTls13CipherSuite(names[i])) {
        throw Refusal{itemKey, quote(names[i]) + " is a TLS 1.3 suite, which cannot be chosen"};
      }
      const auto openSslName = cipherSuiteOpenSslName(names[i]);
      if (!openSslName) {
        throw Refusal{itemKey, "unknown cipher suite " + quote(names[i])};
      }
      names[i] = *openSslName;
    }
    return names;
  }

  // Works like cipherSuites: the order stays and CurveP256 becomes P-256. The first unknown name
  // ends the reading.
  static std::vector<std::string> curves(const YamlValue& node, const std::string& key) {
    std::vector<std::string> names = texts(node, key);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto group = curveOpenSslName(names[i]);
      if (!group) {
        throw Refusal{key + "[" + std::to_string(i) + "]", "unknown curve " + quote(names[i])};
      }
      names[i] = *group;
    }
    return names;
  }

  static HttpServerConfig readHttp(const YamlValue& node, const std::string& section) {
    HttpServerConfig http;
    for (const auto& [name, valuePointer] : entries(node, section)) {
      const YamlValue& value = *valuePointer;
      const std::string key = childKey(section, name);
      if (!given(value)) {
        continue;
      }
      if (name == "headers") {
        http.headers = readHeaders(value, key);
      } else if (name == "http2") {
        http.http2 = boolean(value, key);
      } else {
        throw Refusal{key, "unknown key"};
      }
    }
    return http;
  }

  // Keeps the headers in the file's order and the names as they were typed; lower case serves only
  // the comparison.
  static std::vector<std::pair<std::string, std::string>> readHeaders(const YamlValue& node,
                                                                      const std::string& section) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::set<std::string, std::less<>> seen;  // HTTP header names do not care about case
    for (const auto& [name, valuePointer] : entries(node, section)) {
      const YamlValue& value = *valuePointer;
      const std::string key = childKey(section, name);
      // Checked before the other rules, so those only see names that are proper tokens.
      if (!isHeaderName(name)) {
        throw Refusal{key, "not a valid header name"};
      }
      if (isServerOwnedHeader(name)) {
        throw Refusal{key, "set by the server itself"};
      }
      // entries refuses only exact repeats; this also catches X-Frame-Options next to
      // x-frame-options.
      if (!seen.insert(lowerCase(name)).second) {
        throw Refusal{key, "given twice"};
      }
      // A header without a value is not skipped like other keys: text refuses it with "expected a
      // text, got nothing". An explicit empty text is allowed.
      std::string headerValue = text(value, key);
      if (!isHeaderValue(headerValue)) {
        throw Refusal{key, "the value holds a control character"};
      }
      headers.emplace_back(name, std::move(headerValue));
    }
    return headers;
  }

  static std::map<std::string, std::string, std::less<>> readUsers(const YamlValue& node,
                                                                   const std::string& section) {
    std::map<std::string, std::string, std::less<>> users;
    for (const auto& [name, valuePointer] : entries(node, section)) {
      const YamlValue& value = *valuePointer;
      const std::string key = childKey(section, name);
      // Basic credentials end the user name at the first ':', so such a user could never log in.
      if (name.find(':') != std::string::npos) {
        throw Refusal{key, "a user name cannot hold ':'"};
      }
      // Refused instead of skipped, so that a user listed without a hash does not silently vanish
      // from the configuration.
      if (!given(value)) {
        throw Refusal{key, "no password hash"};
      }
      std::string hash = text(value, key);
      // Lets bcryptCost and bcryptMatches rely on the form of every hash kept here.
      if (!isBcryptHash(hash)) {
        throw Refusal{key, "not a bcrypt hash ($2a$, $2b$ or $2y$)"};
      }
      // entries lets each name through once, so emplace never meets a name that is already there.
      users.emplace(name, std::move(hash));
    }
    return users;
  }

  std::filesystem::path folder_;
};

// Joins the parts to one line, as in "web config file web.yml: http_server_config.foo: unknown
// key". An empty key is left out together with its colon.
Error fileError(std::string_view fileName, std::string_view key, std::string_view problem) {
  std::string message = "web config file " + std::string(fileName) + ": ";
  if (!key.empty()) {
    message.append(key).append(": ");
  }
  message.append(problem);
  return Error(std::move(message));
}

}  // namespace

// Opens no file: fileName serves only for messages and as the base of relative paths, so a test
// can pass any name.
Result<WebConfig> parseWebConfig(std::string_view yamlText, std::string_view fileName) {
  const Result<YamlValue> document = readYamlDocument(yamlText);
  if (!document) {
    return fileError(fileName, "", document.error().message());
  }
  try {
    // The tree has to live until read returns, since the walk holds pointers into it. Only a
    // Refusal is caught; other exceptions, such as a failed allocation, pass on to the caller.
    return Reader(fileName).read(document.value());
  } catch (const Refusal& refusal) {
    return fileError(fileName, refusal.key, refusal.problem);
  }
}

// Uses the path both for opening and as the file name, so relative certificate paths follow the
// file that was read. A read error carries no key.
Result<WebConfig> loadWebConfig(const std::string& path) {
  Result<std::string> contents = readConfigFile(path);
  if (!contents) {
    return fileError(path, "", contents.error().message());
  }
  return parseWebConfig(contents.value(), path);
}

}  // namespace mailtally::webconfig
