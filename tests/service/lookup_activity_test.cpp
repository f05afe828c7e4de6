#include "src/service/lookup_activity.h"

#include "src/core/limits.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/proc_stat.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// What the kernel says of a process group's tasks tells a lookup at work,
// however little of a processor it gets, from one asleep on a socket.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

// The time a task has run, the first field of its schedstat.
std::chrono::nanoseconds run_time_of(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ran = 0;
    schedstat >> ran;
    return std::chrono::nanoseconds(ran);
}

bool asleep(pid_t pid) {
    const auto stat = read_proc_stat(pid);
    return stat && stat->state == 'S';
}

// The group's tasks as one check of the lookup sees them: two snapshots a
// check's length apart, the span the judgement is made over.
struct Check {
    bool at_work = false;
    std::size_t tasks_seen = 0;
};

Check check_group(
    pid_t group, const std::function<void()>& meanwhile = [] {}) {
    const std::optional<GroupSnapshot> before = snapshot_of_group(group);
    meanwhile();
    std::this_thread::sleep_for(limits::PROXY_LOOKUP_CHECK);
    const std::optional<GroupSnapshot> after = snapshot_of_group(group);
    if (!before || !after) {
        ADD_FAILURE() << "/proc cannot be read";
        return {};
    }
    return {at_work_between(*before, *after), after->tasks.size()};
}

TEST(LookupActivity, TellsWorkFromSleepWhateverTheProcessorGives) {
    using Kind = TestTask::Kind;
    const struct {
        const char* name;
        Kind kind;
        bool starved;
        bool at_work;
    } cases[] = {
        {"a busy loop", Kind::busy_loop, false, true},
        {"a sleeper on a socket", Kind::sleeper_on_socket, false, false},
        {"a busy loop at nice 19 on a processor two others keep busy", Kind::busy_loop, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestTask task(c.kind);
        std::unique_ptr<CrowdedCpu> crowded;
        if (c.starved) {
            crowded = std::make_unique<CrowdedCpu>(last_allowed_cpu());
            task.pin(crowded->cpu, 19);
        }
        if (c.kind == Kind::sleeper_on_socket) {
            ASSERT_TRUE(wait_until([&] { return asleep(task.pid()); }, READY_TIMEOUT));
        }
        const auto ran_before = run_time_of(task.pid());

        const Check check = check_group(task.pid());

        EXPECT_EQ(check.at_work, c.at_work);
        EXPECT_EQ(check.tasks_seen, 1u);
        if (c.starved) {
            // It truly was starved: it ran a small part of the check.
            EXPECT_LT((run_time_of(task.pid()) - ran_before) * 10, limits::PROXY_LOOKUP_CHECK);
        }
    }
}

// A member of the group reaped between two looks leaves its account with it:
// what the others do still tells, and the group's total falling is not taken
// for sleep.
TEST(LookupActivity, AMemberReapedMeanwhileIsNotTakenForSleep) {
    const TestTask leader(TestTask::Kind::sleeper_on_socket);
    TestTask reaped(TestTask::Kind::busy_loop, leader.pid());
    const TestTask working(TestTask::Kind::busy_loop, leader.pid());
    // The reaped one has run for longer than a check before it goes, so that
    // its account outweighs what the others add in one.
    ASSERT_TRUE(wait_until(
        [&] { return run_time_of(reaped.pid()) > 2 * limits::PROXY_LOOKUP_CHECK; }, READY_TIMEOUT));

    const Check check = check_group(leader.pid(), [&] { reaped.end(); });

    EXPECT_TRUE(check.at_work);
    EXPECT_EQ(check.tasks_seen, 2u);
}

}  // namespace
}  // namespace sorafuda::testing
