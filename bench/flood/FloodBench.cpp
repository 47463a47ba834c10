// The download runner under a flood of output, in a GUI event loop that shows every status it receives.
//
//   murmex-bench-flood [--runner] TOOL   (the tool's output is set by the MURMEX_FLOOD_* variables it inherits)
//   murmex-bench-flood --cat TOOL        the same tool into cat, timed the same way; prints wall_ms
//
// By default the whole setup panel (OnboardingView, shown offscreen) runs the download, as the window does;
// --runner drives ModelDownloadRunner alone into a plain label. A short warm-up download runs first, so that
// one-time costs (the first drawing of the progress text's glyphs, the first process start) are not counted.
// A 1 ms timer probes the event loop: its longest gap between two timeouts is the worst stall a user would
// feel. It is measured during the download and again, for as long, with no download running. Prints one line:
//   wall_ms flood_stall_ms flood_stall_at_ms flood_busy_ms idle_stall_ms idle_busy_ms flood_preempted flood_waits
//   idle_preempted idle_waits peak_kb updates cpu_ms status_ok
// and exits with status 3 when the final status is not the one the tool's exit status calls for.
#include "config/ConfigStore.h"
#include "download/ModelDownloadRunner.h"
#include "ui/setup/OnboardingView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <time.h>

namespace {

class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { mark(); });
    }

    void start()
    {
        m_longest = 0;
        m_longestEnd = 0;
        m_last = 0;
        m_longestBusy = 0;
        m_lastCpu = threadCpuNs();
        m_clock.start();
        m_timer.start();
    }

    // Longest gap in ms, counting the one still open.
    double stop()
    {
        m_timer.stop();
        mark();
        return double(m_longest) / 1e6;
    }

    // When the longest gap ended, in ms after start().
    double longestAt() const { return double(m_longestEnd) / 1e6; }
    // The most CPU time the GUI thread spent within one gap, in ms: the part of a stall that is the thread's
    // own work, not time it waited for a core on a busy machine.
    double longestBusy() const { return double(m_longestBusy) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void mark()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestEnd = now;
        }
        m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestEnd = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestBusy = 0;
};

long peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Times the GUI thread was taken off its core while it could have run, and times it waited of its own accord.
struct Switches {
    long preempted = 0;
    long waits = 0;

    static Switches now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nivcsw, usage.ru_nvcsw};
    }

    Switches since(const Switches &before) const { return {preempted - before.preempted, waits - before.waits}; }
};

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Exit status 0 must read "Model is ready"; any other the failure text and the tool's output as a terminal shows
// it: its progress line redrawn with carriage returns is one line in its last state.
bool statusCorrect(const QString &status)
{
    if (qEnvironmentVariableIntValue("MURMEX_FLOOD_EXIT") == 0)
        return status == QStringLiteral("Model is ready");
    const QString prefix = QStringLiteral("Download failed: ");
    return status.startsWith(prefix + QStringLiteral("Downloading model")) && !status.contains(u'\r')
        && !status.contains(u'\n') && status.endsWith(QStringLiteral(" MiB"));
}

// What runs the downloads: the panel, or the runner alone with a label.
struct Subject {
    std::function<void()> start;
    ModelDownloadRunner *runner = nullptr;
    std::unique_ptr<QObject> keep;
};

Subject panelSubject(const QString &tool, ConfigStore &store)
{
    auto view = std::make_unique<OnboardingView>(store, std::nullopt);
    view->setToolPath(tool);
    view->resize(760, 420);
    view->show();
    Subject subject;
    subject.runner = view->findChild<ModelDownloadRunner *>();
    subject.start = [panel = view.get()] { panel->downloadRecommendedModel(); };
    subject.keep = std::move(view);
    return subject;
}

Subject runnerSubject(const QString &tool)
{
    auto label = std::make_unique<QLabel>();
    label->resize(600, 40);
    label->show();
    auto *runner = new ModelDownloadRunner(label.get());
    runner->setToolPath(tool);
    QObject::connect(runner, &ModelDownloadRunner::statusChanged, label.get(), &QLabel::setText);
    Subject subject;
    subject.runner = runner;
    subject.start = [runner] { runner->start(QStringLiteral("bench-model")); };
    subject.keep = std::move(label);
    return subject;
}

