// Start-up of the program against its floors under a real X server: the time
// from spawning a program to the first frame it paints, its resident memory one
// second after the spawn, and the CPU it takes while it sits idle.
//
// startup_bench ROUNDS IDLE_SECONDS IDLE_RUNS PROGRAM FLOOR_B FLOOR_A EAGER
//
// EAGER is the program built to load its service client, and with it libcurl and
// OpenSSL, at start rather than once its window is up; it is measured alongside
// to show what loading them late buys.
//
// The programs are not changed for this: the first frame is seen from outside,
// as the X server's first report of damage to a top-level window of that
// process after which the window shows its background colour around a heading.

#include "bench/bench_report.h"
#include "tests/support/proc_stat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace sorafuda::bench;

// The window colour of the program and of both floors, #87cefa as 0xRRGGBB.
constexpr std::uint32_t BACKGROUND = 0x87cefa;
// The heading sits in the top rows of every window measured; a frame counts as
// painted once this band holds both the background and something else.
constexpr int HEADING_BAND_ROWS = 80;
// A program that shows nothing for this long has failed, not started slowly.
constexpr auto FRAME_DEADLINE = std::chrono::seconds(20);
// Resident memory is read this long after the spawn.
constexpr auto MEMORY_SAMPLE_AFTER = std::chrono::seconds(1);
// Idle CPU is counted from this long after the program has loaded its client,
// once start-up and the client's preparation are over.
constexpr auto IDLE_SETTLE = std::chrono::seconds(1);
// The build names the client library's file, which the program maps once its
// window is up.
constexpr const char* CLIENT_LIBRARY_FILE = SORAFUDA_CLIENT_LIBRARY_FILE;
// The goals: a factor over floor B for start-up and memory, and no CPU when idle.
constexpr double STARTUP_GOAL = 1.05;
constexpr double MEMORY_GOAL = 1.05;

// The resident memory of the processes `pid` started and has not reaped, which
// count against what the program costs as much as its own: each thread's
// children are listed in /proc/PID/task/TID/children.
long children_resident_kib(pid_t pid) {
    long total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            total += sorafuda::testing::status_kib(child, "VmRSS").value_or(0);
        }
    }
    return total;
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Launch {
    pid_t pid = -1;
    Clock::time_point start;
    std::optional<Clock::time_point> first_frame;
    std::optional<long> resident_kib;
    // What the processes the program started (its proxy-lookup helper) held then.
    long children_resident_kib = 0;
    // Whether the client library was mapped when the memory was read.
    bool client_mapped = false;
};

