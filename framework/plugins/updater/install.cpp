/*
 * Copies a verified update into its own owner-only folder and starts that copy as a detached
 * installer. copy_owner_only hashes the bytes as it copies them and compares the result with the
 * digest saved at download. start_installer runs the copy with posix_spawn in a new session with
 * default signal handling. The folder of the running executable, read from /proc/self/exe, is
 * passed as the installer's argument.
 */
#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "minisign.h"

extern char** environ;

namespace fw::plugins::updater {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Owns one descriptor and closes it when destroyed; release hands the descriptor back so the
// caller can close it and check the result.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The copy is hashed as it is written: what runs is exactly what was verified.
Result<std::filesystem::path> copy_owner_only(const VerifiedFile& file) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("no temporary folder for the installer: " + ec.message());
    std::string pattern = (base / "fw-install-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail("could not create a folder for the installer: " + errno_text(errno));
    std::filesystem::path folder(pattern);
    auto target = folder / "installer";
    // Every failure after the folder exists goes through here, so the folder and any partial copy
    // are removed.
    auto give_up = [&](std::string message) {
        std::filesystem::remove_all(folder, ec);
        return fail(std::move(message));
    };

    // O_NOFOLLOW refuses the update path if it is a symbolic link.
    Fd in(::open(file.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return give_up("could not read the update: " + errno_text(errno));
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (out.get() < 0) return give_up("could not write the installer: " + errno_text(errno));
    FileDigest digest;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up("could not read the update: " + errno_text(errno));
        if (n == 0) break;
        digest.update(
            {reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)});
        // A partial write is finished before the next read, and an interrupted write is retried.
        for (ssize_t done = 0; done < n;) {
            ssize_t w =
                ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return give_up("could not write the installer: " + errno_text(errno));
            done += w;
        }
    }
    // A mismatch means the copied bytes are not the ones verified at download, so the copy is
    // removed instead of run.
    if (digest.finish() != file.digest)
        return give_up("the update changed on disk after it was verified; not installed");
    // The mode is set again because the mode passed to open is reduced by the umask. The close is
    // checked so that a late write error fails the copy.
    if (::fchmod(out.get(), 0700) != 0 || ::close(out.release()) != 0)
        return give_up("could not write the installer: " + errno_text(errno));
    return target;
}

}  // namespace

Result<std::filesystem::path> application_folder() {
    std::error_code ec;
    // /proc/self/exe names the running executable even when the program was started through a
    // link.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the application's folder is unknown: " + ec.message());
    return exe.parent_path();
}

Result<void> start_installer(const VerifiedFile& file, const std::filesystem::path& app_folder) {
    auto program = copy_owner_only(file);
    if (!program) return std::unexpected(program.error());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // No signal is blocked and every signal returns to its default action, so the installer
    // inherits neither ignored nor blocked signals.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing of the application's (sockets, pipes) goes with it, only standard output and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::string path = program->string();
    std::string argument = app_folder.string();
    char* argv[] = {path.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = 0;
    // A child forked elsewhere in the process may briefly hold the copy's write descriptor.
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
        // posix_spawn returns an error number rather than setting errno. Only ETXTBSY is retried,
        // at most 20 times with 25 ms between tries, about half a second in all.
        if (rc != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::error_code ec;
        // On failure the copy and its folder are removed; on success they stay, because the
        // installer runs from there.
        std::filesystem::remove_all(program->parent_path(), ec);
        return fail("could not start the installer: " + errno_text(rc));
    }
    return {};
}

}  // namespace fw::plugins::updater
