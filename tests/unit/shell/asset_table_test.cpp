/*
 * Checks the compiled-in table of web assets, built only when KORVALA_HAVE_ASSETS is defined.
 * find(path) returns a body and content type for an exact path, and paths() lists every entry.
 * content_security_policy(path) gives a page's policy. Tests read pages back out of the table and
 * follow the start page's local references into it. They also recompute the hash of the overlay's
 * inline script to check its policy.
 */
#ifdef KORVALA_HAVE_ASSETS

#include <glib.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace korvala::assets {
namespace {

// The policy a page gets when it has no inline script; the overlay's differs only in script-src.
const std::string kBasePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self'; font-src 'self'; "
    "media-src 'self' data: blob:; object-src 'none'; base-uri 'self'; form-action 'self'";

std::string body_of(const std::string& path) {
    // A missing path records a failure but still returns an empty body, so the caller's checks go
    // on.
    auto asset = find(path);
    EXPECT_TRUE(asset.has_value()) << path;
    return asset ? asset->body : std::string();
}

// Returns the base64 of the 32-byte SHA-256 digest, the form a CSP 'sha256-' hash source takes.
std::string sha256_base64(const std::string& text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, size);
    std::string out(encoded);
    g_free(encoded);
    return out;
}

// Local references (src= and href= starting with "/") of a page.
std::vector<std::string> references(const std::string& html) {
    std::vector<std::string> out;
    re2::StringPiece input(html);
    std::string ref;
    while (RE2::FindAndConsume(&input, R"re((?:src|href)="(/[^"]*)")re", &ref)) out.push_back(ref);
    return out;
}

TEST(AssetTable, ServesEveryFileDecompressedWithTheContentTypeOfItsExtension) {
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"/index.html", "text/html"},
        {"/splash.html", "text/html"},
        {"/overlay.html", "text/html"},
        {"/icon-32.png", "image/png"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
    };
    for (const auto& [path, type] : pages) {
        auto asset = find(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_EQ(asset->content_type, type) << path;
    }
    for (const char* page : {"/index.html", "/splash.html", "/overlay.html"}) {
        // The bodies must begin with their format's signature bytes, which compressed data would
        // not.
        EXPECT_TRUE(body_of(page).starts_with("<!DOCTYPE html>")) << page;
    }
    EXPECT_TRUE(body_of("/icon-32.png").starts_with("\x89PNG\r\n\x1a\n"));
    // The length argument is needed because these bytes contain NULs.
    EXPECT_TRUE(body_of("/favicon.ico").starts_with(std::string("\0\0\1\0", 4)));

    // Every listed path must resolve to a non-empty body.
    for (const std::string& path : paths()) {
        auto asset = find(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_FALSE(asset->body.empty()) << path;
    }
}

TEST(AssetTable, EveryFileTheStartPageLoadsIsInTheTable) {
    const std::string index = body_of("/index.html");
    const auto refs = references(index);
    int scripts = 0;
    int sheets = 0;
    for (const std::string& ref : refs) {
        auto asset = find(ref);
        ASSERT_TRUE(asset.has_value()) << ref;
        // The start page's script and stylesheet are named /assets/index-… and must each appear
        // exactly once.
        if (ref.starts_with("/assets/index-") && ref.ends_with(".js")) {
            EXPECT_EQ(asset->content_type, "text/javascript");
            ++scripts;
        } else if (ref.starts_with("/assets/index-") && ref.ends_with(".css")) {
            EXPECT_EQ(asset->content_type, "text/css");
            ++sheets;
        }
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
    EXPECT_NE(std::find(refs.begin(), refs.end(), "/favicon.ico"), refs.end());
    EXPECT_NE(std::find(refs.begin(), refs.end(), "/icon-32.png"), refs.end());
    EXPECT_NE(index.find("id=\"root\""), std::string::npos);
}

TEST(AssetTable, OverlayPolicyAdmitsExactlyTheInlineScriptItServes) {
    const std::string overlay = body_of("/overlay.html");
    // Only an opening tag without attributes matches. The text between the tags is taken byte for
    // byte, because the hash covers the exact script, whitespace included.
    const std::string open = "<script>";
    const auto start = overlay.find(open);
    ASSERT_NE(start, std::string::npos);
    const auto end = overlay.find("</script>", start);
    ASSERT_NE(end, std::string::npos);
    // A second inline script would need its own hash in the policy.
    EXPECT_EQ(overlay.find("<script", end), std::string::npos) << "one inline script only";
    const std::string script = overlay.substr(start + open.size(), end - start - open.size());

    std::string expected = kBasePolicy;
    const std::string plain = "script-src 'self';";
    // Example: "script-src 'self';" becomes "script-src 'self' 'sha256-<digest>';" and every other
    // directive stays unchanged.
    expected.replace(expected.find(plain), plain.size(),
                     "script-src 'self' 'sha256-" + sha256_base64(script) + "';");
    EXPECT_EQ(content_security_policy("/overlay.html"), expected);
}

TEST(AssetTable, PagesWithoutInlineScriptsGetThePlainPolicy) {
    for (const char* page : {"/index.html", "/splash.html"}) {
        // Matches a script tag whose first non-space content is not '<', that is, inline code; a
        // tag with src followed directly by "</script>" does not match.
        EXPECT_FALSE(RE2::PartialMatch(body_of(page), R"(<script(\s[^>]*)?>\s*[^<\s])")) << page;
    }
    // Non-page files and unknown paths get the plain policy as well.
    for (const char* path : {"/index.html", "/splash.html", "/favicon.ico", "/no-such-page.html"}) {
        EXPECT_EQ(content_security_policy(path), kBasePolicy) << path;
    }

    std::vector<std::string> names;
    re2::StringPiece input(kBasePolicy);
    std::string name;
    while (RE2::FindAndConsume(&input, R"((?:^|; )([a-z-]+) )", &name)) names.push_back(name);
    const std::vector<std::string> order = {"default-src", "script-src", "style-src",  "img-src",  "connect-src",
                                            "font-src",    "media-src",  "object-src", "base-uri", "form-action"};
    EXPECT_EQ(names, order);
}

TEST(AssetTable, UnknownPathsAreNotFound) {
    // Lookup is exact. Case, a query string, a missing leading slash, dot segments and doubled
    // slashes are not normalised, and neither "" nor "/" finds anything.
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/assets/", "/../index.html",
                             "//index.html", "/missing.png"}) {
        EXPECT_FALSE(find(path).has_value()) << path;
    }
    const auto all = paths();
    for (const char* page : {"/index.html", "/splash.html", "/overlay.html"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), page), all.end()) << page;
    }
}

}  // namespace
}  // namespace korvala::assets

#endif  // KORVALA_HAVE_ASSETS
