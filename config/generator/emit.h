#pragma once

#include <string>

#include "config_files.h"
#include "png_image.h"

namespace orvantine::gen {

// The C++ source that defines the functions of config_data.h from the checked configuration.
std::string emit_source(const ConfigData& data, const Image& window_icon, const Image& tray_image);

}  // namespace orvantine::gen
