// A request target's one plain path, and the spellings refused rather than read some other way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http_message.h"

namespace {

// Raw request targets go through http_split_target, which both fills a request's segments and path
// and returns a status whose error text is empty on success. A table drives the path checks: a row
// holds either the expected decoded form or a fragment of the refusal. A second test reads the
// query map that the same call fills from the part after the question mark. The last test stands
// apart and checks how http_media_type_is compares a Content-Type header with a plain type.
struct target_case {
    const char* target;
    std::vector<std::string> segments;  // when read
    const char* path;                   // when read
    const char* refusal;                // nullptr when read; else a text the refusal holds
};

// The rows pin splitting before decoding: "/api%2fstate" is refused for its slash rather than read
// as two segments, while "/%61pi/st%61te" gives the same result as "/api/state". One or two dots
// are refused, plain or escaped, but three are an ordinary name. A plus stays a plus in a path,
// and the byte from %ff is kept though it is not valid UTF-8. The "\xff" literals are split before
// the b because C++ would otherwise read b as a further hex digit.
const target_case TARGET_CASES[] = {
    {"/", {}, "/", nullptr},
    {"/?token=abc", {}, "/", nullptr},
    {"/api/state", {"api", "state"}, "/api/state", nullptr},
    {"/%61pi/st%61te", {"api", "state"}, "/api/state", nullptr},
    {"/api/history/1/export?format=json",
     {"api", "history", "1", "export"},
     "/api/history/1/export",
     nullptr},
    {"/app.js", {"app.js"}, "/app.js", nullptr},
    {"/a+b%20c", {"a+b c"}, "/a+b c", nullptr},
    {"/...", {"..."}, "/...", nullptr},
    {"/%2e%2e%2e", {"..."}, "/...", nullptr},
    {"/a%ffb",
     {"a\xff"
      "b"},
     "/a\xff"
     "b",
     nullptr},
    {"//api/state", {}, "", "empty segment"},
    {"///api/volumes", {}, "", "empty segment"},
    {"/api//state", {}, "", "empty segment"},
    {"/api/state/", {}, "", "empty segment"},
    {"/api/state/?x=1", {}, "", "empty segment"},
    {"//", {}, "", "empty segment"},
    {"/%2fapi/state", {}, "", "slash"},
    {"/%2Fapi/state", {}, "", "slash"},
    {"/api%2fstate", {}, "", "slash"},
    {"/api%5cstate", {}, "", "backslash"},
    {"/api\\state", {}, "", "backslash"},
    {"/api/state%00", {}, "", "NUL"},
    {"/./api/state", {}, "", "dot segment"},
    {"/api/./state", {}, "", "dot segment"},
    {"/api/%2e/state", {}, "", "dot segment"},
    {"/x/../api/state", {}, "", "dot segment"},
    {"/x/%2e%2E/api/state", {}, "", "dot segment"},
    {"/x/.%2e/api/state", {}, "", "dot segment"},
    {"/api/..", {}, "", "dot segment"},
    {"/api/state%", {}, "", "malformed escape"},
    {"/api/state%2", {}, "", "malformed escape"},
    {"/api/state%zz", {}, "", "malformed escape"},
    {"/api/%%32%66state", {}, "", "malformed escape"},
    {"http://127.0.0.1:8080/api/state", {}, "", "not a path"},
    {"*", {}, "", "not a path"},
    {"", {}, "", "not a path"},
};

TEST(HttpTarget, EachPathIsReadInItsPlainFormOrRefused) {
    for (const target_case& c : TARGET_CASES) {
        SCOPED_TRACE(std::string("target '") + c.target + "'");
        // A new request for each row keeps the segments and path of an earlier row from making a
        // later one pass.
        http_request request;
        request.target = c.target;
        host_status split = http_split_target(request);
        if (c.refusal != nullptr) {
            EXPECT_NE(split.error.find(c.refusal), std::string::npos) << split.error;
            // What a refused split leaves in segments and path is not checked, so callers get no
            // promise about them from this test.
            continue;
        }
        EXPECT_EQ(split.error, "");
        EXPECT_EQ(request.segments, c.segments);
        EXPECT_EQ(request.path, c.path);
    }
}

TEST(HttpTarget, TheQueryIsDecodedApartFromThePath) {
    http_request request;
    // The repeated key a keeps its last value, 3; %32 becomes the digit 2, the plus becomes a
    // space, and the key %2f becomes a slash, which the path would have refused.
    request.target = "/api/compare?a=1&b=%32&c=x+y&a=3&%2f=/";
    ASSERT_TRUE(http_split_target(request).ok());
    EXPECT_EQ(request.path, "/api/compare");
    // Comparing whole maps also catches a key that should not be there.
    const std::map<std::string, std::string> expected = {
        {"a", "3"}, {"b", "2"}, {"c", "x y"}, {"/", "/"}};
    EXPECT_EQ(request.query, expected);
}

TEST(HttpTarget, MediaTypesAreComparedWholeAndWithoutCase) {
    // Parameters after a semicolon and blanks around the type are ignored, but the type must match
    // to its end: a prefix comparison would let "application/jsonp" through. A list of two types
    // is refused even when the wanted one comes first.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"APPLICATION/JSON; charset=utf-8", true},
        {"Application/Json ;charset=UTF-8", true},
        {"\tapplication/json\t", true},
        {"application/jsonp", false},
        {"application/json-seq", false},
        {"text/json", false},
        {"application/json, text/plain", false},
        {"application/ json", false},
        {"", false},
    };
    for (const auto& [header, accepted] : cases) {
        SCOPED_TRACE(std::string("Content-Type '") + header + "'");
        EXPECT_EQ(http_media_type_is(header, "application/json"), accepted);
    }
}

}  // namespace
