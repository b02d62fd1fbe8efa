/*
 * Checks the rules for which endpoint and token URLs a connection may use, and the sanitiser that
 * clears refused URLs from settings JSON. endpoint_url_allowed takes a flag for a local
 * connection; token_url_allowed has no such flag. Both judge the host that read_url_host extracts
 * after lower-casing, percent-decoding, dropping trailing dots and rewriting numeric and
 * IPv4-in-IPv6 forms to one spelling. sanitize_settings_json applies the rules to each connection,
 * nulls a refused string and logs one warning per cleared field, which LogCapture collects.
 * Utf8Locale switches the process locale so compatibility characters in host names are mapped as
 * at run time.
 */
#include "config/url_rules.hpp"

#include <gtest/gtest.h>

#include <clocale>

#include "config/sanitizer.hpp"
#include "doubles/log_capture.hpp"

namespace korvala::settings {
namespace {

using testing::LogCapture;

// One URL with the expected verdict for a local connection and for a remote one.
struct EndpointCase {
    std::string url;
    bool allowed_for_local;
    bool allowed_for_remote;
};

TEST(EndpointRule, DecidesByHostSchemeAndProvider) {
    std::vector<EndpointCase> cases{
        {"https://api.example.com/v1", true, true},
        {"http://api.example.com/v1", true, false},
        {"http://localhost:11434", true, true},
        {"HTTP://LOCALHOST:11434/v1", true, true},
        {"http://127.0.0.1:8080", true, true},
        {"https://[::1]:8443/v1", true, true},
        {"https://[::ffff:127.0.0.1]/", true, true},
        {"https://127.0.0.2/", true, true},
        {"https://192.168.1.10/v1", false, false},
        {"http://10.0.0.5/", false, false},
        {"https://169.254.169.254/latest", false, false},
        {"https://172.16.0.1/", false, false},
        {"https://172.31.255.255/", false, false},
        {"https://172.32.0.1/", true, true},
        {"https://172.15.0.1/", true, true},
        {"https://010.0.0.5/", true, true},
        {"https://metadata.google.internal/computeMetadata", false, false},
        {"https://METADATA.internal/", false, false},
        {"ftp://api.example.com/", false, false},
        {"localhost:11434", false, false},
        {"https://", false, false},
        {"https:///path", false, false},
        {"https://:443/", false, false},
        {"https://[]/", false, false},
        // The host is the one the HTTP client would reach: user-info, queries and
        // fragments cannot hide it.
        {"https://x@10.0.0.5/", false, false},
        {"https://10.0.0.5#a", false, false},
        {"https://10.0.0.5?x", false, false},
        {"http://localhost:1@169.254.169.254/", false, false},
        {"https://api.example.com@192.168.0.1/", false, false},
        {"https://localhost@api.example.com/", true, true},
        {"https://167772165/", false, false},
        {"https://0x0a.0.0.5/", false, false},
        {"https://10.0.0.%35/", false, false},
        {"https://127.1/", true, true},
        // Other spellings of the same hosts are judged by what they name.
        {"https://[::ffff:169.254.169.254]/", false, false},
        {"https://[::FFFF:A9FE:A9FE]/", false, false},
        {"https://[::10.0.0.1]/", false, false},
        {"https://[0:0:0:0:0:ffff:c0a8:101]:8443/v1", false, false},
        {"https://metadata.google.internal./", false, false},
        {"https://metadata.internal../", false, false},
        {"https://metadata%2Einternal/", false, false},
        {"https://169.254.169.254./", false, false},
        {"https://localhost./", true, true},
        {"https://localhost%2e/", true, true},
        {"https://%6Cocalhost/", true, true},
        {"https://[::ffff:7f00:1]/", true, true},
        {"https://[::ffff:127.0.0.5]/", true, true},
        {"https://[0:0:0:0:0:0:0:1]/", true, true},
        {"https://[fd00::1]/", false, false},
        {"https://[FC00::1]/", false, false},
        {"https://[fe80::1%25eth0]/", false, false},
        {"https://[febf::1]/", false, false},
        {"https://[fec0::1]/", false, false},
        {"https://[2001:db8::1]/", true, true},
        {"https://[::ffff:8.8.8.8]/", true, true},
        {"https://api.example.com./v1", true, true},
        // What the URL parser cannot read is refused.
        {"https://exa mple.com/", false, false},
        {"https://[::1", false, false},
        {"https://host:99999/", false, false},
        {std::string("https://api.example.com") + '\0' + "@10.0.0.5/", false, false},
    };
    // Each URL is checked under both flags, so a rule that ignores the flag shows up in one of the
    // two columns.
    for (const auto& c : cases) {
        EXPECT_EQ(endpoint_url_allowed(c.url, true), c.allowed_for_local) << c.url << " (local)";
        EXPECT_EQ(endpoint_url_allowed(c.url, false), c.allowed_for_remote) << c.url << " (remote)";
    }
}

TEST(TokenRule, RequiresHttpsToAPublicHost) {
    struct Case {
        std::string url;
        bool allowed;
    };
    std::vector<Case> cases{
        {"https://login.example.com/oauth2/token", true},
        {"HTTPS://Login.Example.com/token", true},
        {"http://login.example.com/token", false},
        {"https://localhost/token", false},
        {"https://127.0.0.1:8443/token", false},
        {"https://[::1]/token", false},
        {"https://169.254.10.1/token", false},
        {"https://10.1.2.3/token", false},
        {"https://metadata.google.internal/token", false},
        {"https://127.0.0.2/token", true},
        {"https://user@localhost/token", false},
        {"https://login.example.com#@localhost", true},
        {"https:///token", false},
        {"token", false},
        {"https://[::ffff:10.0.0.1]/t", false},
        {"https://[::ffff:7f00:1]/t", false},
        {"https://localhost./t", false},
        {"https://localhost%2e/t", false},
        {"https://metadata.internal./t", false},
        {"https://[fd12:3456::1]/t", false},
        {"https://[fe80::1]/t", false},
        {"https://[::ffff:8.8.8.8]/t", true},
    };
    for (const auto& c : cases) EXPECT_EQ(token_url_allowed(c.url), c.allowed) << c.url;
}

// Only string URLs that fail their rule become null. An empty endpoint_url and a non-string
// token_url (5) are left alone and not logged. Warnings use connection_id, or '?' when it is
// missing, and follow connection order with endpoint before token.
TEST(UrlSanitizing, ClearsRefusedUrlsWithOneWarningEach) {
    LogCapture log;
    auto parsed = json::parse(R"({"connections": [
        {"connection_id": "c1", "provider_id": "ollama", "endpoint_url": "http://localhost:11434"},
        {"connection_id": "c2", "provider_id": "openai", "endpoint_url": "http://api.example.com:11434",
         "token_url": "https://localhost/token"},
        {"provider_id": "openai-oss", "endpoint_url": "HTTP://LOCALHOST:8000"},
        {"provider_id": "foundry-local", "endpoint_url": "https://x@10.0.0.5/", "token_url": "http://a.example/t"},
        {"connection_id": "c5", "provider_id": "azure", "endpoint_url": "", "token_url": 5},
        {"connection_id": "c6", "provider_id": "azure", "token_url": "https://login.example.com/token"}
    ]})");
    ASSERT_TRUE(parsed);
    auto out = sanitize_settings_json(*parsed);
    const auto& list = out["connections"];
    EXPECT_EQ(list[0]["endpoint_url"], "http://localhost:11434");
    // The second connection is judged as remote, so its plain-http endpoint to a public host is
    // cleared; its token URL points at loopback and is cleared too.
    EXPECT_TRUE(list[1]["endpoint_url"].is_null());
    EXPECT_TRUE(list[1]["token_url"].is_null());
    EXPECT_EQ(list[2]["endpoint_url"], "HTTP://LOCALHOST:8000");
    // After the user-info, the fourth entry's host is a private address, which is refused under
    // either flag. Its http token URL fails the https rule.
    EXPECT_TRUE(list[3]["endpoint_url"].is_null());
    EXPECT_TRUE(list[3]["token_url"].is_null());
    EXPECT_EQ(list[4]["endpoint_url"], "");
    EXPECT_EQ(list[4]["token_url"], 5);
    EXPECT_EQ(list[5]["token_url"], "https://login.example.com/token");
    EXPECT_EQ(log.at(spdlog::level::warn), (std::vector<std::string>{
                                               "Connection 'c2' has invalid endpoint_url, clearing it",
                                               "Connection 'c2' has invalid token_url, clearing it",
                                               "Connection '?' has invalid endpoint_url, clearing it",
                                               "Connection '?' has invalid token_url, clearing it",
                                           }));
}

