// Stand-in for the dictation tool under `model download NAME`: writes progress redraws (carriage returns, no
// line feeds) to standard output as fast as it can.
//   MURMEX_FLOOD_BYTES   total bytes to write (default 1 MiB)
//   MURMEX_FLOOD_WRITE   bytes per write call (default 65536; 1 makes one system call per byte)
//   MURMEX_FLOOD_EXIT    exit status (default 0)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long envNumber(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

bool writeAll(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// One redraw of the progress line, as a download tool draws it.
std::string progressLine(long done, long total)
{
    const double fraction = total > 0 ? std::min(1.0, double(done) / double(total)) : 1.0;
    const int filled = int(fraction * 30);
    char line[128];
    std::snprintf(line, sizeof line, "\rDownloading model %5.1f%% |%s%s| %8.1f MiB", fraction * 100.0,
        std::string(size_t(filled), '#').c_str(), std::string(size_t(30 - filled), ' ').c_str(),
        double(done) / (1024.0 * 1024.0));
    return line;
}

} // namespace

int main()
{
    const long total = envNumber("MURMEX_FLOOD_BYTES", 1L << 20);
    const long chunk = std::max(1L, envNumber("MURMEX_FLOOD_WRITE", 65536));
    const int status = int(envNumber("MURMEX_FLOOD_EXIT", 0));

    std::string buffer;
    size_t position = 0;
    long done = 0;
    while (done < total) {
        const long size = std::min(chunk, total - done);
        if (buffer.size() - position < size_t(size)) {
            buffer.erase(0, position);
            position = 0;
            // One figure per refill keeps the tool itself cheap next to the reader it floods.
            const std::string line = progressLine(done, total);
            while (buffer.size() < size_t(std::max(size, 65536L)))
                buffer += line;
        }
        if (!writeAll(buffer.data() + position, size_t(size)))
            return 3;
        position += size_t(size);
        done += size;
    }
    return status;
}
