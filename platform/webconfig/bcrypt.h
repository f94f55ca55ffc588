#pragma once

// bcrypt through the system's crypt library: the form of a hash, its cost, and whether a
// password matches it.

#include <string>
#include <string_view>

namespace mailtally::webconfig {

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$" and 53 characters of bcrypt's
// base64: the only hashes the crypt library reads as bcrypt.
bool isBcryptHash(std::string_view hash);

// The cost of a hash that isBcryptHash accepts.
int bcryptCost(std::string_view hash);

// A syntactically valid hash of the given cost that no password is known to match, for checks
// that must cost as much as a real one.
std::string bcryptDummyHash(int cost);

// Whether the password hashes to the hash, compared in constant time. A password with a NUL
// byte never matches: the crypt library would see only the part before it.
bool bcryptMatches(std::string_view password, const std::string& hash);

}  // namespace mailtally::webconfig
