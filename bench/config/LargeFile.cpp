// Loads (and, unless told not to, saves) a sparse file far larger than any configuration, and prints the
// time each step took and the process's peak resident memory after it:
//
//   murmex-bench-largefile [BYTES] [--no-save]
//
// BYTES defaults to 2 GiB. The file lives in a scratch folder that is removed afterwards.

#include "config/ConfigStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

long peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 size = qint64(2) << 30;
    bool save = true;
    for (const QString &arg : args.mid(1)) {
        if (arg == u"--no-save")
            save = false;
        else
            size = arg.toLongLong();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    ConfigStore store(path);
    std::printf("load: %.3f ms, peak RSS %ld MiB, status \"%s\"\n", timer.nsecsElapsed() / 1e6, peakResidentMiB(),
                qPrintable(store.status()));
    if (save) {
        timer.restart();
        store.save();
        std::printf("save: %.3f ms, peak RSS %ld MiB, status \"%s\"\n", timer.nsecsElapsed() / 1e6, peakResidentMiB(),
                    qPrintable(store.status()));
    }
    return 0;
}