// read_url_host reduces every spelling to one form. Scheme and host are lower-cased, trailing dots
// and percent escapes are removed, user-info and port are dropped, and IPv6 is compressed. IPv4
// carried in IPv6, in ::ffff: or bare :: form, becomes dotted IPv4 with ipv4_in_ipv6 set, while
// ::1 and :: are not treated as embedded IPv4.
TEST(UrlHostReading, WritesEverySpellingOfAHostOneWay) {
    struct Case {
        std::string url;
        std::string scheme;
        std::string name;
        bool ipv4_in_ipv6;
    };
    const std::vector<Case> cases{
        {"https://[::ffff:a9fe:a9fe]/", "https", "169.254.169.254", true},
        {"https://[::ffff:169.254.169.254]:443/x", "https", "169.254.169.254", true},
        {"https://[::a9fe:a9fe]/", "https", "169.254.169.254", true},
        {"https://[::1]/", "https", "::1", false},
        {"https://[0:0::0:1]/", "https", "::1", false},
        {"https://[::]/", "https", "::", false},
        {"HTTP://[FD00:0::1]/", "http", "fd00::1", false},
        {"https://Metadata.Google.Internal./", "https", "metadata.google.internal", false},
        {"https://localhost%2e/", "https", "localhost", false},
        {"http://user@LOCALHOST.:8080/v1", "http", "localhost", false},
        {"https://0x7f.1/", "https", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        auto host = read_url_host(c.url);
        ASSERT_TRUE(host) << c.url;
        EXPECT_EQ(host->scheme, c.scheme) << c.url;
        EXPECT_EQ(host->name, c.name) << c.url;
        EXPECT_EQ(host->ipv4_in_ipv6, c.ipv4_in_ipv6) << c.url;
    }
    // A lone dot, an encoded NUL or slash inside the name, and text with no scheme all yield no
    // host.
    for (std::string url : {"https://./", "https://local%00host/", "https://a%2fb/", "not a url"})
        EXPECT_FALSE(read_url_host(url)) << url;
}

// libcurl maps full-width and other compatibility forms of a host name only
// under a UTF-8 locale, as the program runs with.
class Utf8Locale {
public:
    // Copies the current locale name before switching, since the pointer setlocale returns may be
    // overwritten by the next call.
    Utf8Locale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C.UTF-8"); }
    // Restores the saved locale so later tests run under the original setting.
    ~Utf8Locale() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

// Full-width digits and letters and a non-ASCII dot are mapped to their ASCII forms. Numeric
// spellings that appear only after mapping are then rewritten as dotted IPv4, and a non-ASCII
// label becomes its punycode form.
TEST(UrlHostReading, CompatibilitySpellingsNameTheHostLibcurlConnectsTo) {
    Utf8Locale utf8;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://\uFF11\uFF10.\uFF10.\uFF10.\uFF11/", "10.0.0.1"},
        {"https://10\u30020\u30020\u30021/", "10.0.0.1"},
        {"https://\uFF4Detadata.google.internal/", "metadata.google.internal"},
        {"https://\uFF11\uFF16\uFF19.\uFF12\uFF15\uFF14.\uFF11\uFF16\uFF19.\uFF12\uFF15\uFF14/token",
         "169.254.169.254"},
        {"https://\uFF2C\uFF2F\uFF23\uFF21\uFF2C\uFF28\uFF2F\uFF33\uFF34:8443/", "localhost"},
        // Numeric forms that only appear once the name is mapped, as the resolver reads them.
        {"https://\uFF10x7f.1/", "127.0.0.1"},
        {"https://\uFF11\uFF10.1/", "10.0.0.1"},
        {"https://b\u00FCcher.example/", "xn--bcher-kva.example"},
    };
    for (const auto& [escaped, name] : cases) {
        std::string url = json::parse("\"" + escaped + "\"")->get<std::string>();
        auto host = read_url_host(url);
        ASSERT_TRUE(host) << url;
        EXPECT_EQ(host->name, name) << url;
    }
}

// Private addresses are refused by all three checks when written in compatibility characters, or
// wrapped in NAT64 64:ff9b::/96 or 6to4 2002::/16, which embed an IPv4 address. Site-local
// fec0::/10, which runs through feff, is refused as well.
TEST(EndpointRule, EverySpellingOfAPrivateAddressIsPrivate) {
    Utf8Locale utf8;
    const std::vector<std::string> refused{
        "https://\uFF11\uFF10.\uFF10.\uFF10.\uFF11/v1",
        "https://10\u30020\u30020\u30021/v1",
        "https://\uFF4Detadata.google.internal/",
        "https://\uFF11\uFF19\uFF12.\uFF11\uFF16\uFF18.1.1/",
        "https://\uFF11\uFF10.1/",
        "https://[64:ff9b::a00:1]/",
        "https://[64:ff9b::10.0.0.1]/",
        "https://[64:ff9b::a9fe:a9fe]/",
        "https://[2002:a00:1::]/",
        "https://[2002:c0a8:101::1]/",
        "https://[2002:ac10:1:5::]/",
        "https://[fec0::1]/",
        "https://[feff::1]/",
    };
    for (const auto& escaped : refused) {
        std::string url = json::parse("\"" + escaped + "\"")->get<std::string>();
        EXPECT_FALSE(endpoint_url_allowed(url, true)) << url;
        EXPECT_FALSE(endpoint_url_allowed(url, false)) << url;
        EXPECT_FALSE(token_url_allowed(url)) << url;
    }
    // The same forms of public addresses, and prefixes that only look alike.
    for (std::string url : {"https://[64:ff9b::808:808]/", "https://[2002:808:808::]/", "https://[64:ff9b:1::a00:1]/",
                            "https://[2003:a00:1::]/", "https://[febf::1]/"}) {
        // The same prefixes around public addresses pass, as do look-alikes just outside them
        // (64:ff9b:1::, 2003::). febf::1 is the one expected refusal because it falls inside
        // link-local fe80::/10.
        EXPECT_EQ(endpoint_url_allowed(url, false), url != "https://[febf::1]/") << url;
    }
}

// Every spelling of a private or metadata endpoint must be nulled, along with a token URL that
// hides a private address in ::ffff: form.
TEST(UrlSanitizing, ClearsPrivateAndMetadataHostsInAnySpelling) {
    const std::vector<std::string> endpoints{
        "https://[::ffff:169.254.169.254]/", "https://[::ffff:a9fe:a9fe]/", "https://metadata.google.internal./",
        "https://[fd00::1]/"};
    json::Json connections = json::Json::array();
    for (const auto& url : endpoints)
        connections.push_back({{"connection_id", url}, {"provider_id", "openai"}, {"endpoint_url", url}});
    connections.push_back({{"connection_id", "t"}, {"provider_id", "azure-openai"},
                           {"token_url", "https://[::ffff:10.0.0.1]/t"}});
    LogCapture log;
    auto out = sanitize_settings_json(json::Json{{"connections", connections}});
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        EXPECT_TRUE(out["connections"][i]["endpoint_url"].is_null()) << endpoints[i];
    EXPECT_TRUE(out["connections"][endpoints.size()]["token_url"].is_null());
    // Four endpoint warnings plus one token warning.
    EXPECT_EQ(log.at(spdlog::level::warn).size(), endpoints.size() + 1);
}

// to_lower works on UTF-8 text whatever the C locale is, lowering both ASCII and multi-byte
// capitals. A character may lower to a longer sequence, as the fourth case grows from two bytes to
// three.
TEST(UnicodeLowerCase, MapsWholeTextIndependentOfLocale) {
    EXPECT_EQ(to_lower("LLM"), "llm");
    EXPECT_EQ(to_lower("VISION"), "vision");
    EXPECT_EQ(to_lower("\xC3\x84RGER \xCE\xA3"), "\xC3\xA4rger \xCF\x83");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
    // The explicit length of 3 keeps all three bytes in the string. The stray 0xFF byte passes
    // through unchanged while the letters on both sides are lowered.
    EXPECT_EQ(to_lower(std::string("A\xFF"
                                   "B",
                                   3)),
              std::string("a\xFF"
                          "b",
                          3));
}

}  // namespace
}  // namespace korvala::settings
