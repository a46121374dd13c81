/*
 * Checks that load_app_context runs the context builder on a separate thread named "app-context"
 * with an 8 MiB stack. It also checks that the asset catalogue passed in reaches the build. A
 * builder that stops fatally or throws must end the whole process with fw::kFatalExitCode,
 * printing its own message and then the load failure.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "framework/fatal.h"
#include "orvantine/app_context.h"

namespace {

TEST(ContextLoad, BuildsOnANamedThreadWithAnEightMebibyteStack) {
    std::string name;
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    // The lambda stands in for the default builder: it records the thread it runs on, then
    // delegates to build_app_context, so the result can be compared with a direct build.
    auto ctx = orvantine::load_app_context({}, [&](fw::AssetCatalog catalog) {
        // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes fit any
        // name.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return orvantine::build_app_context(std::move(catalog));
    });
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(name, "app-context");
    // 8u * 1024 * 1024 is 8388608 bytes.
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(ctx.settings, orvantine::build_app_context({}).settings);
}

TEST(ContextLoad, CatalogueMovesIntoTheBuild) {
    fw::AssetCatalog catalog;
    catalog.content_hashes = {"h"};
    // The catalogue is passed by copy, so the local one stays intact for the comparison after the
    // build takes its own.
    auto ctx = orvantine::load_app_context(catalog);
    EXPECT_EQ(ctx.assets.catalog(), catalog);
}

TEST(ContextLoadDeathTest, FailingBuilderEndsTheProcessWith101) {
    // The threadsafe style re-runs the test binary for each death test, so the worker thread that
    // load_app_context starts is not forked mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, orvantine::ContextBuilder> failures[] = {
        {"fatal stop",
         [](fw::AssetCatalog) -> fw::AppContext { fw::fatal_stop("parse went wrong"); }},
        {"exception",
         [](fw::AssetCatalog) -> fw::AppContext { throw std::runtime_error("parse went wrong"); }},
    };
    // Each row must exit with kFatalExitCode, and the builder's message must appear before the
    // load failure message.
    for (const auto& [what, builder] : failures) {
        EXPECT_EXIT(
            {
                orvantine::load_app_context({}, builder);
                std::_Exit(0);  // never reached: the main routine does not go on
            },
            testing::ExitedWithCode(fw::kFatalExitCode),
            "parse went wrong(.|\n)*failed to create the application context")
            << what;
    }
}

}  // namespace
