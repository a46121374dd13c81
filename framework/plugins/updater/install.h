#pragma once

// Starts a verified update file as the installer program.

#include <filesystem>

#include "download.h"
#include "framework/error.h"

namespace fw::plugins::updater {

// Copies the file, owner-only, into a fresh private folder, refusing it if its content changed
// since it was verified, and starts it in a session of its own with the application's folder as
// its one argument. It is not waited for: it outlives the application.
Result<void> start_installer(const VerifiedFile& file, const std::filesystem::path& app_folder);

// The folder of the running executable.
Result<std::filesystem::path> application_folder();

}  // namespace fw::plugins::updater
