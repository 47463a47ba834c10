#include "FuzzChecks.h"
#include "FuzzReport.h"
#include "TextMutator.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The store saves into a scratch folder on a memory file system when there is one: the save syncs to disk.
QTemporaryDir &scratchDir()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/murmex-fuzz-XXXXXX")
                                                                       : QDir::tempPath() + u"/murmex-fuzz-XXXXXX");
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> broken = FuzzChecks::checkSave(input, scratchDir().path(), FuzzReport::registered())) {
        std::fprintf(stderr, "invariant broken: %s\n", broken->toUtf8().constData());
        // abort() runs no destructors: the scratch folder goes first, or every finding leaves one behind.
        scratchDir().remove();
        FuzzReport::write();
        std::abort();
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
    return TextMutator::mutate(data, size, maxSize, seed);
}
