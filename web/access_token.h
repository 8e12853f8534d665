// The secret that the printed URL carries: whoever holds it may start benchmarks.
#ifndef KVDISKBENCH_ACCESS_TOKEN_H
#define KVDISKBENCH_ACCESS_TOKEN_H

#include <cstddef>
#include <string>
#include <string_view>

// 256 bits from the operating system's generator as 64 hex digits; empty when it failed.
std::string access_token_new();

// Compares in time that depends only on the expected token's length, so that a guess learns
// nothing from how long the refusal took.
bool access_token_matches(std::string_view expected, std::string_view offered);

// Fills the buffer from the operating system's generator; false when it cannot. One file per
// platform.
bool os_random_fill(unsigned char* buffer, size_t size);

#endif
