// Text from the file system as it may be shown: names are bytes, not always UTF-8.
#ifndef KVDISKBENCH_UTF8_TEXT_H
#define KVDISKBENCH_UTF8_TEXT_H

#include <string>
#include <string_view>

bool utf8_valid(std::string_view text);

// Valid UTF-8 as it is; every byte that is not part of a valid sequence as the four characters
// \xHH, so that the name stays recognisable and nothing is lost silently.
std::string utf8_escape_invalid(std::string_view text);

#endif
