// Prints the words of the catalogue that the bash completion offers, as NAME=WORDS lines; the
// configuration runs it and puts them into the completion script.
#include <cstdio>
#include <string>

#include "test_catalogue.h"

int main() {
    std::string pairs;
    for (int r = 0; r < PAIR_COUNT; ++r)
        pairs += (r == 0 ? "" : " ") + std::string(TEST_CATALOGUE[2 * r].pair_key);
    std::printf("KV_TEST_PAIRS=%s\n", pairs.c_str());
    return 0;
}
