/*
 * Checks settings load, load_from and save on real files. load resolves
 * HOME/.korvala/settings.json. load_from reads up to kMaxSettingsFileSize bytes, sanitizes,
 * deserializes, and on any failure returns defaults. It logs two errors and moves the unusable
 * file aside under a "settings.json.unusable-" name, unique per failure. save writes the pretty
 * form with mode 0600, through a symbolic link if there is one. It leaves the old file whole when
 * interrupted, and refuses a document that load would refuse for its size.
 */
#include "config/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "doubles/log_capture.hpp"
#include "support/test_support.hpp"

namespace korvala::settings {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// rfind at position 0 is a prefix test, so this collects the files moved aside.
std::vector<fs::path> kept_files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("settings.json.unusable-", 0) == 0) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> all_files(const fs::path& folder) {
    std::vector<fs::path> out;
    // Unsorted; it is compared only with an empty list or a single name.
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    return out;
}

unsigned permission_bits(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(SettingsLoad, MissingFileGivesDefaultsWithOnlyTheTwoInfoLines) {
    TempDir home;
    // HOME points into the temporary folder so load looks under it.
    testing::ScopedEnv env("HOME", home.path().c_str());
    LogCapture log;
    auto loaded = load();
    EXPECT_EQ(loaded.path, home.path() / ".korvala" / "settings.json");
    EXPECT_EQ(loaded.settings, SettingsSchema::make_default());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].message, "[create_app_state] Loading settings...");
    EXPECT_EQ(log.lines()[1].message, "[create_app_state] Settings loaded from " + loaded.path.string());
    // directory_iterator throws for a missing folder, so this expects load to leave the data
    // folder existing but empty.
    EXPECT_TRUE(all_files(home.path() / ".korvala").empty());
}

TEST(SettingsLoad, ReadsSanitisesAndNormalisesWithoutWritingBack) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    // Out-of-range values go in: opacity 1.5 and sample rate 44100. The timeout of 150 sits under
    // the old hotkeys name, and there is an unknown key. The expectations show each one repaired
    // on load.
    const std::string text = R"({"app": {"ui_opacity": 1.5, "theme": "dark"}, "audio": {"sample_rate": 44100},
        "hotkeys": {"main_trigger": {"second_v_timeout_ms": 150}}, "quick_prompts": [],
        "deleted_default_qp_ids": ["qp-extract"], "unknown": 1})";
    write_file(path, text);
    LogCapture log;
    auto s = load_from(path);
    EXPECT_EQ(s.app.theme, "dark");
    EXPECT_EQ(s.app.ui_opacity, 1.0);
    EXPECT_EQ(s.audio.sample_rate, 16000u);
    EXPECT_EQ(s.actions.main_trigger.second_v_timeout_ms, 200u);
    EXPECT_EQ(s.quick_prompts.size(), 24u);
    EXPECT_EQ(s.curated_stt_languages.size(), 57u);
    // The file stays byte for byte as written; loading never writes back.
    EXPECT_EQ(read_file(path), text);
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

TEST(SettingsLoad, SizeLimitIsInclusive) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    std::string body = R"({"app": {"theme": "dark"}})";
    // The body is padded with trailing spaces to exactly the limit, which JSON allows after the
    // value.
    write_file(path, body + std::string(kMaxSettingsFileSize - body.size(), ' '));
    EXPECT_EQ(load_from(path).app.theme, "dark");

    write_file(path, body + std::string(kMaxSettingsFileSize + 1 - body.size(), ' '));
    LogCapture log;
    auto s = load_from(path);
    EXPECT_EQ(s, SettingsSchema::make_default());
    auto errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Settings file too large (10.0 MB, max 10 MB) — using defaults");
    auto kept = kept_files(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(errors[1], "Kept the unusable settings file as " + kept[0].string());
    // The kept file is the whole original and nothing remains at the original path, so the file
    // was moved, not copied.
    EXPECT_EQ(fs::file_size(kept[0]), kMaxSettingsFileSize + 1);
    EXPECT_FALSE(fs::exists(path));
}

