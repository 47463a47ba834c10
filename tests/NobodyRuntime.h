#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A test child that drops from root to uid 65534 keeps its runtime files (the store's locks) in a fresh folder
// of its own, removed when it exits, instead of the program's fallback in /tmp, which nothing would remove.
// The folder is in /tmp because the build tree may lie where uid 65534 cannot enter (a checkout in /root).
namespace nobodyruntime {

inline std::string &folder()
{
    static std::string path;
    return path;
}

// As root, before the drop: makes the folder, owned by uid.
inline void prepare(uid_t uid)
{
    char path[] = "/tmp/murmex-nobody-XXXXXX";
    if (!::mkdtemp(path))
        return;
    if (::chown(path, uid, uid) != 0) {
        ::rmdir(path);
        return;
    }
    folder() = path;
}

// After the drop: the child's runtime folder is that one, and goes when the child exits.
inline void use()
{
    if (folder().empty())
        return;
    ::setenv("XDG_RUNTIME_DIR", folder().c_str(), 1);
    std::atexit([] {
        ::nftw(
            folder().c_str(),
            [](const char *path, const struct stat *, int, FTW *) { return std::remove(path) == 0 ? 0 : -1; }, 16,
            FTW_DEPTH | FTW_PHYS);
    });
}

} // namespace nobodyruntime
