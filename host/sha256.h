// SHA-256, for texts that must be told apart without being disclosed.
#ifndef KVDISKBENCH_SHA256_H
#define KVDISKBENCH_SHA256_H

#include <string>
#include <string_view>

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

#endif