class FrameWatcher {
  public:
    FrameWatcher() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            throw std::runtime_error("cannot connect to the X server named by DISPLAY");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage == nullptr || damage->present == 0) {
            throw std::runtime_error("the X server has no DAMAGE extension");
        }
        damage_notify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(connection_,
                                            xcb_damage_query_version(connection_, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        pid_atom_ = atom->atom;
        free(atom);
        xcb_flush(connection_);
    }
    ~FrameWatcher() { xcb_disconnect(connection_); }
    FrameWatcher(const FrameWatcher&) = delete;
    FrameWatcher& operator=(const FrameWatcher&) = delete;

    Launch& spawn(const std::string& program) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        Launch launch;
        launch.start = Clock::now();
        const int error =
            posix_spawn(&launch.pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
        }
        return launches_[launch.pid] = launch;
    }

    void stop(Launch& launch) {
        kill(launch.pid, SIGTERM);
        waitpid(launch.pid, nullptr, 0);
        launches_.erase(launch.pid);
    }

    void stop_all() {
        while (!launches_.empty()) {
            stop(launches_.begin()->second);
        }
    }

    // Handles X events until `done` holds, reading memory of each launch when its
    // second is up; throws when `deadline` passes first or a launch dies.
    void run_until(const std::function<bool()>& done, Clock::time_point deadline) {
        while (true) {
            sample_memory();
            if (done()) {
                return;
            }
            for (auto& [pid, launch] : launches_) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    throw std::runtime_error("a measured program exited on its own");
                }
            }
            const auto now = Clock::now();
            if (now > deadline) {
                throw std::runtime_error("no first frame before the deadline");
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handle(event);
                free(event);
            }
            if (xcb_connection_has_error(connection_) != 0) {
                throw std::runtime_error("lost the X server");
            }
            pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(wakeup_in().count()));
        }
    }

  private:
    std::chrono::milliseconds wakeup_in() const {
        auto wait = std::chrono::milliseconds(100);
        const auto now = Clock::now();
        for (const auto& [pid, launch] : launches_) {
            if (!launch.resident_kib) {
                const auto due = std::chrono::ceil<std::chrono::milliseconds>(
                    launch.start + MEMORY_SAMPLE_AFTER - now);
                wait = std::max(std::chrono::milliseconds(0), std::min(wait, due));
            }
        }
        return wait;
    }

    void sample_memory() {
        const auto now = Clock::now();
        for (auto& [pid, launch] : launches_) {
            if (!launch.resident_kib && now >= launch.start + MEMORY_SAMPLE_AFTER) {
                launch.resident_kib = sorafuda::testing::status_kib(pid, "VmRSS");
                launch.children_resident_kib = children_resident_kib(pid);
                launch.client_mapped =
                    sorafuda::testing::maps_file(std::to_string(pid), CLIENT_LIBRARY_FILE);
            }
        }
    }

    void handle(xcb_generic_event_t* event) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (created->parent == root_) {
                xcb_damage_create(connection_, xcb_generate_id(connection_), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection_);
            }
        } else if (type == damage_notify_) {
            const auto now = Clock::now();
            const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            xcb_damage_subtract(connection_, damaged->damage, XCB_NONE, XCB_NONE);
            const auto owner = launches_.find(window_pid(damaged->drawable));
            if (owner != launches_.end() && !owner->second.first_frame &&
                shows_heading(damaged->drawable, damaged->geometry.width,
                              damaged->geometry.height)) {
                owner->second.first_frame = now;
            }
            xcb_flush(connection_);
        }
    }

    pid_t window_pid(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        }
        free(reply);
        return pid;
    }

    bool shows_heading(xcb_window_t window, uint16_t width, uint16_t height) {
        const uint16_t rows = std::min<uint16_t>(height, HEADING_BAND_ROWS);
        auto* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, rows, ~0u),
            nullptr);
        if (image == nullptr) {
            return false;
        }
        const int bytes = xcb_get_image_data_length(image);
        const uint8_t* data = xcb_get_image_data(image);
        bool background = false;
        bool other = false;
        // 24- and 32-bit visuals both come as four bytes a pixel, blue first.
        for (int at = 0; at + 3 < bytes; at += 4) {
            const uint32_t rgb = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
            (rgb == BACKGROUND ? background : other) = true;
        }
        free(image);
        return background && other;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damage_notify_ = 0;
    xcb_atom_t pid_atom_ = 0;
    std::map<pid_t, Launch> launches_;
};

struct Samples {
    std::vector<double> frame_ms;
    std::vector<double> resident_mib;
    std::vector<double> children_resident_mib;
    int client_mapped = 0;
};

void measure_once(FrameWatcher& watcher, const std::string& name, const std::string& program,
                  Samples& samples) {
    Launch& launch = watcher.spawn(program);
    watcher.run_until([&] { return launch.first_frame && launch.resident_kib; },
                      launch.start + FRAME_DEADLINE);
    const double frame = milliseconds_between(launch.start, *launch.first_frame);
    const double mib = static_cast<double>(*launch.resident_kib) / 1024.0;
    samples.frame_ms.push_back(frame);
    samples.resident_mib.push_back(mib);
    samples.children_resident_mib.push_back(static_cast<double>(launch.children_resident_kib) /
                                            1024.0);
    samples.client_mapped += launch.client_mapped ? 1 : 0;
    std::fprintf(stderr, "  %-8s first frame %7.1f ms   resident %6.1f MiB%s\n", name.c_str(),
                 frame, mib, launch.client_mapped ? "   client loaded" : "");
    watcher.stop(launch);
}

