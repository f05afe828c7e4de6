#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/point_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <linux/kcmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The program the window asks for the desktop's proxy, sorafuda-proxy-lookup,
// as a process beside the window's. A program of its own: the lookup starts
// once per process, with the environment of its first use.
namespace sorafuda::testing {
namespace {

namespace fs = std::filesystem;

const std::string LOOKUP_PROGRAM = fs::path(SORAFUDA_PROXY_LOOKUP).filename().string();

// The window's lookup program, or 0 while there is none.
pid_t lookup_program_of(pid_t window) {
    const auto children = children_of(window);
    const auto found = children.find(LOOKUP_PROGRAM);
    return found == children.end() ? 0 : found->second;
}

// The descriptors of `pid` from `lowest` on.
std::vector<int> descriptors_of(pid_t pid, int lowest = 0) {
    std::vector<int> descriptors;
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const int number = std::stoi(fd.path().filename().string());
        if (number >= lowest) {
            descriptors.push_back(number);
        }
    }
    return descriptors;
}

// The descriptors of `child`, from `lowest` on, that stand for an open file of
// `parent`'s, with what each is. The kernel compares the open files
// themselves: by name, every eventfd or epoll descriptor of one process is
// "anon_inode:[eventfd]" as any other's is.
std::vector<std::string> shared_with(pid_t parent, pid_t child, int lowest) {
    std::vector<std::string> shared;
    const std::vector<int> parents = descriptors_of(parent);
    for (const int fd : descriptors_of(child, lowest)) {
        for (const int theirs : parents) {
            if (::syscall(SYS_kcmp, child, parent, KCMP_FILE, fd, theirs) == 0) {
                std::error_code ignored;
                shared.push_back(
                    std::to_string(fd) + " (" +
                    fs::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd),
                                     ignored)
                        .string() +
                    ")");
            }
        }
    }
    return shared;
}

TEST(LookupProgram, RunsAtTheWindowsPriorityWithNothingOfItsAndIsReapedWhenItEnds) {
    constexpr int WINDOW_NICENESS = 3;
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WINDOW_NICENESS), 0);
    TestHttpsServer server;
    server.handle(scripted_good_service());
    point_client_at(server);
    TestWindow window;
    ASSERT_TRUE(window.open());

    pid_t first = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = lookup_program_of(::getpid())) != 0; },
                                DRAW_TIMEOUT_MS));
    EXPECT_EQ(read_proc_stat(first).value_or(ProcStat{}).nice, WINDOW_NICENESS);
    // Its one argument is its own path: no address.
    const std::string arguments =
        read_proc_file("/proc/" + std::to_string(first) + "/cmdline").value_or("");
    EXPECT_EQ(arguments.find('\0'), arguments.size() - 1) << arguments;
    std::error_code ignored;
    EXPECT_TRUE(fs::equivalent(arguments.c_str(), SORAFUDA_PROXY_LOOKUP, ignored)) << arguments;
    // Beyond its socket, as standard input and output, and the window's
    // standard error, which it shares on purpose.
    errno = 0;
    ASSERT_NE(::syscall(SYS_kcmp, first, ::getpid(), KCMP_FILE, STDERR_FILENO, STDERR_FILENO), -1)
        << "the kernel compares no open files: " << std::strerror(errno);
    for (const std::string& file : shared_with(::getpid(), first, STDERR_FILENO + 1)) {
        ADD_FAILURE() << "descriptor " << file << " of the lookup program is the window's too";
    }

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !read_proc_stat(first); }, DRAW_TIMEOUT_MS))
        << "the ended lookup program was not reaped";

    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.label("result_kanji")->text().isEmpty(); },
                                DRAW_TIMEOUT_MS));
    EXPECT_EQ(server.requests().size(), 3u);
    const pid_t second = lookup_program_of(::getpid());
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(read_proc_stat(second).value_or(ProcStat{}).nice, WINDOW_NICENESS);
}

// Killed while its lookup waits on a PAC server that never answers, as a crash
// or the end of a session kills it, the window leaves nothing behind: not the
// lookup program, nor what libproxy started under it.
TEST(LookupProgram, EndsWithAWindowKilledMidLookupAndSoDoesAllItStarted) {
    const PacServer wedged(PacServer::Answer::never);
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const server::TemporaryDirectory config_home("sorafuda-desktop");
    std::vector<std::string> environment = gnome_pac_session(config_home.path(), wedged.url());
    environment.insert(environment.end(),
                       {"SORAFUDA_API_BASE=" + server.base_url(),
                        "SORAFUDA_CA_BUNDLE=" + server.ca_file().string(), "https_proxy",
                        "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY", "KDE_FULL_SESSION"});
    ChildProcess window({SORAFUDA_PROGRAM}, environment, true);

    // The lookup asks for the service's route as soon as the window is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wedged.requests() > 0; }, DRAW_TIMEOUT_MS));
    const pid_t lookup = lookup_program_of(window.pid());
    ASSERT_NE(lookup, 0);
    const std::vector<pid_t> started = processes_in_group(lookup);
    window.send_signal(SIGKILL);
    ASSERT_TRUE(window.wait(std::chrono::milliseconds(DRAW_TIMEOUT_MS)));

    // Ended: gone, or a zombie that whoever took the orphans has still to reap.
    const auto all_ended = [&] {
        for (const pid_t pid : processes_in_group(lookup)) {
            if (read_proc_stat(pid).value_or(ProcStat{.state = 'Z'}).state != 'Z') {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(all_ended, DRAW_TIMEOUT_MS))
        << started.size() << " processes of the lookup's group left running";
}

}  // namespace
}  // namespace sorafuda::testing
