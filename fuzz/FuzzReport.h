#pragma once

#include "FuzzChecks.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

// The tally of one fuzz process, printed at exit to stderr and appended to the file MURMEX_FUZZ_STATS names
// (libFuzzer's fork mode ends many processes into one file).
namespace FuzzReport {

inline FuzzChecks::Tally &tally()
{
    static FuzzChecks::Tally t;
    return t;
}

inline void write()
{
    const QByteArray report = tally().report().toUtf8();
    std::fputs(report.constData(), stderr);
    const QString path = qEnvironmentVariable("MURMEX_FUZZ_STATS");
    if (path.isEmpty())
        return;
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(report);
}

// Registers write() to run at exit, once, after the tally exists: it is destroyed only after write() ran.
inline FuzzChecks::Tally *registered()
{
    FuzzChecks::Tally *t = &tally();
    static const int once = std::atexit(write);
    Q_UNUSED(once);
    return t;
}

} // namespace FuzzReport
