#pragma once

#include <QtGlobal>

namespace kit {

// The system whose words a view speaks. Views take it as a value, so that either platform's texts can be
// built and checked on any system.
enum class Platform { MacOS, Linux };

// The platform this build runs on; systems other than macOS are spoken to as Linux is.
constexpr Platform hostPlatform()
{
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

} // namespace kit