TEST(SettingsLoad, UnusableFilesFallBackToDefaultsAndAreKeptAside) {
    struct Case {
        std::string content;
        std::string error;
    };
    std::vector<Case> cases{
        {"", "Error parsing settings JSON: EOF while parsing a value at line 1 column 0"},
        {"{\"app\": {},}", "Error parsing settings JSON: trailing comma at line 1 column 12"},
        {"\xEF\xBB\xBF{}", "Error parsing settings JSON: expected value at line 1 column 1"},
        {"{} {}", "Error parsing settings JSON: trailing characters at line 1 column 4"},
        {"{\"app\": {\"theme\": \"\xC3\"}}", "Error reading settings file: stream did not contain valid UTF-8"},
        {R"({"history": {"max_entries": "15"}})",
         "Settings validation failed: invalid type: string \"15\", expected u32"},
        {R"([1, 2, 3])", "Settings validation failed: invalid type: integer `2`, expected struct AppConfig"},
        {R"({"connections": [{"provider_id": "x", "capabilities": ["llm", "ocr2"], "model_id": "m"}]})",
         "Settings validation failed: unknown variant `ocr2`, expected one of `stt`, `llm`, `vision`, `embedding`"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.path() / "settings.json";
        write_file(path, c.content);
        LogCapture log;
        auto s = load_from(path);
        EXPECT_EQ(s, SettingsSchema::make_default()) << c.content;
        auto errors = log.at(spdlog::level::err);
        ASSERT_EQ(errors.size(), 2u) << c.content;
        EXPECT_EQ(errors[0], c.error);
        auto kept = kept_files(dir.path());
        ASSERT_EQ(kept.size(), 1u) << c.content;
        EXPECT_EQ(errors[1], "Kept the unusable settings file as " + kept[0].string());
        EXPECT_EQ(read_file(kept[0]), c.content);
        // Even after a failure the final info line names the original path.
        EXPECT_EQ(log.lines().back().message, "[create_app_state] Settings loaded from " + path.string());
    }
}

TEST(SettingsLoad, KeptFilesNeverReplaceEachOther) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    // Each load moves the file aside, so three loads must produce three distinct kept files.
    for (auto content : {"first", "second", "third"}) {
        write_file(path, content);
        LogCapture log;
        (void)load_from(path);
    }
    auto kept = kept_files(dir.path());
    ASSERT_EQ(kept.size(), 3u);
    std::set<std::string> contents;
    for (const auto& p : kept) contents.insert(read_file(p));
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
}

TEST(SettingsLoad, UnreadableFileIsReportedWithTheSystemError) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    // A folder at the settings path makes the read fail with the system's error.
    fs::create_directory(path);
    LogCapture log;
    EXPECT_EQ(load_from(path), SettingsSchema::make_default());
    auto errors = log.at(spdlog::level::err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "Error reading settings file: Is a directory (os error 21)");
}

TEST(SettingsSave, WritesThePrettyFormOwnerOnlyAndRoundTrips) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    write_file(path, "{}");
    ::chmod(path.c_str(), 0644);
    // With umask 0, the 0600 result must come from save itself and not from the process mask; the
    // old file's 0644 is not kept.
    auto old_mask = ::umask(0);
    auto s = SettingsSchema::make_default();
    s.app.theme = "dark";
    s.history.max_entries = 3;
    LogCapture log;
    auto saved = save(s, path);
    ::umask(old_mask);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(permission_bits(path), 0600u);
    EXPECT_TRUE(log.lines().empty());
    std::string text = read_file(path);
    EXPECT_EQ(text, s.to_pretty());
    // The file ends at the closing brace with no trailing newline.
    EXPECT_EQ(text.back(), '}');
    // No temporary file is left beside the settings file.
    EXPECT_EQ(all_files(dir.path()), std::vector<fs::path>{"settings.json"});
    EXPECT_EQ(load_from(path), s);
}

