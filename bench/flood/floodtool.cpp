// Stand-in for the dictation tool under `model download NAME`: writes progress redraws (carriage returns, no
// line feeds) to standard output as fast as it can.
//   MURMEX_FLOOD_BYTES   total bytes to write (default 1 MiB)
//   MURMEX_FLOOD_WRITE   bytes per write call (default 65536; 1 makes one system call per byte)
//   MURMEX_FLOOD_EXIT    exit status (default 0)
//   MURMEX_FLOOD_STYLE   "ascii" (default): '#' bars; "blocks": the bars of Python's tqdm, drawn with the UTF-8
//                        block characters U+2588..U+258F, as a model download by a Python tool prints them
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
std::string progressLine(long done, long total, bool blocks)
{
    const double fraction = total > 0 ? std::min(1.0, double(done) / double(total)) : 1.0;
    const int eighths = int(fraction * 30 * 8);
    std::string bar;
    for (int cell = 0; cell < 30; ++cell) {
        const int fill = std::clamp(eighths - cell * 8, 0, 8);
        if (!blocks)
            bar += fill == 8 ? '#' : ' ';
        else if (fill == 8)
            bar += "\u2588";
        else if (fill == 0)
            bar += ' ';
        else
            bar += std::string{'\xe2', '\x96', char(0x8f - fill + 1)}; // U+258F (1/8) .. U+2589 (7/8)
    }
    char line[256];
    std::snprintf(line, sizeof line, "\rDownloading model %5.1f%% |%s| %8.1f MiB", fraction * 100.0, bar.c_str(),
                  double(done) / (1024.0 * 1024.0));
    return line;
}

} // namespace

int main()
{
    const long total = envNumber("MURMEX_FLOOD_BYTES", 1L << 20);
    const long chunk = std::max(1L, envNumber("MURMEX_FLOOD_WRITE", 65536));
    const int status = int(envNumber("MURMEX_FLOOD_EXIT", 0));
    const char *style = std::getenv("MURMEX_FLOOD_STYLE");
    const bool blocks = style && std::string(style) == "blocks";

    std::string buffer;
    size_t position = 0;
    long done = 0;
    while (done < total) {
        const long size = std::min(chunk, total - done);
        if (buffer.size() - position < size_t(size)) {
            buffer.erase(0, position);
            position = 0;
            // One figure per refill keeps the tool itself cheap next to the reader it floods.
            const std::string line = progressLine(done, total, blocks);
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
