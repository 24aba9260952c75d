// Work handed to the main thread runs there, in order, and never on the thread that handed it over:
// also while the main thread is outside its loop (start-up, the exit clean-up), when
// g_main_context_invoke would run it on the calling thread.
#include "desktop/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace qrv::desktop {
namespace {

void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(RunOnMain, TasksFromAWorkerWaitForTheMainThreadOutsideTheLoop) {
    mark_main_thread();
    const auto main_id = std::this_thread::get_id();
    std::vector<std::pair<int, std::thread::id>> ran;
    std::thread worker([&ran] {
        for (int i = 0; i < 100; ++i) run_on_main([&ran, i] { ran.emplace_back(i, std::this_thread::get_id()); });
    });
    worker.join();
    EXPECT_TRUE(ran.empty());  // nothing ran on the worker
    run_pending();
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[i].first, i);
        EXPECT_EQ(ran[i].second, main_id);
    }
}

TEST(RunOnMain, TasksFromWorkersRunOnTheMainThreadWhileTheLoopRuns) {
    mark_main_thread();
    const auto main_id = std::this_thread::get_id();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int ran = 0;
    int elsewhere = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                run_on_main([&] {
                    if (std::this_thread::get_id() != main_id) ++elsewhere;
                    if (++ran == 1000) g_main_loop_quit(loop);
                });
            }
        });
    }
    g_main_loop_run(loop);
    for (auto& worker : workers) worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(ran, 1000);
    EXPECT_EQ(elsewhere, 0);
}

TEST(RunOnMain, RunsAtOnceOnTheMainThreadAndSurvivesAThrowingTask) {
    mark_main_thread();
    bool ran = false;
    run_on_main([] { throw std::runtime_error("boom"); });
    run_on_main([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(on_main_thread());
    bool other = true;
    std::thread([&other] { other = on_main_thread(); }).join();
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace qrv::desktop