// Most CPU ticks `program` took over `seconds` of sitting idle, in `runs` runs
// one after another: windows started together would cover each other, and a
// covered window is neither painted nor seen to be.
long long idle_ticks(FrameWatcher& watcher, const std::string& program, int runs, int seconds) {
    long long most = 0;
    for (int run = 0; run < runs; ++run) {
        Launch& launch = watcher.spawn(program);
        watcher.run_until(
            [&] {
                return launch.first_frame.has_value() &&
                       sorafuda::testing::maps_file(std::to_string(launch.pid),
                                                    CLIENT_LIBRARY_FILE);
            },
            launch.start + FRAME_DEADLINE);
        std::this_thread::sleep_for(IDLE_SETTLE);
        const auto before = sorafuda::testing::read_proc_stat(launch.pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto after = sorafuda::testing::read_proc_stat(launch.pid);
        watcher.stop(launch);
        if (!before || !after) {
            throw std::runtime_error("cannot read the CPU time of an idle program");
        }
        const long long ticks = after->utime + after->stime - before->utime - before->stime;
        std::fprintf(stderr, "  idle run %d: %lld ticks in %d s\n", run + 1, ticks, seconds);
        most = std::max(most, ticks);
    }
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s ROUNDS IDLE_SECONDS IDLE_RUNS PROGRAM FLOOR_B FLOOR_A EAGER\n",
                     argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int idle_seconds = std::atoi(argv[2]);
    const int idle_runs = std::atoi(argv[3]);
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"program", argv[4]}, {"floor B", argv[5]}, {"floor A", argv[6]}, {"eager", argv[7]}};

    try {
        FrameWatcher watcher;
        std::map<std::string, Samples> samples;
        // One warm-up pass so that every round finds the same files in the page cache.
        for (const auto& [name, program] : programs) {
            Samples ignored;
            measure_once(watcher, name + "*", program, ignored);
        }
        for (int round = 0; round < rounds; ++round) {
            std::fprintf(stderr, "round %d\n", round + 1);
            // Each round starts with another program, so no one always goes first.
            for (std::size_t step = 0; step < programs.size(); ++step) {
                const auto& [name, program] = programs[(round + step) % programs.size()];
                measure_once(watcher, name, program, samples[name]);
            }
        }

        const Samples& program = samples["program"];
        const Samples& floor_b = samples["floor B"];
        const Samples& floor_a = samples["floor A"];
        const Samples& eager = samples["eager"];
        const auto row = [](const std::string& figure, const std::vector<double>& values,
                            const std::vector<double>& floors, const std::string& goal,
                            std::optional<double> limit) {
            const double ratio = sorafuda::bench::paired_ratio(values, floors);
            print_row(figure, fixed(median(values), 1), fixed(median(floors), 1),
                      fixed(ratio, 3) + "x", goal,
                      limit ? verdict(ratio <= *limit) : std::string("shown"));
        };
        row("start to first frame, ms (vs floor B)", program.frame_ms, floor_b.frame_ms,
            "<= 1.05x B", STARTUP_GOAL);
        row("resident memory 1 s after start, MiB (vs floor B)", program.resident_mib,
            floor_b.resident_mib, "<= 1.05x B", MEMORY_GOAL);
        row("start to first frame, ms (vs floor A)", program.frame_ms, floor_a.frame_ms, "shown",
            std::nullopt);
        row("resident memory 1 s after start, MiB (vs floor A)", program.resident_mib,
            floor_a.resident_mib, "shown", std::nullopt);
        row("  floor B itself vs floor A, first frame", floor_b.frame_ms, floor_a.frame_ms, "shown",
            std::nullopt);
        row("  floor B itself vs floor A, memory", floor_b.resident_mib, floor_a.resident_mib,
            "shown", std::nullopt);
        row("  program loading its client at start vs floor B, first frame", eager.frame_ms,
            floor_b.frame_ms, "shown", std::nullopt);
        row("  program loading its client at start vs floor B, memory", eager.resident_mib,
            floor_b.resident_mib, "shown", std::nullopt);
        print_row("  the processes the program started, their resident memory then, MiB",
                  fixed(median(program.children_resident_mib), 1), "-", "-", "shown", "shown");
        print_row("  program with its client loaded when its memory was read, starts",
                  std::to_string(program.client_mapped), std::to_string(program.frame_ms.size()),
                  "-", "shown", "shown");

        if (idle_seconds > 0) {
            std::fprintf(stderr, "idle: %d runs of %d s\n", idle_runs, idle_seconds);
            const long long ticks =
                idle_ticks(watcher, programs[0].second, idle_runs, idle_seconds);
            print_row("CPU while idle " + std::to_string(idle_seconds) + " s, ticks (most of " +
                          std::to_string(idle_runs) + " runs)",
                      std::to_string(ticks), "0", "-", "0 ticks", verdict(ticks == 0));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
