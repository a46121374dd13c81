// Measures the update download: throughput with the signature checked on the way, against
// sha256sum plus minisign -V over the same file in the same run, and the peak memory of a process
// that downloads (which stays flat whatever the file's size, as the file streams to disk).
//
//   update_bench [MiB ...]     (default: 10 100)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/http.h"
#include "framework/runtime.h"
#include "support/harness.h"
#include "support/update_server.h"
#include "updater/download.h"

namespace fs = std::filesystem;
namespace ts = testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed seed makes a given size produce the same bytes every time. One block is 65,536 words
// of 8 bytes, or 512 KiB, so 10 MiB takes exactly 20 full writes. The last block is trimmed when
// the size is not a multiple of 512 KiB.
void write_random(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < bytes;) {
        for (auto& w : block) w = rng();
        auto n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Measures wall time of the whole command. A failure is printed but its time is still returned and
// used in the rates.
double seconds_of(const std::string& command) {
    auto start = Clock::now();
    if (!ts::run_command(command)) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only bool, double and long fields, so the child can send it through the pipe as raw bytes and
// the parent can read it back as is.
struct Measured {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;
};

// One download in a child process of its own, so its peak memory is its alone.
Measured download_in_child(const std::string& url, const std::string& signature,
                           const std::string& key, const fs::path& ca) {
    // The pipe carries the child's result to the parent. If the pipe cannot be made, the result is
    // a default Measured with ok false.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    pid_t pid = ::fork();
    // In the child, the environment variable is set only there; the parent's environment is left
    // unchanged.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
        Measured m;
        // The coroutine captures m and the arguments by reference. They stay valid because
        // run_to_completion returns only after the body ends.
        auto runtime = fw::build_async_runtime({.worker_threads = 2});
        auto body = [&]() -> fw::Task<void> {
            auto client = fw::build_http_client({});
            // If the client cannot be built, m keeps ok false and seconds 0.
            if (!client) co_return;
            fw::plugins::updater::DownloadRequest request{.url = url,
                                                          .signature = signature,
                                                          .pubkey = key,
                                                          .http = {},
                                                          .max_bytes = 1ull << 32};
            auto start = Clock::now();
            // The timing covers only the verified download; a downloaded file is then handed to
            // discard.
            auto file = co_await fw::plugins::updater::download_verified(*client, request, {});
            m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            m.ok = file.has_value();
            if (file)
                fw::plugins::updater::discard(*file);
            else
                std::fprintf(stderr, "download failed: %s\n", file.error().text().c_str());
        };
        fw::run_to_completion(*runtime, body());
        // ru_maxrss is read after the download ends, so it is this child's peak for the whole
        // download.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        m.peak_kib = usage.ru_maxrss;
        (void)!::write(pipe_fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Measured m;
    // A short read, as when the child dies before writing, resets m so it reports failure.
    if (::read(pipe_fds[0], &m, sizeof m) != sizeof m) m = {};
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

}  // namespace

// Sizes are given in MiB; stoul throws on an argument that is not a number.
int main(int argc, char** argv) {
    std::vector<std::size_t> sizes_mib;
    for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::stoul(argv[i]));
    if (sizes_mib.empty()) sizes_mib = {10, 100};

    ts::UpdateServer server;
    if (!server.started()) {
        std::fprintf(stderr, "the HTTPS server did not start\n");
        return 1;
    }
    auto keys = ts::make_temp_folder("update-bench-keys");
    ts::Signer signer(keys);
    auto pub = keys / "key.pub";

    std::printf("%8s  %15s  %14s  %14s  %20s  %15s  %12s\n", "size", "download+verify", "sha256sum",
                "minisign -V", "sha256sum+minisign", "curl (no check)", "peak RSS");
    for (auto mib : sizes_mib) {
        auto name = "file-" + std::to_string(mib);
        auto file = server.root() / name;
        // mib << 20 turns MiB into bytes: 10 gives 10,485,760. The file is written under the
        // server's root so it can be served.
        write_random(file, mib << 20);
        auto signature = signer.sign(file, "bench");
        // The download runs first, then the three commands time the same file in the same run.
        auto m = download_in_child(server.url("/" + name), signature, signer.public_key(),
                                   server.ca_file());
        double sha = seconds_of("sha256sum " + file.string());
        double verify = seconds_of("minisign -V -p " + pub.string() + " -m " + file.string() +
                                   " -x " + (keys / (name + ".minisig")).string());
        double curl = seconds_of("curl -s --cacert " + server.ca_file().string() +
                                 " -o /dev/null " + server.url("/" + name));
        // For example, 100 MiB in 0.5 s gives 200 MiB/s. The sha256sum+minisign column is the sum
        // of two separate timings.
        auto rate = [mib](double s) { return static_cast<double>(mib) / s; };
        std::printf(
            "%5zu MiB  %9.0f MiB/s  %8.0f MiB/s  %8.0f MiB/s  %14.0f MiB/s  %9.0f MiB/s  "
            "%8ld KiB%s\n",
            mib, rate(m.seconds), rate(sha), rate(verify), rate(sha + verify), rate(curl),
            m.peak_kib, m.ok ? "" : "  (download FAILED)");
        std::printf("%8s  %13.3f s  %12.3f s  %12.3f s  %18.3f s  %13.3f s\n", "", m.seconds, sha,
                    verify, sha + verify, curl);
        // Each file is removed after its row, so only one test file is on disk at a time.
        fs::remove(file);
    }
    fs::remove_all(keys);
    return 0;
}