// The same tool into cat, started and timed as the runner's download is, in the same kind of process with a
// window on the same display, after the same warm-up: from the start of the pipe to its end.
int catLeg(const QString &tool)
{
    QLabel label;
    label.resize(600, 40);
    label.show();
    const QString command = u'\'' + tool + QStringLiteral("' model download bench | cat > /dev/null");
    const QByteArray floodBytes = qgetenv("MURMEX_FLOOD_BYTES");
    const auto run = [&] {
        QProcess pipe;
        pipe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        return pipe.waitForFinished(-1) && pipe.exitStatus() == QProcess::NormalExit;
    };
    qputenv("MURMEX_FLOOD_BYTES", "65536");
    if (!run())
        return 1;
    qputenv("MURMEX_FLOOD_BYTES", floodBytes);
    QElapsedTimer wall;
    wall.start();
    if (!run())
        return 1;
    const double ms = double(wall.nsecsElapsed()) / 1e6;
    label.setText(QString::number(ms));
    std::printf("wall_ms=%.3f\n", ms);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool runnerOnly = args.removeAll(QStringLiteral("--runner")) > 0;
    const bool cat = args.removeAll(QStringLiteral("--cat")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: murmex-bench-flood [--runner|--cat] TOOL\n");
        return 64;
    }
    if (cat)
        return catLeg(args.first());
    QTemporaryDir scratch;
    ConfigStore store(scratch.filePath(QStringLiteral("config.toml")));
    Subject subject = runnerOnly ? runnerSubject(args.first()) : panelSubject(args.first(), store);
    if (!subject.runner) {
        std::fprintf(stderr, "murmex-bench-flood: no download runner found\n");
        return 1;
    }

    const QByteArray floodBytes = qgetenv("MURMEX_FLOOD_BYTES");
    const QByteArray floodExit = qgetenv("MURMEX_FLOOD_EXIT");
    StallProbe probe;
    QElapsedTimer wall;
    bool warmedUp = false;
    int updates = 0;
    double floodMs = 0, floodStall = 0, floodStallAt = 0, floodBusy = 0, idleStall = 0, idleBusy = 0;
    Switches switchesBefore, floodSwitches, idleSwitches;
    QString finalStatus;

    auto measure = [&] {
        qputenv("MURMEX_FLOOD_BYTES", floodBytes);
        qputenv("MURMEX_FLOOD_EXIT", floodExit);
        updates = 0;
        switchesBefore = Switches::now();
        probe.start();
        wall.start();
        subject.start();
    };
    QObject::connect(subject.runner, &ModelDownloadRunner::statusChanged, &app, [&](const QString &status) {
        ++updates;
        if (subject.runner->isRunning())
            return;
        if (!warmedUp) {
            warmedUp = true;
            QTimer::singleShot(200, &app, measure);
            return;
        }
        if (floodMs != 0)
            return;
        floodMs = double(wall.nsecsElapsed()) / 1e6;
        floodStall = probe.stop();
        floodStallAt = probe.longestAt();
        floodBusy = probe.longestBusy();
        floodSwitches = Switches::now().since(switchesBefore);
        switchesBefore = Switches::now();
        finalStatus = status;
        // The same probe for as long again, with nothing running.
        probe.start();
        QTimer::singleShot(int(std::clamp(floodMs, 500.0, 20000.0)), &app, [&] {
            idleStall = probe.stop();
            idleBusy = probe.longestBusy();
            idleSwitches = Switches::now().since(switchesBefore);
            app.quit();
        });
    });
    QTimer::singleShot(200, &app, [&] {
        qputenv("MURMEX_FLOOD_BYTES", "65536");
        qputenv("MURMEX_FLOOD_EXIT", "0");
        subject.start();
    });
    app.exec();
    std::printf("wall_ms=%.3f flood_stall_ms=%.3f flood_stall_at_ms=%.3f flood_busy_ms=%.3f idle_stall_ms=%.3f "
                "idle_busy_ms=%.3f flood_preempted=%ld flood_waits=%ld idle_preempted=%ld idle_waits=%ld peak_kb=%ld "
                "updates=%d cpu_ms=%.1f status_ok=%d\n",
                floodMs, floodStall, floodStallAt, floodBusy, idleStall, idleBusy, floodSwitches.preempted,
                floodSwitches.waits, idleSwitches.preempted, idleSwitches.waits, peakKb(), updates, cpuMs(),
                statusCorrect(finalStatus) ? 1 : 0);
    if (!statusCorrect(finalStatus)) {
        std::fprintf(stderr, "murmex-bench-flood: unexpected final status \"%s\"\n", qPrintable(finalStatus.left(300)));
        return 3;
    }
    return 0;
}
