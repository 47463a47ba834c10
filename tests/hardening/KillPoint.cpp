// Linked into a test program, it replaces the C library's calls that change a file: with
// MURMEX_KILL_AT=N in the environment the process kills itself with SIGKILL at its Nth such call, before
// the call runs (a write is also a point once half of it is done). A test that raises N from 1 until the
// program ends by itself has stopped it at every point of its work, whatever the order and number of those
// calls.
//
// Counted: every write, truncation, sync, rename, link, unlink, creation and change of mode, owner or
// extended attribute of a regular file or folder (writes to pipes and terminals are not), including
// renameat2 through syscall().

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Each replaced call takes the same path: it looks up the C library's own function, passes through
// this counter, then forwards its arguments and returns that function's result. Calls that name a
// path count outright, while calls on a descriptor count only once the descriptor proves to be a
// file or folder. The counter is shared by all threads and only grows, so the same N means the
// same point only if the program makes its calls in the same order.
std::atomic<long> callsSoFar{0};

long killAt()
{
    // The environment is read once, on first use, and kept, so a later change of the variable has
    // no effect. Unset, zero or non-numeric text gives 0, which turns the counting off.
    static const long at = [] {
        const char *value = std::getenv("MURMEX_KILL_AT");
        return value ? std::atol(value) : 0L;
    }();
    return at;
}

bool reachedKillPoint()
{
    const long at = killAt();
    // The test of at comes first, so the counter stays at 0 while killing is off. fetch_add
    // returns the old value, hence the + 1: with N = 1 the first call sees 0 + 1 == 1. Since the
    // addition is atomic, one thread at most gets the number N.
    return at > 0 && callsSoFar.fetch_add(1) + 1 == at;
}

void count()
{
    // SIGKILL can't be caught, so no destructor, exit handler or stdio flush runs and the disk
    // keeps what earlier calls left there. The caller's real call is not reached.
    if (reachedKillPoint())
        ::kill(::getpid(), SIGKILL);
}

