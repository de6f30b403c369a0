// Who may use a local web server: the Host, Origin and token rules, as a
// table of requests a browser, a rebound name or another page would send.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <unistd.h>

#include "tools/web/OriginPolicy.h"

namespace kinlume::test {

using namespace tools;

namespace {

struct Case {
    const char* what;
    OriginPolicy policy;
    RequestFacts request;
    Access expected;
};

const OriginPolicy kLoopback{"127.0.0.1", 8080, ""};
const OriginPolicy kLoopbackV6{"::1", 8080, ""};
const OriginPolicy kLan{"192.168.1.20", 8080, "0123456789abcdef0123456789abcdef"};
const OriginPolicy kEverywhere{"0.0.0.0", 8080, "0123456789abcdef0123456789abcdef"};
const OriginPolicy kEverywhereNoToken{"0.0.0.0", 8080, ""};

RequestFacts Page(std::string_view host, std::string_view target = "/") { return {11, host, std::nullopt, target, false, true}; }
RequestFacts File(std::optional<std::string_view> host, unsigned version = 11) {
    return {version, host, std::nullopt, "/app.js", false, false};
}
RequestFacts Ws(std::string_view host, std::optional<std::string_view> origin, std::string_view target = "/ws") {
    return {11, host, origin, target, true, true};
}

TEST(OriginPolicyTest, AnswersOnlyThisServersHostOriginAndToken) {
    const std::string_view token = "/ws?token=0123456789abcdef0123456789abcdef";
    const std::vector<Case> cases = {
        // Host
        {"the listen address and port", kLoopback, Page("127.0.0.1:8080"), Access::Allowed},
        {"localhost", kLoopback, Page("localhost:8080"), Access::Allowed},
        {"localhost in capitals", kLoopback, Page("LocalHost:8080"), Access::Allowed},
        {"another loopback address", kLoopback, Page("127.3.4.5:8080"), Access::Allowed},
        {"IPv6 loopback", kLoopback, Page("[::1]:8080"), Access::Allowed},
        {"IPv6 listen address written out", kLoopbackV6, Page("[0:0:0:0:0:0:0:1]:8080"), Access::Allowed},
        {"a rebound name", kLoopback, Page("evil.example:8080"), Access::Forbidden},
        {"a name ending like localhost", kLoopback, Page("localhost.evil.example:8080"), Access::Forbidden},
        {"localhost with a trailing dot", kLoopback, Page("localhost.:8080"), Access::Forbidden},
        {"the right name, another port", kLoopback, Page("127.0.0.1:8081"), Access::Forbidden},
        {"no port means 80", kLoopback, Page("127.0.0.1"), Access::Forbidden},
        {"a LAN address on loopback", kLoopback, Page("192.168.1.20:8080"), Access::Forbidden},
        {"no Host in HTTP/1.1", kLoopback, File(std::nullopt), Access::BadRequest},
        {"no Host in HTTP/1.0", kLoopback, File(std::nullopt, 10), Access::Forbidden},
        {"empty Host", kLoopback, File(""), Access::BadRequest},
        {"Host with a path", kLoopback, File("127.0.0.1:8080/x"), Access::BadRequest},
        {"Host with a user", kLoopback, File("me@127.0.0.1:8080"), Access::BadRequest},
        {"Host with a blank", kLoopback, File("127.0.0.1 :8080"), Access::BadRequest},
        {"port out of range", kLoopback, File("127.0.0.1:99999"), Access::BadRequest},
        {"port not a number", kLoopback, File("127.0.0.1:80a"), Access::BadRequest},
        {"empty port", kLoopback, File("127.0.0.1:"), Access::BadRequest},
        {"unclosed bracket", kLoopback, File("[::1:8080"), Access::BadRequest},
        {"brackets around a name", kLoopback, File("[localhost]:8080"), Access::BadRequest},
        {"a mapped loopback address", kLoopback, Page("[::ffff:127.0.0.1]:8080"), Access::Allowed},
        // Origin, on the WebSocket
        {"no Origin: not a browser", kLoopback, Ws("127.0.0.1:8080", std::nullopt), Access::Allowed},
        {"the page's own origin", kLoopback, Ws("127.0.0.1:8080", "http://127.0.0.1:8080"), Access::Allowed},
        {"own origin, another case", kLoopback, Ws("localhost:8080", "HTTP://LOCALHOST:8080"), Access::Allowed},
        {"another page", kLoopback, Ws("127.0.0.1:8080", "http://evil.example"), Access::Forbidden},
        {"a page on another loopback address", kLoopback, Ws("127.0.0.1:8080", "http://127.0.0.2:8080"), Access::Forbidden},
        {"a page on another port", kLoopback, Ws("127.0.0.1:8080", "http://127.0.0.1:9000"), Access::Forbidden},
        {"localhost page to a 127.0.0.1 Host", kLoopback, Ws("127.0.0.1:8080", "http://localhost:8080"), Access::Forbidden},
        {"the null origin", kLoopback, Ws("127.0.0.1:8080", "null"), Access::Forbidden},
        {"https origin", kLoopback, Ws("127.0.0.1:8080", "https://127.0.0.1:8080"), Access::Forbidden},
        {"origin with a path", kLoopback, Ws("127.0.0.1:8080", "http://127.0.0.1:8080/"), Access::Forbidden},
        {"empty origin", kLoopback, Ws("127.0.0.1:8080", ""), Access::Forbidden},
        {"Origin is not checked on files", kLoopback, {11, "127.0.0.1:8080", "http://evil.example", "/app.js", false, false},
         Access::Allowed},
        // Token, off loopback
        {"LAN: page without the token", kLan, Page("192.168.1.20:8080"), Access::Forbidden},
        {"LAN: page with the token", kLan, Page("192.168.1.20:8080", "/?token=0123456789abcdef0123456789abcdef"), Access::Allowed},
        {"LAN: WebSocket with the token", kLan, Ws("192.168.1.20:8080", "http://192.168.1.20:8080", token), Access::Allowed},
        {"LAN: WebSocket without it", kLan, Ws("192.168.1.20:8080", "http://192.168.1.20:8080"), Access::Forbidden},
        {"LAN: a wrong token", kLan, Page("192.168.1.20:8080", "/?token=0123456789abcdef0123456789abcdee"), Access::Forbidden},
        {"LAN: the token's prefix", kLan, Page("192.168.1.20:8080", "/?token=0123456789abcdef"), Access::Forbidden},
        {"LAN: the token with more", kLan, Page("192.168.1.20:8080", "/?token=0123456789abcdef0123456789abcdef0"),
         Access::Forbidden},
        {"LAN: an empty token", kLan, Page("192.168.1.20:8080", "/?token="), Access::Forbidden},
        {"LAN: the token among others", kLan,
         Page("192.168.1.20:8080", "/?a=1&token=0123456789abcdef0123456789abcdef&b"), Access::Allowed},
        {"LAN: the token in a fragment only", kLan, Page("192.168.1.20:8080", "/#token=0123456789abcdef0123456789abcdef"),
         Access::Forbidden},
        {"LAN: files need no token", kLan, File("192.168.1.20:8080"), Access::Allowed},
        {"LAN: a rebound name, with the token", kLan,
         Page("evil.example:8080", "/?token=0123456789abcdef0123456789abcdef"), Access::Forbidden},
        {"everywhere: any name, with the token", kEverywhere,
         Page("mybox.local:8080", "/?token=0123456789abcdef0123456789abcdef"), Access::Allowed},
        {"everywhere: any name, without it", kEverywhere, Page("mybox.local:8080"), Access::Forbidden},
        {"everywhere: another port", kEverywhere,
         Page("mybox.local:9999", "/?token=0123456789abcdef0123456789abcdef"), Access::Forbidden},
        {"everywhere without a token: names refused", kEverywhereNoToken, Page("mybox.local:8080"), Access::Forbidden},
        {"everywhere without a token: localhost", kEverywhereNoToken, Page("localhost:8080"), Access::Allowed},
        {"everywhere: another page's WebSocket, token and all", kEverywhere,
         Ws("mybox.local:8080", "http://evil.example", token), Access::Forbidden},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckRequest(c.policy, c.request), c.expected) << c.what;
}

TEST(OriginPolicyTest, ComparesTokensWholly) {
    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEqual("ab", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
    EXPECT_FALSE(ConstantTimeEqual(std::string_view("a\0", 2), "a"));

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string token = NewToken();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u) << "tokens repeat";
}

TEST(OriginPolicyTest, ReadsATokenFileAndRefusesAWeakOne) {
    const std::string path = ::testing::TempDir() + "kinlume_token_" + std::to_string(::getpid());
    struct FileCase {
        std::string content;
        std::string token;   // empty: refused
    };
    const std::vector<FileCase> cases = {
        {"s3cret-Token_0123456789\n", "s3cret-Token_0123456789"},
        {"  s3cret-Token_0123456789 \r\nsecond line", "s3cret-Token_0123456789"},
        {"short\n", ""},
        {"has a blank inside 0123456789\n", ""},
        {"percent%20encoded0123456789\n", ""},
        {std::string(300, 'a'), ""},
        {"", ""},
    };
    for (const FileCase& c : cases) {
        std::ofstream(path, std::ios::binary) << c.content;
        std::string error;
        EXPECT_EQ(ReadTokenFile(path, error), c.token) << c.content;
        EXPECT_EQ(error.empty(), !c.token.empty()) << c.content << ": " << error;
    }
    std::remove(path.c_str());
    std::string error;
    EXPECT_EQ(ReadTokenFile(path, error), "");
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(OriginPolicyTest, TellsLoopbackAndWildcardAddresses) {
    for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    for (const char* address : {"0.0.0.0", "::", "192.168.1.1", "localhost", "", "::ffff:10.0.0.1"})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
    for (const char* address : {"0.0.0.0", "::"}) EXPECT_TRUE(IsWildcardAddress(address)) << address;
    for (const char* address : {"127.0.0.1", "10.0.0.1", "x"}) EXPECT_FALSE(IsWildcardAddress(address)) << address;
}

}  // namespace
}  // namespace kinlume::test
