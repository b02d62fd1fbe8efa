/*
 * Carries a restart across execve. Before the exec, close_descriptors_on_exec marks every
 * descriptor above 2 close-on-exec. environment_for_restart copies the environment and replaces
 * KORVALA_RESTART_CHILDREN with the ids of the current children, found by scanning /proc for
 * entries whose parent is this pid. After the exec, reap_children_of_previous_image reads and
 * removes that variable, then polls waitpid on a GLib timeout until each listed child is reaped or
 * turns out not to be a child of this process.
 */
#include "platform/gtk/restart_handover.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include <glib.h>

extern char** environ;

namespace korvala::platform::gtk {

namespace {

constexpr std::string_view kChildrenVariable = "KORVALA_RESTART_CHILDREN";
constexpr guint kReapIntervalMs = 200;

// Accepts only a whole positive decimal such as "1234"; "12a", "-5", "0" and "" give nullopt. It
// also filters the /proc and fd directory entries, so "." and ".." are skipped.
std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The parent id from /proc/<pid>/stat: the field after the command name,
// which is in parentheses and may itself hold blanks and parentheses.
std::optional<pid_t> parent_of(std::string_view pid) {
    std::ifstream in("/proc/" + std::string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // rfind takes the last ')', so a ')' inside the command name does not cut early. For "42 (a)
    // b) S 7 ...", close lands on the second ')', and close+4 skips ") S " to reach "7". A line
    // too short for that is rejected.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
    std::string_view rest = std::string_view(stat).substr(close + 4);  // ") S " then the parent id
    return parse_pid(rest.substr(0, rest.find(' ')));
}

std::vector<pid_t> current_children() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        auto pid = parse_pid(entry->d_name);
        // A process that ends between readdir and reading its stat file yields nullopt and is
        // skipped.
        if (pid && parent_of(entry->d_name) == self) children.push_back(*pid);
    }
    closedir(proc);
    return children;
}

gboolean reap_ended(gpointer data) {
    auto& pending = *static_cast<std::vector<pid_t>*>(data);
    // WNOHANG keeps the main loop from blocking: a child still running returns 0 and stays in the
    // list for the next tick, 200 ms later.
    std::erase_if(pending, [](pid_t pid) {
        int status = 0;
        pid_t reaped = waitpid(pid, &status, WNOHANG);
        return reaped == pid || (reaped < 0 && errno == ECHILD);  // reaped, or not ours (any more)
    });
    return pending.empty() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void close_descriptors_on_exec() {
    // Marking instead of closing keeps the descriptors usable until execve, and still usable if
    // execve fails.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: one by one.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    while (dirent* entry = readdir(fds)) {
        auto fd = parse_pid(entry->d_name);
        // Skips stdin, stdout, stderr and the descriptor of this directory listing, which closedir
        // releases.
        if (!fd || *fd <= 2 || *fd == dirfd(fds)) continue;
        int flags = fcntl(*fd, F_GETFD);
        if (flags >= 0) fcntl(*fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(fds);
}

std::vector<std::string> environment_for_restart() {
    std::vector<std::string> environment;
    const std::string prefix = std::string(kChildrenVariable) + "=";
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix)) environment.emplace_back(*entry);
    }
    std::string children;
    // Children 101 and 205, say, give "KORVALA_RESTART_CHILDREN=101,205". With no children the
    // variable is left out entirely, which also drops any inherited value.
    for (pid_t pid : current_children()) children += (children.empty() ? "" : ",") + std::to_string(pid);
    if (!children.empty()) environment.push_back(prefix + children);
    return environment;
}

void reap_children_of_previous_image() {
    const std::string name(kChildrenVariable);
    const char* value = std::getenv(name.c_str());
    if (!value) return;
    auto pending = std::make_unique<std::vector<pid_t>>();
    std::string_view list(value);
    while (!list.empty()) {
        auto comma = list.find(',');
        if (auto pid = parse_pid(list.substr(0, comma))) pending->push_back(*pid);
        // An empty or malformed piece between commas is skipped, and the rest of the list is still
        // read.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    unsetenv(name.c_str());  // our own web processes must not see it
    if (pending->empty()) return;
    // The timeout source owns the vector and deletes it once reap_ended returns REMOVE.
    g_timeout_add_full(G_PRIORITY_DEFAULT, kReapIntervalMs, &reap_ended, pending.release(),
                       [](gpointer data) { delete static_cast<std::vector<pid_t>*>(data); });
}

}  // namespace korvala::platform::gtk
