#pragma once

namespace fw {

// Decides which commands a page may call.
class AccessAuthority {
public:
    AccessAuthority() = default;
};

}  // namespace fw
