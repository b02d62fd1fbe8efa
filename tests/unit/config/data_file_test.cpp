/*
 * Exercises data_file against real temporary folders: replace, read_text, read_bytes, read_at_most
 * and remove_leftover_temp_files. replace must write through a symbolic link of any shape and
 * leave the link, its text and the target's permission bits as they were. On a link loop it must
 * fail without creating anything. The read functions must enforce their byte limit by what they
 * actually read, and must refuse FIFOs, devices and folders. Leftover cleanup must remove only
 * regular files whose names match the temporary pattern, and beside a linked target only that
 * link's own leftovers once they are old enough.
 */
#include "config/data_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "doubles/log_capture.hpp"
#include "support/test_support.hpp"

namespace korvala::data_file {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Names are sorted so comparisons with expected vectors do not depend on the order of directory
// iteration.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// symlink_status does not follow the link, so this is true for a dangling link and false for the
// file a link points at.
bool is_link(const fs::path& path) {
    return fs::is_symlink(fs::symlink_status(path));
}

// A dotfiles folder beside the data folder, linked in several ways.
TEST(DataFileReplace, WritesThroughASymbolicLinkAndKeepsIt) {
    // Each case makes data/settings.json a different kind of link into dotfiles. When
    // target_exists is false the link dangles, so replace must create the target rather than the
    // link.
    struct Case {
        std::string name;
        std::function<void(const fs::path& data, const fs::path& dotfiles)> link;
        bool target_exists;
    };
    const std::vector<Case> cases{
        {"absolute link",
         [](const fs::path& data, const fs::path& dotfiles) {
             fs::create_symlink(dotfiles / "settings.json", data / "settings.json");
         },
         true},
        {"relative link",
         [](const fs::path& data, const fs::path&) {
             fs::create_symlink("../dotfiles/settings.json", data / "settings.json");
         },
         true},
        {"link to a link",
         [](const fs::path& data, const fs::path& dotfiles) {
             fs::create_symlink("settings.json", dotfiles / "current.json");
             fs::create_symlink(dotfiles / "current.json", data / "settings.json");
         },
         true},
        {"link through a linked folder and back up",
         [](const fs::path& data, const fs::path& dotfiles) {
             fs::create_directories(dotfiles / "sub" / "deeper");
             fs::create_directory_symlink("sub/deeper", dotfiles / "here");
             // This reaches dotfiles/settings.json only if ".." is applied after following "here":
             // here is sub/deeper, and two levels up from it is dotfiles. Read lexically,
             // dotfiles/here/../.. would be home, pointing at home/settings.json instead.
             fs::create_symlink("../dotfiles/here/../../settings.json", data / "settings.json");
         },
         true},
        {"link whose target is missing",
         [](const fs::path& data, const fs::path&) {
             fs::create_symlink("../dotfiles/settings.json", data / "settings.json");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home per case, so files and links from one case cannot affect the next.
        TempDir home;
        const fs::path data = home.path() / "data";
        const fs::path dotfiles = home.path() / "dotfiles";
        fs::create_directories(data);
        fs::create_directories(dotfiles);
        if (c.target_exists) {
            // The target gets mode 0640 so the later check can tell whether replace kept the
            // target's mode or applied its own.
            write_file(dotfiles / "settings.json", "old");
            ::chmod((dotfiles / "settings.json").c_str(), 0640);
        }
        c.link(data, dotfiles);
        // The link text is recorded before replace so it can be compared afterwards; for example,
        // a relative link must stay relative.
        const fs::path link_text = fs::read_symlink(data / "settings.json");

        ASSERT_TRUE(replace(data / "settings.json", "new"));
        EXPECT_TRUE(is_link(data / "settings.json"));
        EXPECT_EQ(fs::read_symlink(data / "settings.json"), link_text);
        EXPECT_EQ(read_file(dotfiles / "settings.json"), "new");
        // Only the link is left in data: no temporary file, and the link was not swapped for a
        // regular file.
        EXPECT_EQ(names_in(data), std::vector<std::string>{"settings.json"});
        if (c.target_exists) {
            struct stat st {};
            ASSERT_EQ(::stat((dotfiles / "settings.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
        }
        // The temporary file is written beside the target, so no ".tmp" name may be left there
        // either.
        for (const auto& name : names_in(dotfiles)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

TEST(DataFileReplace, LinkLoopIsAnErrorAndWritesNothing) {
    TempDir dir;
    // settings.json and b.json point at each other, so resolution never ends.
    fs::create_symlink("b.json", dir.path() / "settings.json");
    fs::create_symlink("settings.json", dir.path() / "b.json");
    auto written = replace(dir.path() / "settings.json", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(is_link(dir.path() / "settings.json"));
    // Both links are still there and no temporary file appeared.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b.json", "settings.json"}));
}

TEST(DataFileRead, StopsOneBytePastTheLimitWhateverTheStatusSays) {
    constexpr std::size_t kLimit = 1024 * 1024;
    TempDir dir;
    // A file of exactly the limit is accepted, so the limit is inclusive; one byte more is
    // refused.
    write_file(dir.path() / "exact.json", std::string(kLimit, ' '));
    write_file(dir.path() / "over.json", std::string(kLimit + 1, ' '));

    EXPECT_EQ(read_text(dir.path() / "exact.json", kLimit).value().size(), kLimit);
    auto over = read_text(dir.path() / "over.json", kLimit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "File too large (1.0 MB, max 1 MB)");

    write_file(dir.path() / "huge.json", std::string(3 * kLimit, ' '));
    // On a 3 MiB file read_at_most returns limit + 1 bytes, one past the limit. A caller can tell
    // the file is too large without reading all of it.
    auto capped = read_at_most(dir.path() / "huge.json", kLimit);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), kLimit + 1);
}

// A device never ends and a FIFO blocks its reader until a writer comes: both
// are refused at once, through a link too.
TEST(DataFileRead, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "fifo", dir.path() / "link-to-fifo");
    fs::create_directory(dir.path() / "folder");
    // The FIFO is refused directly and through a link. read_text reports a message and read_bytes
    // reports EINVAL.
    for (const fs::path& path : {dir.path() / "fifo", dir.path() / "link-to-fifo", fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(read_text(path, 1024).error().message, "Not a regular file");
        EXPECT_EQ(read_bytes(path, 1024).error(), EINVAL);
    }
    // A folder is reported with the system's error text rather than "Not a regular file".
    EXPECT_EQ(read_text(dir.path() / "folder", 1024).error().message, "Is a directory (os error 21)");
}

// Moves the modification time back by `by`, to place a leftover on either side of the age
// threshold.
void age(const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

TEST(LeftoverTempFiles, RemovesOnlyRegularFilesWithOurTemporaryNames) {
    TempDir home;
    const fs::path data = home.path() / ".korvala";
    const fs::path dotfiles = home.path() / "dotfiles";
    fs::create_directories(data);
    fs::create_directories(dotfiles);
    const std::string id = "0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90";

    // Our pattern: a leading dot, one of three base names, the lowercase id and ".tmp".
    const std::vector<std::string> ours{".settings.json." + id + ".tmp", ".actions.json." + id + ".tmp",
                                        ".model_catalog.json." + id + ".tmp"};
    // Each name breaks the pattern in one way: no leading dot, no id, a base name not in the set,
    // uppercase, one character short, an extra suffix, only dashes, no dashes, or one hex digit
    // differing from id.
    const std::vector<std::string> foreign{
        "settings.json",
        "notes.txt",
        ".settings.json.tmp",
        "settings.json." + id + ".tmp",
        ".history.json." + id + ".tmp",
        ".settings.json.0B7E9D2C-5A41-4F3E-9C1D-2E8F6A7B3C90.tmp",
        ".settings.json." + id.substr(1) + ".tmp",
        ".settings.json." + id + ".tmp.old",
        ".settings.json." + std::string(36, '-') + ".tmp",
        ".settings.json.0b7e9d2c5a414f3e9c1d2e8f6a7b3c90abcd.tmp",
        ".settings.json.0b7e9d2c-5a41-1f3e-9c1d-2e8f6a7b3c90.tmp",  // not a random id
    };
    for (const auto& name : ours) write_file(data / name, "partial");
    for (const auto& name : foreign) write_file(data / name, "keep");
    // Our names on something that is not a regular file stay too.
    const std::string other_id = "1c8f0e3d-6b52-4a4f-8d2e-3f9a7b8c4da1";
    // A folder and a link that carry our pattern must survive, and the link must not be followed:
    // precious is checked untouched below.
    fs::create_directory(data / (".actions.json." + other_id + ".tmp"));
    write_file(home.path() / "precious", "precious");
    fs::create_symlink(home.path() / "precious", data / (".model_catalog.json." + other_id + ".tmp"));

    // settings.json linked into a dotfiles folder: beside the target, only
    // settings.json's own leftovers go, and only those a minute old.
    fs::remove(data / "settings.json");
    write_file(dotfiles / "korvala.json", "{}");
    fs::create_symlink("../dotfiles/korvala.json", data / "settings.json");
    write_file(dotfiles / (".settings.json." + id + ".tmp"), "partial");
    // 61 seconds is just over the one-minute threshold, so this leftover is removed.
    age(dotfiles / (".settings.json." + id + ".tmp"), std::chrono::seconds(61));
    const std::vector<std::string> kept_beside{
        ".settings.json." + other_id + ".tmp",  // another copy may be writing it now
        ".actions.json." + id + ".tmp",         // actions.json does not link there
        "readme",
    };
    for (const auto& name : kept_beside) write_file(dotfiles / name, "keep");
    // An hour old, yet it is kept, because data/actions.json is not a link into dotfiles.
    age(dotfiles / (".actions.json." + id + ".tmp"), std::chrono::hours(1));
    // 50 seconds is under a minute, so this one is kept.
    age(dotfiles / (".settings.json." + other_id + ".tmp"), std::chrono::seconds(50));

    LogCapture log;
    remove_leftover_temp_files(data);

    std::vector<std::string> expected = foreign;
    expected.push_back(".actions.json." + other_id + ".tmp");
    expected.push_back(".model_catalog.json." + other_id + ".tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(data), expected);
    std::vector<std::string> expected_beside = kept_beside;
    expected_beside.push_back("korvala.json");
    std::sort(expected_beside.begin(), expected_beside.end());
    EXPECT_EQ(names_in(dotfiles), expected_beside);
    EXPECT_EQ(read_file(home.path() / "precious"), "precious");
    // Four info lines: one for each of the three leftovers removed in data and one for the
    // leftover removed beside the target.
    EXPECT_EQ(log.at(spdlog::level::info).size(), 4u);

    // A missing data folder is no error.
    remove_leftover_temp_files(home.path() / "missing");
}

}  // namespace
}  // namespace korvala::data_file
