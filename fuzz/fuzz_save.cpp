#include "FuzzChecks.h"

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

// Added at exit to the file MURMEX_FUZZ_STATS names: how the saves of valid TOML came out.
struct TallyReport {
    FuzzChecks::Tally tally;
    ~TallyReport()
    {
        const QString path = qEnvironmentVariable("MURMEX_FUZZ_STATS");
        if (path.isEmpty())
            return;
        QFile out(path);
        // Appended: libFuzzer's fork mode ends many processes into the same file.
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(tally.report().toUtf8());
    }
};

TallyReport report;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> broken = FuzzChecks::checkSave(input, scratchDir().path(), &report.tally)) {
        std::fprintf(stderr, "invariant broken: %s\n", broken->toUtf8().constData());
        // abort() runs no destructors: the scratch folder goes first, or every finding leaves one behind.
        scratchDir().remove();
        std::abort();
    }
    return 0;
}
