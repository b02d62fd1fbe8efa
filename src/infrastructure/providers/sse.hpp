#pragma once

#include <optional>
#include <string>
#include <string_view>

// Line handling shared by the streamed protocols (server-sent events and
// line-delimited JSON).
namespace korvala::providers::sse {

// Without a trailing "\r".
inline std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Calls on_line for each line of a complete body: lines end at "\n" (a "\r"
// before it dropped); a last line without "\n" counts too. Stops when on_line
// returns false.
template <class OnLine>
void for_each_line(std::string_view body, OnLine&& on_line) {
    while (!body.empty()) {
        auto end = body.find('\n');
        std::string_view line = end == std::string_view::npos ? body : body.substr(0, end);
        if (!on_line(strip_cr(line))) return;
        if (end == std::string_view::npos) return;
        body.remove_prefix(end + 1);
    }
}

// Splits a body that arrives in pieces into complete lines. Only a line that
// straddles two pieces is copied; everything else is handed over in place.
class LineBuffer {
public:
    // Calls on_line for every line completed by `chunk`, "\r" before the "\n"
    // dropped. Returns false as soon as on_line does.
    template <class OnLine>
    bool feed(std::string_view chunk, OnLine&& on_line) {
        if (!pending_.empty()) {
            auto end = chunk.find('\n');
            if (end == std::string_view::npos) {
                pending_.append(chunk);
                return true;
            }
            pending_.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            std::string line = std::move(pending_);
            pending_.clear();
            if (!on_line(strip_cr(line))) return false;
        }
        for (;;) {
            auto end = chunk.find('\n');
            if (end == std::string_view::npos) break;
            if (!on_line(strip_cr(chunk.substr(0, end)))) return false;
            chunk.remove_prefix(end + 1);
        }
        pending_.append(chunk);
        return true;
    }

    // The unfinished last line (without "\n").
    std::string_view rest() const { return pending_; }

private:
    std::string pending_;
};

// The payload of a "data: " line (the blank after the colon required).
inline std::optional<std::string_view> data_payload(std::string_view line) {
    constexpr std::string_view prefix = "data: ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
}

// The line itself when it is valid UTF-8, else a copy in `scratch` with each
// invalid sequence replaced by U+FFFD.
std::string_view as_text(std::string_view line, std::string& scratch);

}  // namespace korvala::providers::sse
