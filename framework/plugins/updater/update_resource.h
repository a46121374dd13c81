#pragma once

// A release the page was told about, kept under the id in the check's answer until the page
// downloads and installs it or goes away.

#include <mutex>
#include <optional>
#include <string_view>

#include "download.h"
#include "framework/http.h"
#include "framework/resource_table.h"
#include "manifest.h"

namespace fw::plugins::updater {

class PendingUpdate : public Resource {
  public:
    static constexpr std::string_view kKind = "update";
    PendingUpdate(Release release, HttpFetchOptions http)
        : release_(std::move(release)), http_(std::move(http)) {}

    std::string_view kind() const override { return kKind; }
    void on_close() override { drop_file(); }

    const Release& release() const { return release_; }
    // The headers and time-out the check was made with, for the download.
    const HttpFetchOptions& http() const { return http_; }

    // One download at a time: false when one is already running.
    bool begin_download() {
        std::lock_guard lk(m_);
        if (downloading_) return false;
        downloading_ = true;
        return true;
    }
    // Ends the running download; a verified file replaces any earlier one. One that arrives after
    // the page has gone is not kept.
    void end_download(std::optional<VerifiedFile> file) {
        std::lock_guard lk(m_);
        downloading_ = false;
        if (!file) return;
        if (closed_) {
            discard(*file);
            return;
        }
        if (file_) discard(*file_);
        file_ = std::move(file);
    }
    std::optional<VerifiedFile> verified_file() const {
        std::lock_guard lk(m_);
        return file_;
    }

  private:
    void drop_file() {
        std::lock_guard lk(m_);
        closed_ = true;
        if (file_) discard(*file_);
        file_.reset();
    }

    Release release_;
    HttpFetchOptions http_;
    mutable std::mutex m_;
    bool downloading_ = false;
    bool closed_ = false;
    std::optional<VerifiedFile> file_;
};

}  // namespace fw::plugins::updater
