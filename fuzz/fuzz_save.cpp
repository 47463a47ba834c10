#include "FuzzChecks.h"
#include "TextMutator.h"

#include <QDir>
#include <QFile>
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

FuzzChecks::Tally tally;

// At exit, to stderr and appended to the file MURMEX_FUZZ_STATS names (libFuzzer's fork mode ends many
// processes into one file): how the saves came out, the share of valid TOML among them.
void reportTally()
{
    const QByteArray report = tally.report().toUtf8();
    std::fputs(report.constData(), stderr);
    const QString path = qEnvironmentVariable("MURMEX_FUZZ_STATS");
    if (path.isEmpty())
        return;
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(report);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int registered = std::atexit(reportTally);
    Q_UNUSED(registered);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> broken = FuzzChecks::checkSave(input, scratchDir().path(), &tally)) {
        std::fprintf(stderr, "invariant broken: %s\n", broken->toUtf8().constData());
        // abort() runs no destructors: the scratch folder goes first, or every finding leaves one behind.
        scratchDir().remove();
        reportTally();
        std::abort();
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
    return TextMutator::mutate(data, size, maxSize, seed);
}