TEST(SettingsSave, FailsWhenTheFolderIsGoneAndDoesNotRecreateIt) {
    TempDir dir;
    auto folder = dir.path() / "data";
    // The folder is missing, so save fails with the system's error and does not create it.
    auto saved = save(SettingsSchema::make_default(), folder / "settings.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(folder));
}

// A save that breaks off must leave the previous file whole.
TEST(SettingsSave, InterruptedSaveKeepsTheOldFile) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    auto old = SettingsSchema::make_default();
    old.app.theme = "old";
    ASSERT_TRUE(save(old, path));
    const std::string before = read_file(path);

    // Forked so the file-size limit and the ignored signal apply only to the child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write stops after 512 bytes, as it would on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto s = SettingsSchema::make_default();
        s.app.theme = "new";
        auto saved = save(s, path);
        ::_exit(!saved && saved.error().message == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old text is intact and no temporary file remains.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(all_files(dir.path()), std::vector<fs::path>{"settings.json"});
    EXPECT_EQ(load_from(path).app.theme, "old");
}

// A document whose file text is `size` bytes: one quick prompt carries the rest.
SettingsSchema document_of_size(std::size_t size) {
    auto s = SettingsSchema::make_default();
    s.quick_prompts.push_back({"big", "Big", "", true, "text_general", "fill", "execute_copy"});
    // base is the pretty size with an empty prompt_text, so filling size - base 'x' characters
    // makes the text exactly size bytes. size must not be below base.
    const std::size_t base = s.to_pretty().size();
    s.quick_prompts.back().prompt_text.assign(size - base, 'x');
    return s;
}

// A device never ends and a FIFO would block the start until a writer came.
TEST(SettingsLoad, AFileThatIsNotARegularFileIsUnusable) {
    for (const char* kind : {"device", "FIFO"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        auto path = dir.path() / "settings.json";
        // The device case uses a link to /dev/zero, which also shows that links are followed when
        // reading.
        if (std::string_view(kind) == "device") fs::create_symlink("/dev/zero", path);
        else ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        LogCapture log;
        EXPECT_EQ(load_from(path), SettingsSchema::make_default());
        auto errors = log.at(spdlog::level::err);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "Error reading settings file: Not a regular file");
        EXPECT_TRUE(errors[1].starts_with("Kept the unusable settings file as ")) << errors[1];
        // symlink_status checks the path itself: the link or the FIFO was moved aside.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
}

TEST(SettingsSave, RefusesADocumentTheNextLoadWouldRefuse) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    // A document of exactly the limit saves and loads back equal.
    auto fits = document_of_size(kMaxSettingsFileSize);
    ASSERT_TRUE(save(fits, path));
    EXPECT_EQ(fs::file_size(path), kMaxSettingsFileSize);
    EXPECT_EQ(load_from(path), fits);

    struct Case {
        std::size_t size;
        std::string error;
    };
    // Save's message lacks load's "— using defaults" suffix.
    const std::vector<Case> cases{{kMaxSettingsFileSize + 1, "Settings file too large (10.0 MB, max 10 MB)"},
                                  {11 * 1048576 + 1000, "Settings file too large (11.0 MB, max 10 MB)"}};
    for (const auto& c : cases) {
        auto saved = save(document_of_size(c.size), path);
        ASSERT_FALSE(saved) << c.size;
        EXPECT_EQ(saved.error().message, c.error);
        // The refused saves leave the previous file at its size and add no file.
        EXPECT_EQ(fs::file_size(path), kMaxSettingsFileSize);
        EXPECT_EQ(all_files(dir.path()), std::vector<fs::path>{"settings.json"});
    }
}

TEST(SettingsSave, KeepsASymbolicLinkAndRestrictsItsTarget) {
    TempDir home;
    auto data = home.path() / ".korvala";
    auto dotfiles = home.path() / "dotfiles";
    fs::create_directories(data);
    fs::create_directories(dotfiles);
    write_file(dotfiles / "settings.json", "{}");
    ::chmod((dotfiles / "settings.json").c_str(), 0644);
    fs::create_symlink("../dotfiles/settings.json", data / "settings.json");

    auto s = SettingsSchema::make_default();
    s.app.theme = "dark";
    LogCapture log;
    ASSERT_TRUE(save(s, data / "settings.json"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data / "settings.json")));
    EXPECT_EQ(read_file(dotfiles / "settings.json"), s.to_pretty());
    // The target's 0644 becomes 0600, unlike data_file's replace, which keeps the target's mode.
    EXPECT_EQ(permission_bits(dotfiles / "settings.json"), 0600u);
    // No temporary file is left beside the target, where the write happens.
    EXPECT_EQ(all_files(dotfiles), std::vector<fs::path>{"settings.json"});
    EXPECT_EQ(load_from(data / "settings.json"), s);
}

}  // namespace
}  // namespace korvala::settings
