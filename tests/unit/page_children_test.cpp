// The table of programs that pages started: their events in order, kill only of what it holds,
// and the end of all of them at exit.

#include "shell/page_children.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace shell = fw::plugins::shell;
using namespace std::chrono_literals;

namespace {

// Collects one child's events under a mutex, since the sink is called from another thread; ended
// turns true at the first Terminated event and stays true.
struct Recorded {
    std::mutex m;
    std::condition_variable cv;
    std::vector<shell::CommandEvent> events;
    bool ended = false;

    // The callback captures this, so the Recorded must outlive the child it is handed to.
    shell::ChildEvents sink() {
        return [this](shell::CommandEvent e) {
            std::lock_guard lk(m);
            ended = ended || e.kind == shell::CommandEvent::Kind::Terminated;
            events.push_back(std::move(e));
            cv.notify_all();
        };
    }
    bool wait_end() {
        std::unique_lock lk(m);
        // Gives up after 10 seconds and returns false instead of blocking the test forever.
        return cv.wait_for(lk, 10s, [&] { return ended; });
    }
};

// Runs the script through /bin/sh -c so shell syntax such as redirection and exec works.
shell::Command sh(const std::string& script) {
    shell::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// Signal 0 only probes existence; ESRCH means no such process, while any other error, such as
// EPERM, counts as still present.
bool gone(pid_t pid) { return ::kill(pid, 0) < 0 && errno == ESRCH; }

TEST(PageChildren, DeliversOutputThenTheEndAndForgetsTheChild) {
    auto table = std::make_shared<shell::PageChildren>();
    Recorded rec;
    auto pid = table->start(sh("echo out; echo err >&2; exit 3"), rec.sink());
    ASSERT_TRUE(pid) << pid.error().text();
    ASSERT_TRUE(rec.wait_end());
    std::string out, err;
    // Every event before the last is output, and the last is the Terminated event that wait_end
    // waited for.
    for (std::size_t i = 0; i + 1 < rec.events.size(); ++i) {
        (rec.events[i].kind == shell::CommandEvent::Kind::Stdout ? out : err) += rec.events[i].data;
    }
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "err\n");
    EXPECT_EQ(rec.events.back().code, 3);
    // Once the end has been delivered the table has dropped the pid, so a second kill is refused
    // with this message.
    auto again = table->kill(*pid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "process " + std::to_string(*pid) +
                                        " is not a running program that this plug-in started for "
                                        "a page");
}

TEST(PageChildren, KillsWhatItStartedAndNothingElse) {
    auto table = std::make_shared<shell::PageChildren>();
    Recorded rec;
    auto pid = table->start(sh("exec sleep 30"), rec.sink());
    ASSERT_TRUE(pid);
    // Neither this test process nor pid 1 was started by the table, so both kills are refused.
    EXPECT_FALSE(table->kill(::getpid()));
    EXPECT_FALSE(table->kill(1));
    ASSERT_TRUE(table->kill(*pid));
    ASSERT_TRUE(rec.wait_end());
    EXPECT_EQ(rec.events.back().signal, SIGTERM);
}

TEST(PageChildren, EndAllKillsEveryChildBeforeItReturnsAndRefusesMore) {
    auto table = std::make_shared<shell::PageChildren>();
    Recorded a, b;
    auto first = table->start(sh("exec sleep 30"), a.sink());
    auto second = table->start(sh("exec sleep 30"), b.sink());
    ASSERT_TRUE(first && second);
    // end_all returns only after both children are gone, so the checks right after it need no
    // wait.
    table->end_all();
    EXPECT_TRUE(gone(*first));
    EXPECT_TRUE(gone(*second));
    Recorded c;
    auto late = table->start(sh("exec sleep 30"), c.sink());
    // After end_all the table refuses new starts.
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "the application is exiting");
}

}  // namespace
