/*
 * Runs the context builder on a dedicated pthread with an 8 MiB stack and waits for it to finish.
 * A Job carries the builder and catalogue in and the built context out. An exception in the thread
 * is reported and leaves the context empty, and the caller then ends the process with the fatal
 * exit code.
 */
#include <pthread.h>

#include <cstring>
#include <optional>

#include "framework/fatal.h"
#include "orvantine/app_context.h"

namespace orvantine {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";

// What moves into the context thread and what comes back out of it.
struct Job {
    // Points at the caller's builder, which stays alive because the caller joins the thread before
    // returning.
    const ContextBuilder* build;
    fw::AssetCatalog catalog;
    std::optional<fw::AppContext> context;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), kContextThreadName);
    try {
        // The catalogue moves out of the Job here; the context stays empty when the builder
        // throws.
        job->context.emplace((*job->build)(std::move(job->catalog)));
    } catch (const fw::FatalStop& stop) {
        fw::report_fatal("thread '" + std::string(kContextThreadName) +
                         "' stopped: " + stop.message());
    } catch (const std::exception& e) {
        fw::report_fatal("thread '" + std::string(kContextThreadName) + "' stopped: " + e.what());
    } catch (...) {
        fw::report_fatal("thread '" + std::string(kContextThreadName) + "' stopped");
    }
    return nullptr;
}

}  // namespace

fw::AppContext load_app_context(fw::AssetCatalog catalog) {
    return load_app_context(std::move(catalog), build_app_context);
}

fw::AppContext load_app_context(fw::AssetCatalog catalog, const ContextBuilder& build) {
    Job job{&build, std::move(catalog), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // When the stack size is refused, no thread is created and rc carries that error into the
    // fatal stop.
    int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fw::fatal_stop("unable to create thread with 8MiB stack: " +
                       std::string(std::strerror(rc)));
    // Joining before reading job.context makes the thread's write visible and keeps the stack-held
    // Job alive for the whole run.
    pthread_join(thread, nullptr);
    if (!job.context) {
        fw::report_fatal("failed to create the application context");
        fw::end_process(fw::kFatalExitCode);
    }
    return std::move(*job.context);
}

}  // namespace orvantine
