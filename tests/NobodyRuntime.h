#pragma once

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// A test child that drops from root to uid 65534 keeps its runtime files (the store's locks) in a folder of its
// own in the suite's build tree, instead of the program's fallback in /tmp, which nothing would remove.
namespace nobodyruntime {

// As root, before the drop: makes the folder that the suite names, owned by uid.
inline void prepare(uid_t uid)
{
    if (const char *dir = std::getenv("MURMEX_NOBODY_RUNTIME_DIR")) {
        ::mkdir(dir, 0700);
        if (::chown(dir, uid, uid) != 0)
            return;
    }
}

// After the drop: the child's runtime folder is that one.
inline void use()
{
    if (const char *dir = std::getenv("MURMEX_NOBODY_RUNTIME_DIR"))
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
}

} // namespace nobodyruntime