bool changesFile(int fd)
{
    // Leaves before fstat when killing is off, so a normal run pays no extra system call here.
    if (killAt() <= 0)
        return false;
    struct stat info = {};
    // A descriptor that fstat rejects isn't counted; the real call then reports the error to the
    // caller.
    return ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

void countFd(int fd)
{
    if (changesFile(fd))
        count();
}

// A write is two points: before it, and after its first half reached the file.
template <typename Write> void countWrite(int fd, size_t size, Write writeHalf)
{
    if (!changesFile(fd))
        return;
    count();
    // The second point needs at least two bytes, so that the half is neither empty nor the whole.
    // A lone 10-byte write leaves nothing at N = 1, 5 bytes at N = 2, and is complete at N = 3.
    if (size > 1 && reachedKillPoint()) {
        // writeHalf goes straight to the C library's function, so the half isn't itself counted.
        // Its result doesn't matter, as the process dies on the next line.
        writeHalf(size / 2);
        ::kill(::getpid(), SIGKILL);
    }
}

template <typename Function> Function next(const char *name)
{
    // RTLD_NEXT searches the libraries after this object. A plain call by name would come back to
    // the replacement and recurse without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool changesOnOpen(int flags)
{
    // O_CREAT counts even if the file already exists, because the flags are judged before the call
    // runs. A plain open for writing isn't a point; the writes that follow it are.
    return (flags & (O_CREAT | O_TRUNC)) != 0;
}

} // namespace

// A macro, because the name serves both as a type and as the text to look up. The static keeps one
// pointer in each replaced function, resolved on its first call.
#define MURMEX_NEXT(name) static const auto real = next<decltype(&::name)>(#name)

extern "C" {

ssize_t write(int fd, const void *data, size_t size)
{
    MURMEX_NEXT(write);
    countWrite(fd, size, [&](size_t half) { real(fd, data, half); });
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    MURMEX_NEXT(pwrite);
    // The half goes to the caller's own offset, so it is the true first part of the data.
    countWrite(fd, size, [&](size_t half) { real(fd, data, half, offset); });
    return real(fd, data, size, offset);
}

// Programs built for large files may bind to the names ending in 64, so both forms are replaced.
ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
{
    MURMEX_NEXT(pwrite64);
    countWrite(fd, size, [&](size_t half) { real(fd, data, half, offset); });
    return real(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    MURMEX_NEXT(writev);
    // One point only, with no half-done state. The parameter count hides the function count()
    // here, so the counting has to go through countFd.
    countFd(fd);
    return real(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    MURMEX_NEXT(pwritev);
    countFd(fd);
    return real(fd, iov, count, offset);
}

int ftruncate(int fd, off_t length)
{
    MURMEX_NEXT(ftruncate);
    countFd(fd);
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length)
{
    MURMEX_NEXT(ftruncate64);
    countFd(fd);
    return real(fd, length);
}

int truncate(const char *path, off_t length)
{
    MURMEX_NEXT(truncate);
    // With a path there is no check of the file type, and a call that then fails has still used up
    // a number.
    count();
    return real(path, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    MURMEX_NEXT(fallocate);
    countFd(fd);
    return real(fd, mode, offset, length);
}

int fsync(int fd)
{
    MURMEX_NEXT(fsync);
    // A sync changes no bytes, but it separates written from synced. Data already written outlives
    // a SIGKILL in the kernel's cache, so a test still reads it afterwards.
    countFd(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    MURMEX_NEXT(fdatasync);
    countFd(fd);
    return real(fd);
}

int syncfs(int fd)
{
    MURMEX_NEXT(syncfs);
    countFd(fd);
    return real(fd);
}

int rename(const char *from, const char *to)
{
    MURMEX_NEXT(rename);
    count();
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    MURMEX_NEXT(renameat);
    count();
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    MURMEX_NEXT(renameat2);
    count();
    return real(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    MURMEX_NEXT(link);
    count();
    return real(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    MURMEX_NEXT(linkat);
    count();
    return real(fromDir, from, toDir, to, flags);
}

int symlink(const char *target, const char *path)
{
    MURMEX_NEXT(symlink);
    count();
    return real(target, path);
}

int unlink(const char *path)
{
    MURMEX_NEXT(unlink);
    count();
    return real(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    MURMEX_NEXT(unlinkat);
    count();
    return real(dir, path, flags);
}

int mkdir(const char *path, mode_t mode)
{
    MURMEX_NEXT(mkdir);
    count();
    return real(path, mode);
}

int rmdir(const char *path)
{
    MURMEX_NEXT(rmdir);
    count();
    return real(path);
}

int open(const char *path, int flags, ...)
{
    MURMEX_NEXT(open);
    mode_t mode = 0;
    // The mode is an optional argument, fetched only under these flags; otherwise 0 is passed on.
    // open64, openat and openat64 do the same.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (changesOnOpen(flags))
        count();
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    MURMEX_NEXT(open64);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (changesOnOpen(flags))
        count();
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    MURMEX_NEXT(openat);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (changesOnOpen(flags))
        count();
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    MURMEX_NEXT(openat64);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (changesOnOpen(flags))
        count();
    return real(dir, path, flags, mode);
}

int creat(const char *path, mode_t mode)
{
    MURMEX_NEXT(creat);
    // creat implies O_CREAT and O_TRUNC, so there are no flags to test.
    count();
    return real(path, mode);
}

int fchmod(int fd, mode_t mode)
{
    MURMEX_NEXT(fchmod);
    countFd(fd);
    return real(fd, mode);
}

int chmod(const char *path, mode_t mode)
{
    MURMEX_NEXT(chmod);
    count();
    return real(path, mode);
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    MURMEX_NEXT(fchmodat);
    count();
    return real(dir, path, mode, flags);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    MURMEX_NEXT(fchown);
    countFd(fd);
    return real(fd, owner, group);
}

int chown(const char *path, uid_t owner, gid_t group)
{
    MURMEX_NEXT(chown);
    count();
    return real(path, owner, group);
}

int lchown(const char *path, uid_t owner, gid_t group)
{
    MURMEX_NEXT(lchown);
    count();
    return real(path, owner, group);
}

int fchownat(int dir, const char *path, uid_t owner, gid_t group, int flags)
{
    MURMEX_NEXT(fchownat);
    count();
    return real(dir, path, owner, group, flags);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    MURMEX_NEXT(fsetxattr);
    countFd(fd);
    return real(fd, name, value, size, flags);
}

int setxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    MURMEX_NEXT(setxattr);
    count();
    return real(path, name, value, size, flags);
}

int lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    MURMEX_NEXT(lsetxattr);
    count();
    return real(path, name, value, size, flags);
}

int fremovexattr(int fd, const char *name)
{
    MURMEX_NEXT(fremovexattr);
    countFd(fd);
    return real(fd, name);
}

int removexattr(const char *path, const char *name)
{
    MURMEX_NEXT(removexattr);
    count();
    return real(path, name);
}

int lremovexattr(const char *path, const char *name)
{
    MURMEX_NEXT(lremovexattr);
    count();
    return real(path, name);
}

ssize_t copy_file_range(int from, off64_t *fromOffset, int to, off64_t *toOffset, size_t size, unsigned int flags)
{
    MURMEX_NEXT(copy_file_range);
    // Only the target is checked, since the source is just read.
    countFd(to);
    return real(from, fromOffset, to, toOffset, size, flags);
}

// The C library has no wrapper for every call (renameat2 with RENAME_EXCHANGE is often made this way).
long syscall(long number, ...)
{
    MURMEX_NEXT(syscall);
    va_list args;
    va_start(args, number);
    long a[6];
    // The number of arguments depends on the call, so six, the most a Linux system call takes, are
    // fetched and forwarded each time; the kernel ignores the surplus.
    for (long &arg : a)
        arg = va_arg(args, long);
    va_end(args);
    switch (number) {
    case SYS_renameat2:
    case SYS_renameat:
    case SYS_rename:
    case SYS_unlinkat:
    case SYS_linkat:
        // These calls work on paths, so they count without a descriptor check.
        count();
        break;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_ftruncate:
    case SYS_fsync:
    case SYS_fdatasync:
        // The descriptor is the first argument of all five. A write made this way has a single
        // point, before it runs.
        countFd(int(a[0]));
        break;
    default:
        break;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"
