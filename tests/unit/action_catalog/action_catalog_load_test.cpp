/*
 * Checks ActionCatalog load, save and update against real files in temporary folders, with log
 * output captured. Most cases write the shipped catalogue as JSON, change it into an older, broken
 * or oversized form, load it, and then compare the action ids, the exact log lines and the bytes
 * left on disk. kSmallCap stands in for the real size cap so that files at and over it stay small.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/data_file.hpp"
#include "domain/json_read.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"
#include "support/test_support.hpp"

namespace korvala::action_catalog {
namespace {

namespace fs = std::filesystem;
using domain::ActionDefinition;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The shipped ids in the order the first start writes them; a load with nothing to migrate must
// give back exactly this order.
const std::vector<std::string> kShippedOrder{"paste_plain",          "default_diplomatic_rewrite", "stt_paste",
                                             "default_rewrite",      "default_rewrite_en",         "default_correction",
                                             "default_translate_en", "default_translate_de"};

std::vector<std::string> ids_of(const std::vector<ActionDefinition>& actions) {
    std::vector<std::string> ids;
    for (const auto& a : actions) ids.push_back(a.id);
    return ids;
}

// Sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses EXPECT rather than ASSERT because the function returns a value; a failed stat leaves st
// zeroed, so 0 comes back.
unsigned permission_bits(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Sets the process umask so the mode of newly created files is predictable, and restores the old
// mask at the end of the scope so later tests are not affected.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// The shipped catalogue as a JSON document, to be changed into an older file.
json::Json shipped_document() {
    // with_defaults is given an empty path; only the actions and fields that json::write produces
    // matter here.
    return json::write(ActionCatalog::with_defaults(""));
}

// Returns a reference so cases can edit an action in place; an unknown id throws, so a mistyped id
// fails the case instead of silently changing nothing.
json::Json& action_in(json::Json& document, std::string_view id) {
    for (auto& a : document["actions"])
        if (a["id"] == id) return a;
    throw std::runtime_error("no action " + std::string(id));
}

// Removes every entry with that id.
void erase_action(json::Json& document, std::string_view id) {
    auto& list = document["actions"].get_ref<json::Json::array_t&>();
    std::erase_if(list, [&](const json::Json& a) { return a["id"] == id; });
}

// A cap far under the real one but over the shipped catalogue, so that files
// at and over it stay small. The size texts give whole MiB: it reads as 0.
constexpr std::size_t kSmallCap = 64 * 1024;
// Ties the test to the real 64 MiB cap; kSmallCap is 1/1024 of it. For example, 65537 bytes is
// about 0.0625 MiB, which the message prints as 0.1 MB, while the 64 KiB cap prints as 0 MB.
static_assert(data_file::kMaxCatalogFileSize == 64 * 1024 * 1024);

// A minimal user action with id, kind, mode and both keys; the "one invalid action" case shows
// that leaving out kind makes the whole file unusable.
json::Json user_action(std::string id, int sequence) {
    json::Json a = json::Json::object();
    a["id"] = std::move(id);
    a["kind"] = "user";
    a["mode"] = "static_text_paste";
    a["display_key"] = "label.new_action";
    a["description_key"] = "label.custom_text_paste";
    a["sequence"] = sequence;
    return a;
}

// The first start finds no file, logs one info line, writes the defaults with mode 0644 under
// umask 022, and leaves no other file behind. A second load must log nothing and change nothing.
TEST(ActionCatalogLoad, FirstStartWritesTheShippedCatalogue) {
    TempDir dir;
    ScopedUmask umask(022);
    const fs::path path = dir.path() / "actions.json";
    LogCapture log;
    ActionCatalog catalog = ActionCatalog::load(path);

    EXPECT_EQ(log.at(spdlog::level::info), std::vector<std::string>{"No action catalog found, initializing defaults."});
    EXPECT_EQ(catalog.path, path);
    EXPECT_EQ(catalog.catalog_version, 1);
    EXPECT_TRUE(catalog.deleted_default_ids.empty());
    EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);

    const std::string text = read_file(path);
    EXPECT_EQ(text, catalog.to_pretty());
    EXPECT_TRUE(
        text.starts_with("{\n  \"catalog_version\": 1,\n  \"actions\": [\n    {\n      \"id\": \"paste_plain\","));
    EXPECT_TRUE(text.ends_with("  ],\n  \"deleted_default_ids\": []\n}"));
    EXPECT_EQ(permission_bits(path), 0644u);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"actions.json"});

    // Loading what was written migrates nothing and writes nothing.
    log.clear();
    ActionCatalog again = ActionCatalog::load(path);
    EXPECT_EQ(again, catalog);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(read_file(path), text);
}

// Each broken file must be renamed aside without being overwritten, defaults must take its place
// in memory, and two error lines must be logged: the cause first, then where the file was kept.
TEST(ActionCatalogLoad, UnusableFileIsKeptAsideAndDefaultsTakeItsPlace) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // text(content) builds a maker that writes exactly those bytes to the path.
    auto text = [](std::string content) { return [content](const fs::path& p) { write_file(p, content); }; };
    const std::vector<Case> cases{
        {"directory", [](const fs::path& p) { fs::create_directory(p); },
         "Failed to read action catalog file: Is a directory (os error 21)"},
        {"not UTF-8", text("{\"actions\": [\"\xff\"]}"),
         "Failed to read action catalog file: stream did not contain valid UTF-8"},
        {"not JSON", text("{\"actions\": [}"), "Failed to parse action catalog JSON: "},
        {"empty", text(""), "Failed to parse action catalog JSON: "},
        {"wrong root", text("5"),
         "Failed to parse action catalog: invalid type: integer `5`, expected struct ActionCatalog"},
        {"repeated catalogue key", text(R"({"actions": [], "catalog_version": 1, "actions": []})"),
         "Failed to parse action catalog: duplicate field `actions`"},
        {"repeated action key", text(R"({"actions": [{"id": "a", "kind": "user", "kind": "user", "mode": "ai_transform",
              "display_key": "k", "description_key": "d"}]})"),
         "Failed to parse action catalog: duplicate field `kind`"},
        {"one invalid action",
         text(R"({"actions": [{"id": "a", "mode": "ai_transform", "display_key": "k", "description_key": "d"}]})"),
         "Failed to parse action catalog: missing field `kind`"},
        {"array too long", text("[1, [], [], 4]"),
         "Failed to parse action catalog: invalid length 4, expected fewer elements in array"},
        {"bad version", text(R"({"catalog_version": 2147483648})"),
         "Failed to parse action catalog: invalid value: integer `2147483648`, expected i32"},
        {"date before year 0000 in UTC", text(R"({"actions": [{"id": "a", "kind": "user", "mode": "ai_transform",
              "display_key": "k", "description_key": "d", "created_at": "0000-01-01T00:30:00+01:00"}]})"),
         "Failed to parse action catalog: input is out of range"},
        {"one byte over the cap", text(std::string(kSmallCap + 1, ' ')),
         "Failed to read action catalog file: File too large (0.1 MB, max 0 MB)"},
        {"device without an end", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "Failed to read action catalog file: Not a regular file"},
        {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Failed to read action catalog file: Not a regular file"},
    };
    // Every case gets a fresh folder, so files_in sees only what this case and the load left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "actions.json";
        c.make(path);
        // Only regular files have contents to compare afterwards. The directory, the symlink to
        // /dev/zero and the FIFO are not read, since reading the FIFO with no writer would block.
        const bool is_file = fs::is_regular_file(path);
        const std::string original = is_file ? read_file(path) : "";

        LogCapture log;
        // Passing kSmallCap lets the over-cap case use a 65537-byte file instead of one over 64
        // MiB.
        ActionCatalog catalog = ActionCatalog::load(path, kSmallCap);
        EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);
        EXPECT_EQ(catalog.path, path);

        auto errors = log.at(spdlog::level::err);
        // The first error only has to start with the expected text, because the JSON parser's own
        // detail may follow.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].starts_with(c.error)) << errors[0];
        auto names = files_in(dir.path());
        ASSERT_EQ(names.size(), 1u);  // moved aside, nothing written in its place yet
        // Only the prefix is fixed; the suffix differs from rename to rename.
        EXPECT_TRUE(names[0].starts_with("actions.json.unusable-")) << names[0];
        // The second error names the full path of the kept file.
        EXPECT_EQ(errors[1], "Kept the unusable action catalog as " + (dir.path() / names[0]).string());
        if (is_file) {
            EXPECT_EQ(read_file(dir.path() / names[0]), original);
        }

        // The next save writes a new file beside the kept one.
        catalog.save();
        // After the save, the folder holds the new file and the kept one, so the rename did not
        // stop the path from being reused.
        EXPECT_EQ(read_file(path), catalog.to_pretty());
        EXPECT_EQ(files_in(dir.path()).size(), 2u);
    }
}

// Three loads of broken files must leave three distinct kept files, otherwise a later rename would
// overwrite an earlier one. The contents are sorted because the order of the kept names is not
// fixed.
TEST(ActionCatalogLoad, KeptFilesNeverReplaceEachOther) {
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        write_file(path, "broken " + std::to_string(i));
        ActionCatalog::load(path);
    }
    auto names = files_in(dir.path());
    ASSERT_EQ(names.size(), 3u);
    std::vector<std::string> contents;
    for (const auto& n : names) contents.push_back(read_file(dir.path() / n));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"broken 0", "broken 1", "broken 2"}));
}

// The array form is read as [version, actions, deleted ids], and its extra fourth slot is not used
// here. Unknown object keys are then ignored without any log line.
TEST(ActionCatalogLoad, ReadsTheArrayFormAndIgnoresUnknownKeys) {
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    json::Json shipped = shipped_document();
    // Version 7 shows the first element really is read as the version rather than replaced by a
    // default.
    json::Json array = json::Json::array({7, shipped["actions"], json::Json::array({"gone"})});
    write_file(path, json::dump_pretty(array));
    ActionCatalog catalog = ActionCatalog::load(path);
    EXPECT_EQ(catalog.catalog_version, 7);
    EXPECT_EQ(catalog.deleted_default_ids, std::vector<std::string>{"gone"});
    EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);

    shipped["unknown"] = {{"anything", 1}};
    shipped["unknown2"] = 5;
    write_file(path, json::dump_pretty(shipped));
    LogCapture log;
    catalog = ActionCatalog::load(path);
    EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);
    // No log lines at all means the unknown keys caused neither a warning nor a migration.
    EXPECT_TRUE(log.lines().empty());
}

// Each case turns the shipped file into an older form; it gives the ids expected after load, the
// exact info lines, and an optional check on the result.
TEST(ActionCatalogLoad, MigratesFilesOfEarlierVersions) {
    struct Case {
        std::string name;
        std::function<void(json::Json&)> change;
        std::vector<std::string> ids;
        std::vector<std::string> info;
        std::function<void(const ActionCatalog&)> check;
    };
    // Returns a copy of the found action; every id used with it is in the expected result of its
    // case.
    auto get = [](const ActionCatalog& c, std::string_view id) { return *find_action(c.actions, id); };
    const std::vector<Case> cases{
        {"hotkeys list becomes the actions",
         [](json::Json& d) {
             // Moves the action list under the older "hotkeys" key, which load must accept as the
             // action list.
             d["hotkeys"] = std::move(d["actions"]);
             d.erase("actions");
         },
         kShippedOrder,
         {},
         nullptr},
        {"duplicate ids keep the first",
         [](json::Json& d) {
             // The copy is appended after the original; keeping the first means the shipped
             // custom_name survives and "second" is dropped.
             json::Json copy = action_in(d, "default_rewrite");
             copy["custom_name"] = "second";
             d["actions"].push_back(copy);
         },
         kShippedOrder,
         {"Cleaned up legacy/duplicate actions"},
         [&](const ActionCatalog& c) { EXPECT_EQ(get(c, "default_rewrite").custom_name, "Rewrite & Correct"); }},
        {"legacy paste-plain copy removed",
         [](json::Json& d) {
             // A second paste-plain action under another id counts as legacy and is removed,
             // leaving the shipped list.
             json::Json copy = action_in(d, "paste_plain");
             copy["id"] = "legacy-plain";
             d["actions"].push_back(copy);
         },
         kShippedOrder,
         {"Cleaned up legacy/duplicate actions"},
         nullptr},
        {"missing built-ins appended, deleted ones stay away",
         [](json::Json& d) {
             // paste_plain is missing but not in deleted_default_ids, so it is restored and
             // appended at the end. stt_paste and default_correction are listed as deleted and
             // stay absent.
             erase_action(d, "paste_plain");
             erase_action(d, "stt_paste");
             erase_action(d, "default_correction");
             d["deleted_default_ids"] = {"stt_paste", "default_correction"};
         },
         {"default_diplomatic_rewrite", "default_rewrite", "default_rewrite_en", "default_translate_en",
          "default_translate_de", "paste_plain"},
         {"Restoring missing builtin action: paste_plain"},
         nullptr},
        {"missing customs inserted by sequence",
         [](json::Json& d) {
             // The expected order puts both re-added defaults back at their shipped places, with
             // user-1 at sequence 12 placed ahead of default_translate_de. Missing defaults are
             // therefore placed by sequence among the other actions rather than appended.
             erase_action(d, "default_rewrite_en");
             erase_action(d, "default_translate_de");
             d["actions"].push_back(user_action("user-1", 12));
         },
         {"paste_plain", "default_diplomatic_rewrite", "stt_paste", "default_rewrite", "default_rewrite_en",
          "default_correction", "default_translate_en", "user-1", "default_translate_de"},
         {"Adding default custom action: default_rewrite_en", "Adding default custom action: default_translate_de"},
         nullptr},
        {"speech action without hotkey gets one",
         [](json::Json& d) {
             // A speech action with no hotkey and clipboard mode is given the default hotkey and
             // switched to Paste mode.
             auto& stt = action_in(d, "stt_paste");
             stt.erase("direct_hotkey");
             stt["hotkey_execution_mode"] = "clipboard";
         },
         kShippedOrder,
         {"Migrated: set default hotkey <cmd>+<ctrl>+<alt>+s on stt_paste"},
         [&](const ActionCatalog& c) {
             EXPECT_EQ(get(c, "stt_paste").direct_hotkey, "<cmd>+<ctrl>+<alt>+s");
             EXPECT_EQ(get(c, "stt_paste").hotkey_execution_mode, domain::HotkeyExecutionMode::Paste);
         }},
        {"old default hotkeys standardised, others kept",
         [](json::Json& d) {
             // Only the three old default combinations are rewritten; the two <ctrl>+<shift>
             // values are not on that list and stay as the file had them.
             action_in(d, "stt_paste")["direct_hotkey"] = "<ctrl>+<shift>+s";
             action_in(d, "paste_plain")["direct_hotkey"] = "<cmd>+<ctrl>+<alt>+v";
             action_in(d, "default_diplomatic_rewrite")["direct_hotkey"] = "<cmd>+<ctrl>+<alt>+p";
             action_in(d, "default_rewrite_en")["direct_hotkey"] = "<ctrl>+<shift>+E";
             action_in(d, "default_rewrite")["direct_hotkey"] = "<ctrl>+<shift>+e";
         },
         kShippedOrder,
         {"Migrated: standardized default hotkeys"},
         [&](const ActionCatalog& c) {
             EXPECT_EQ(get(c, "stt_paste").direct_hotkey, "<cmd>+<ctrl>+<alt>+s");
             EXPECT_EQ(get(c, "paste_plain").direct_hotkey, "<cmd>+<ctrl>+<alt>+p");
             EXPECT_EQ(get(c, "default_diplomatic_rewrite").direct_hotkey, "<cmd>+<ctrl>+<alt>+r");
             EXPECT_EQ(get(c, "default_rewrite_en").direct_hotkey, "<ctrl>+<shift>+E");
             EXPECT_EQ(get(c, "default_rewrite").direct_hotkey, "<ctrl>+<shift>+e");
         }},
        {"diplomatic rewrite becomes the static text action at position 2",
         [](json::Json& d) {
             // Builds the older AI form of the action at sequence 20. The conversion must reset
             // sequence, name, prompt, requirements and template, keep the user's hotkey and
             // enabled flag, and add no mouse trigger where none was held.
             json::Json old = action_in(d, "default_diplomatic_rewrite");
             erase_action(d, "default_diplomatic_rewrite");
             old["mode"] = "ai_transform";
             old["sequence"] = 20;
             old["custom_name"] = "Old name";
             old["prompt_template"] = "old prompt";
             old["capability_requirements"] = json::parse(R"([{"capability":"llm","min_sequence":1}])").value();
             old["direct_hotkey"] = "<alt>+d";
             old.erase("mouse_trigger");
             old["enabled"] = false;
             old.erase("static_text_template");
             d["actions"].push_back(old);
         },
         kShippedOrder,
         {"Migrated: converted Diplomatic Rewrite to static text paste at position 2"},
         [&](const ActionCatalog& c) {
             const auto a = get(c, "default_diplomatic_rewrite");
             EXPECT_EQ(a.mode, domain::ActionMode::StaticTextPaste);
             EXPECT_EQ(a.sequence, 1);
             EXPECT_EQ(a.custom_name, "Diplomatic Rewrite Prompt");
             EXPECT_FALSE(a.prompt_template);
             EXPECT_TRUE(a.capability_requirements.empty());
             EXPECT_EQ(a.static_text_template, std::string(kDiplomaticRewriteText));
             EXPECT_EQ(a.direct_hotkey, "<alt>+d");
             // The middle button pastes the selection on X11: no trigger is put there.
             EXPECT_FALSE(a.mouse_trigger);
             EXPECT_FALSE(a.enabled);
         }},
        {"diplomatic rewrite converted keeps the mouse trigger it held",
         [](json::Json& d) {
             // The same conversion, but this time the file held a middle-button trigger, which
             // must survive it.
             auto& old = action_in(d, "default_diplomatic_rewrite");
             old["mode"] = "ai_transform";
             old["sequence"] = 20;
             old["mouse_trigger"] = "middle";
         },
         kShippedOrder,
         {"Migrated: converted Diplomatic Rewrite to static text paste at position 2"},
         [&](const ActionCatalog& c) { EXPECT_EQ(get(c, "default_diplomatic_rewrite").mouse_trigger, "middle"); }},
        {"a middle-button trigger in the file stays",
         [](json::Json& d) { action_in(d, "default_diplomatic_rewrite")["mouse_trigger"] = "middle"; },
         kShippedOrder,
         {},
         [&](const ActionCatalog& c) { EXPECT_EQ(get(c, "default_diplomatic_rewrite").mouse_trigger, "middle"); }},
    };
    // Each case starts from a fresh copy of the shipped document.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "actions.json";
        json::Json document = shipped_document();
        c.change(document);
        write_file(path, json::dump_pretty(document));

        LogCapture log;
        ActionCatalog catalog = ActionCatalog::load(path);
        // Migrations log at info only; an error would mean the file was treated as unusable.
        EXPECT_TRUE(log.at(spdlog::level::err).empty());
        EXPECT_EQ(ids_of(catalog.actions), c.ids);
        EXPECT_EQ(log.at(spdlog::level::info), c.info);
        if (c.check) c.check(catalog);
        // A migration that changed something saved it; otherwise the file is as it was.
        if (!c.info.empty()) {
            EXPECT_EQ(read_file(path), catalog.to_pretty());
        }
        // Loading the saved or untouched file again gives the same number of actions, so a
        // migration does not add actions a second time.
        EXPECT_EQ(ActionCatalog::load(path).actions.size(), catalog.actions.size());
    }
}

// OCR requirements are dropped before the actions are parsed, even with extra keys, so no error is
// logged and the llm requirement stays. The action with id ocr_paste is also gone, as the expected
// ids show.
TEST(ActionCatalogLoad, DropsOcrRequirementsBeforeReading) {
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    json::Json document = shipped_document();
    json::Json ocr = user_action("ocr_paste", 3);
    document["actions"].push_back(ocr);
    action_in(document, "default_rewrite")["capability_requirements"] =
        json::parse(R"([{"capability":"ocr"},{"capability":"llm","min_sequence":1},{"capability":"ocr","x":1}])")
            .value();
    write_file(path, json::dump_pretty(document));

    LogCapture log;
    ActionCatalog catalog = ActionCatalog::load(path);
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
    EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);
    EXPECT_EQ(find_action(catalog.actions, "default_rewrite")->capability_requirements,
              (std::vector<domain::CapabilityRequirement>{{domain::Capability::Llm, 1}}));
}

// Save keeps a mode the user set (0600) instead of applying the umask again, and replaces the file
// without leaving a temporary beside it.
TEST(ActionCatalogSave, ReplacesTheFileWholeAndKeepsItsPermissions) {
    TempDir dir;
    ScopedUmask umask(022);
    const fs::path path = dir.path() / "actions.json";
    ActionCatalog catalog = ActionCatalog::load(path);
    ASSERT_EQ(permission_bits(path), 0644u);

    ::chmod(path.c_str(), 0600);
    catalog.catalog_version = 3;
    catalog.save();
    EXPECT_EQ(permission_bits(path), 0600u);
    EXPECT_EQ(read_file(path), catalog.to_pretty());
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"actions.json"});

    // A failed save leaves the old file as it was.
    const std::string before = read_file(path);
    // A copy whose path is in a folder that does not exist, so its save must fail.
    ActionCatalog elsewhere = catalog;
    elsewhere.path = dir.path() / "missing" / "actions.json";
    LogCapture log;
    elsewhere.save();
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"Failed to save action catalog: No such file or directory (os error 2)"});
    EXPECT_EQ(read_file(path), before);
}

// An update replaces the action in place, keeps the order and saves: reloading gives an equal
// catalogue. An unknown id logs a warning, adds nothing and leaves the file as it was.
TEST(ActionCatalogUpdate, ReplacesTheActionAndSavesOrWarnsForAnUnknownId) {
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    ActionCatalog catalog = ActionCatalog::load(path);

    ActionDefinition changed = *find_action(catalog.actions, "default_correction");
    changed.enabled = true;
    changed.custom_name = "Fix it";
    catalog.update_action(changed);
    EXPECT_EQ(*find_action(catalog.actions, "default_correction"), changed);
    EXPECT_EQ(ids_of(catalog.actions), kShippedOrder);
    EXPECT_EQ(ActionCatalog::load(path), catalog);

    const std::string before = read_file(path);
    LogCapture log;
    ActionDefinition unknown = changed;
    unknown.id = "nope";
    catalog.update_action(unknown);
    EXPECT_EQ(log.at(spdlog::level::warn), std::vector<std::string>{"Attempted to update non-existent action nope"});
    EXPECT_FALSE(find_action(catalog.actions, "nope"));
    EXPECT_EQ(read_file(path), before);
}

// The file is padded with trailing spaces to exactly 65536 bytes; the cap check must let this size
// through and the JSON must still parse.
TEST(ActionCatalogLoad, AFileOfExactlyTheCapIsRead) {
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    json::Json document = shipped_document();
    document["actions"].push_back(user_action("mine", 20));
    std::string text = json::dump_pretty(document);
    ASSERT_LT(text.size(), kSmallCap);
    text.append(kSmallCap - text.size(), ' ');
    write_file(path, text);
    LogCapture log;
    ActionCatalog catalog = ActionCatalog::load(path, kSmallCap);
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
    EXPECT_TRUE(find_action(catalog.actions, "mine"));
}

// Nanoseconds since 1970 in 64 bits wrap: year 2300 came back as 1715.
TEST(ActionCatalogLoad, DatesFarFromTodayKeepTheirInstantOnDisk) {
    // Dates in 2300 and 9999, with nanoseconds, must survive load and save unchanged, and must
    // still sort after the shipped actions' dates.
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    json::Json document = shipped_document();
    json::Json mine = user_action("mine", 20);
    mine["created_at"] = "2300-01-01T00:00:00Z";
    mine["updated_at"] = "9999-12-31T23:59:59.999999999Z";
    document["actions"].push_back(mine);
    write_file(path, json::dump_pretty(document));

    ActionCatalog catalog = ActionCatalog::load(path);
    catalog.catalog_version = 2;  // something to save
    catalog.save();
    json::Json written = json::parse(read_file(path)).value();
    const json::Json& saved = action_in(written, "mine");
    EXPECT_EQ(saved["created_at"], "2300-01-01T00:00:00Z");
    EXPECT_EQ(saved["updated_at"], "9999-12-31T23:59:59.999999999Z");
    // Checks the loaded instants as well as the saved text, so a date that wrapped to an earlier
    // year fails here.
    EXPECT_LT(find_action(catalog.actions, "default_rewrite")->created_at,
              find_action(catalog.actions, "mine")->created_at);
}

// A catalogue the next start would refuse is not written, and the change that made it is taken back.
TEST(ActionCatalogSave, CatalogueTooLargeForTheNextLoadIsNotWritten) {
    // An update whose 65536-byte prompt pushes the catalogue over kSmallCap must return an error,
    // restore the old action in memory, leave the file's bytes as they were, log once, and leave
    // no temporary file behind.
    TempDir dir;
    const fs::path path = dir.path() / "actions.json";
    ActionCatalog catalog = ActionCatalog::load(path, kSmallCap);
    const std::string before = read_file(path);
    const ActionDefinition old = *find_action(catalog.actions, "default_correction");

    ActionDefinition grown = old;
    grown.prompt_template = std::string(kSmallCap, 'x');
    LogCapture log;
    // The result carries either success or an error whose message is also the text of the logged
    // line.
    auto updated = catalog.update_action(grown);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, "Action catalog too large (0.1 MB, max 0 MB)");
    EXPECT_EQ(*find_action(catalog.actions, "default_correction"), old);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"Failed to save action catalog: " + updated.error().message});
    // Only actions.json remains, so the refused save left no partial file behind.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"actions.json"});
}

}  // namespace
}  // namespace korvala::action_catalog
