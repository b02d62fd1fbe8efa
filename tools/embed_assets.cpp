// Turns the web front end's build output into a C++ source holding the asset
// table: every file Brotli-compressed, its content type, and the content
// security policy served with it (with the digests of a page's inline scripts).
//
// Usage: embed_assets DIST_DIR OUTPUT_CPP

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The windows' pages; a build without one of them is broken.
constexpr std::array<std::string_view, 3> kRequiredPages = {"/index.html", "/splash.html",
                                                             "/overlay.html"};

struct File {
    std::string path;  // request path
    std::string content_type;
    std::string content;
    std::string compressed;
    std::string policy;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    const std::string ext = lower(file.extension().string());
    for (const auto& [suffix, type] : kTypes) {
        if (ext == suffix) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < needle.size() && match; ++k) {
            match = std::tolower(static_cast<unsigned char>(text[i + k])) ==
                    std::tolower(static_cast<unsigned char>(needle[k]));
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

bool has_src_attribute(std::string_view tag) {
    const std::string attrs = lower(tag);
    for (std::size_t at = attrs.find("src"); at != std::string::npos; at = attrs.find("src", at + 1)) {
        const bool starts_word = at > 0 && std::isspace(static_cast<unsigned char>(attrs[at - 1]));
        std::size_t next = at + 3;
        while (next < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[next]))) ++next;
        if (starts_word && next < attrs.size() && attrs[next] == '=') return true;
    }
    return false;
}

// The browser hashes the element's text after the parser has turned CR LF and
// lone CR into LF.
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Texts of the page's inline script elements, skipping comments.
std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t comment = html.find("<!--", pos);
        const std::size_t open = find_ci(html, "<script", pos);
        if (open == std::string_view::npos) break;
        if (comment != std::string_view::npos && comment < open) {
            const std::size_t end = html.find("-->", comment + 4);
            if (end == std::string_view::npos) break;
            pos = end + 3;
            continue;
        }
        const char after = open + 7 < html.size() ? html[open + 7] : '\0';
        if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) {
            pos = open + 7;
            continue;
        }
        const std::size_t tag_end = html.find('>', open);
        if (tag_end == std::string_view::npos) break;
        const std::size_t close = find_ci(html, "</script", tag_end + 1);
        if (close == std::string_view::npos) break;
        if (!has_src_attribute(html.substr(open + 7, tag_end - open - 7))) {
            scripts.push_back(normalise_newlines(html.substr(tag_end + 1, close - tag_end - 1)));
        }
        pos = close + 8;
    }
    return scripts;
}

// The policy's source expression for a script: 'sha256-' and the base64 digest.
std::string script_hash(std::string_view script) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    std::array<guint8, 32> digest{};
    gsize digest_size = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &digest_size);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest.data(), digest_size);
    std::string out = "'sha256-" + std::string(encoded) + "'";
    g_free(encoded);
    return out;
}

std::string policy(const std::vector<std::string>& script_hashes) {
    std::string script_src = "script-src 'self'";
    for (const std::string& hash : script_hashes) script_src += " " + hash;
    const std::array<std::string, 10> directives = {
        "default-src 'self'",
        script_src,
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob:",
        "connect-src 'self'",
        "font-src 'self'",
        "media-src 'self' data: blob:",
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'self'",
    };
    std::string out;
    for (const std::string& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

std::optional<std::string> compress(const std::string& data, const std::string& content_type) {
    const BrotliEncoderMode mode = content_type.starts_with("font/")   ? BROTLI_MODE_FONT
                                   : content_type.starts_with("image/") ? BROTLI_MODE_GENERIC
                                                                        : BROTLI_MODE_TEXT;
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string generate(const std::vector<File>& files) {
    std::ostringstream out;
    out << "// Generated by embed_assets from the web front end's build output; do not edit.\n"
        << "#include \"asset_table.hpp\"\n\n"
        << "namespace korvala::assets::table {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << "\n";
        out << "const unsigned char kData" << i << "[] = {";
        const std::string& data = files[i].compressed;
        for (std::size_t k = 0; k < data.size(); ++k) {
            if (k % 20 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(data[k])) << ',';
        }
        out << "\n};\n\n";
    }
    out << "}  // namespace\n\n";
    out << "const char* const kBasePolicy = " << cpp_string(policy({})) << ";\n\n";
    out << "const Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const File& f = files[i];
        out << "    {" << cpp_string(f.path) << ", " << cpp_string(f.content_type) << ", kData" << i
            << ", sizeof(kData" << i << "), " << f.content.size() << ", " << cpp_string(f.policy)
            << "},\n";
    }
    out << "};\n\n";
    out << "const std::size_t kEntryCount = " << files.size() << ";\n\n";
    out << "}  // namespace korvala::assets::table\n";
    return out.str();
}

bool write_atomically(const fs::path& target, const std::string& text) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) return false;
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) return false;
    }
    fs::rename(temp, target, ec);
    return !ec;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: embed_assets DIST_DIR OUTPUT_CPP");
    const fs::path dist = argv[1];

    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) found.push_back(it->path());
    }
    if (ec) return fail("cannot read " + dist.string() + ": " + ec.message());

    std::vector<File> files;
    for (const fs::path& file : found) {
        File f;
        f.path = "/" + file.lexically_relative(dist).generic_string();
        f.content_type = content_type_for(file);
        auto content = read_file(file);
        if (!content) return fail("cannot read " + file.string());
        f.content = std::move(*content);
        auto compressed = compress(f.content, f.content_type);
        if (!compressed) return fail("cannot compress " + file.string());
        f.compressed = std::move(*compressed);
        std::vector<std::string> hashes;
        if (f.content_type == "text/html") {
            for (const std::string& script : inline_scripts(f.content)) hashes.push_back(script_hash(script));
        }
        f.policy = policy(hashes);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

    for (std::string_view page : kRequiredPages) {
        const bool present = std::any_of(files.begin(), files.end(), [&](const File& f) { return f.path == page; });
        if (!present) return fail("the build output lacks " + std::string(page));
    }

    if (!write_atomically(argv[2], generate(files))) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
