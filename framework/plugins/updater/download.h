#pragma once

// Fetches an update file to disk and checks its signature on the way, so the file is never held
// in memory whole and nothing sees it before it has been verified.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/error.h"
#include "framework/http.h"
#include "framework/task.h"

namespace fw::plugins::updater {

// A downloaded file whose signature verified, alone in a private folder of its own.
struct VerifiedFile {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::array<std::uint8_t, 64> digest{};
    std::uint64_t size = 0;
};

struct DownloadRequest {
    std::string url;
    std::string signature;  // minisign signature text, or its base64
    std::string pubkey;     // minisign public key text, its base64, or its key line
    HttpFetchOptions http;
    std::uint64_t max_bytes = 0;
};

// Progress as it happens, on the HTTP client's thread. `progress` gets the bytes since the last
// call; calls are grouped so a large file does not make one per network read.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> length)> started;
    std::function<void(std::uint64_t bytes)> progress;
    std::function<void()> finished;
};

// Fails, leaving nothing on disk, when the key or the signature is unusable, the transfer fails
// or is too large, or the content does not verify.
Task<Result<VerifiedFile>> download_verified(const HttpClient& client, DownloadRequest request,
                                             DownloadEvents events);

// Removes the file and its folder.
void discard(const VerifiedFile& file);

}  // namespace fw::plugins::updater
