/*
 * Streams an update into a fresh temporary folder while checking its minisign signature. Nothing
 * is left on disk when the file is refused. download_verified first parses the key and signature,
 * then passes a sink to http_get_streamed whose callbacks share one Transfer. on_head checks the
 * status and the declared size. on_data enforces the size cap, writes the chunk, feeds the
 * signature check and batches progress reports. After the transfer, the file is closed, the check
 * is finished and its digest is kept for the install step; every failure after the folder exists
 * removes it through discard.
 */
#include "download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "minisign.h"

namespace fw::plugins::updater {

namespace {

// Progress is told at most once per this many bytes (and at the end).
constexpr std::uint64_t kProgressStep = 256u << 10;

Result<std::filesystem::path> make_private_folder() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("no temporary folder for the update: " + ec.message());
    std::string pattern = (base / "fw-update-XXXXXX").string();
    // mkdtemp replaces the X's in pattern in place and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data()))
        return fail("could not create a folder for the update: " + std::string(strerror(errno)));
    return std::filesystem::path(pattern);
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried, and a partial write continues with the bytes that
        // remain.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("could not write the update: " + std::string(strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The sink callbacks share this through shared_ptr, so it lives as long as any of them. The
// destructor closes the file only if it was never closed below.
struct Transfer {
    int fd = -1;
    SignatureCheck check;
    DownloadEvents events;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    // Counts bytes written but not yet reported through progress.
    std::uint64_t untold = 0;

    explicit Transfer(SignatureCheck c) : check(std::move(c)) {}
    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }
    void tell_progress() {
        if (untold > 0 && events.progress) events.progress(untold);
        untold = 0;
    }
};

}  // namespace

void discard(const VerifiedFile& file) {
    std::error_code ec;
    std::filesystem::remove_all(file.folder, ec);
}

Task<Result<VerifiedFile>> download_verified(const HttpClient& client, DownloadRequest request,
                                             DownloadEvents events) {
    // Everything that could refuse the file is checked before the first byte is fetched.
    auto key = parse_public_key(request.pubkey);
    if (!key) co_return std::unexpected(key.error());
    auto signature = parse_signature(request.signature);
    if (!signature) co_return std::unexpected(signature.error());
    auto check = SignatureCheck::begin(*key, std::move(*signature));
    if (!check) co_return std::unexpected(check.error());

    auto folder = make_private_folder();
    if (!folder) co_return std::unexpected(folder.error());
    VerifiedFile out;
    out.folder = *folder;
    out.file = *folder / "update";

    auto transfer = std::make_shared<Transfer>(std::move(*check));
    transfer->events = std::move(events);
    transfer->max_bytes = request.max_bytes;
    transfer->fd =
        ::open(out.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (transfer->fd < 0) {
        auto error = fail("could not create the update file: " + std::string(strerror(errno)));
        discard(out);
        co_return error;
    }

    HttpBodySink sink;
    sink.on_head = [transfer](long status, std::optional<std::uint64_t> length) -> Result<void> {
        if (status < 200 || status > 299)
            return fail("the update download answered " + status_display(status));
        // A max_bytes of 0 means no limit. A declared length over the limit refuses the transfer
        // before any byte is written.
        if (length && transfer->max_bytes && *length > transfer->max_bytes)
            return fail("the update is larger than the limit of " +
                        std::to_string(transfer->max_bytes) + " bytes");
        if (transfer->events.started) transfer->events.started(length);
        return {};
    };
    sink.on_data = [transfer](std::string_view chunk) -> Result<void> {
        // The count grows before the check, so a chunk that would cross the limit is refused
        // unwritten. Example: limit 1000, received 900, chunk 200 gives 1100, which is refused.
        transfer->received += chunk.size();
        if (transfer->max_bytes && transfer->received > transfer->max_bytes)
            return fail("the update is larger than the limit of " +
                        std::to_string(transfer->max_bytes) + " bytes");
        if (auto r = write_all(transfer->fd, chunk); !r) return r;
        transfer->check.update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        transfer->untold += chunk.size();
        // With 100 KiB chunks, progress is reported after the third chunk (300 KiB), and the
        // remainder is reported at the end.
        if (transfer->untold >= kProgressStep) transfer->tell_progress();
        return {};
    };

    auto response =
        co_await http_get_streamed(client, request.url, std::move(request.http), std::move(sink));
    // The descriptor is taken out first so the destructor cannot close it again; the close result
    // matters because a write error can surface only at close.
    int fd = std::exchange(transfer->fd, -1);
    bool closed = ::close(fd) == 0;
    if (!response) {
        discard(out);
        co_return fail("the update download failed: " + response.error().text());
    }
    if (!closed) {
        discard(out);
        co_return fail("could not write the update: " + std::string(strerror(errno)));
    }
    // The remaining unreported bytes are sent before verification, so the progress reports add up
    // to every byte received.
    transfer->tell_progress();
    if (auto verified = transfer->check.finish(); !verified) {
        discard(out);
        co_return std::unexpected(verified.error());
    }
    // Install compares its copy against this digest and refuses content that changed after
    // verification.
    out.digest = transfer->check.digest();
    out.size = transfer->received;
    // finished is sent only after the signature has verified.
    if (transfer->events.finished) transfer->events.finished();
    co_return out;
}

}  // namespace fw::plugins::updater
