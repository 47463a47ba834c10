// The download runner under a flood of output, in a GUI event loop that shows every status it receives.
//
//   murmex-bench-flood TOOL         (the tool's output is set by the MURMEX_FLOOD_* variables it inherits)
//   murmex-bench-flood --cat TOOL   the same tool into cat, timed the same way; prints wall_ms
//
// The program's own settings window is built and shown as the program does it, on the display it is given,
// and a click on its setup panel's download button starts each run, as a user's does. A short warm-up download
// runs first, so that one-time costs (the first drawing of the progress text's glyphs, the first process
// start) are not counted.
// A 1 ms timer probes the event loop: its longest gap between two timeouts is the worst stall a user would
// feel. It is measured during the download and again, for as long, with no download running. Prints one line:
//   wall_ms flood_stall_ms flood_stall_at_ms flood_busy_ms idle_stall_ms idle_busy_ms flood_preempted flood_waits
//   idle_preempted idle_waits flood_gui_cpu_ms idle_gui_cpu_ms peak_kb updates cpu_ms status_ok
// and exits with status 3 when the final status is not the one the tool's exit status calls for.
#include "app/LaunchOptions.h"
#include "app/MainWindow.h"
#include "app/MurmexSettingsApp.h"
#include "download/ModelDownloadRunner.h"
#include "readiness/ReadinessChecker.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/OnboardingView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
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
// And the CPU time it spent.
struct Switches {
    long preempted = 0;
    long waits = 0;
    double cpuMs = 0;

    static Switches now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nivcsw, usage.ru_nvcsw,
                double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3};
    }

    Switches since(const Switches &before) const
    {
        return {preempted - before.preempted, waits - before.waits, cpuMs - before.cpuMs};
    }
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

// The program's own settings window, as the program builds and shows it, on a copy of the example
// configuration. Ready once its cards are all built and the setup panel's first checks have answered, so that
// neither lands in what is measured.
class SettingsWindow {
public:
    explicit SettingsWindow(const QString &tool)
    {
        LaunchOptions options;
        const QString config = m_scratch.filePath(QStringLiteral("config.toml"));
        QFile::copy(QStringLiteral(MURMEX_EXAMPLE_CONFIG), config);
        options.configPath = QFile::encodeName(config);
        m_app.launch(options, QString());
        m_panel = m_app.window()->findChild<OnboardingView *>();
        if (!m_panel)
            return;
        m_panel->setToolPath(tool);
        m_runner = m_panel->findChild<ModelDownloadRunner *>();
        m_button = m_panel->findChild<QPushButton *>(QStringLiteral("downloadButton"));
        if (auto *checker = m_panel->findChild<ReadinessChecker *>()) {
            m_awaited = 3;
            const auto answered = [this] { --m_awaited; };
            QObject::connect(checker, &ReadinessChecker::hotkeyChecked, m_panel, answered);
            QObject::connect(checker, &ReadinessChecker::typingChecked, m_panel, answered);
            QObject::connect(checker, &ReadinessChecker::microphoneChecked, m_panel, answered);
        }
    }

    bool found() const { return m_runner && m_button; }
    ModelDownloadRunner *runner() const { return m_runner; }
    QLabel *statusLabel() const { return m_panel->findChild<QLabel *>(QStringLiteral("modelStatus")); }
    // What a user's click on "Download recommended model" does.
    void pressDownload() const { m_button->click(); }

    // Runs the event loop until the window is built, drawn and checked (or a few seconds have passed: a sound
    // server that never answers holds the last check up), then calls then.
    void whenReady(const std::function<void()> &then)
    {
        auto *poll = new QTimer(m_panel);
        QElapsedTimer waited;
        waited.start();
        QObject::connect(poll, &QTimer::timeout, m_panel, [this, poll, waited, then] {
            const auto *view = m_app.window()->findChild<SettingsView *>();
            const bool ready = view && view->isComplete() && m_app.window()->isVisible() && m_awaited <= 0;
            if (!ready && waited.elapsed() < 5000)
                return;
            poll->deleteLater();
            QTimer::singleShot(200, m_panel, then);
        });
        poll->start(10);
    }

private:
    QTemporaryDir m_scratch;
    MurmexSettingsApp m_app;
    OnboardingView *m_panel = nullptr;
    ModelDownloadRunner *m_runner = nullptr;
    QPushButton *m_button = nullptr;
    int m_awaited = 0;
};

// The same tool into cat, started and timed as the window's download is, by a process that shows the same
// window on the same display, after the same warm-up: from the start of the pipe to its end.
int catLeg(QApplication &app, const QString &tool)
{
    SettingsWindow window(tool);
    if (!window.found())
        return 1;
    const QString command = u'\'' + tool + QStringLiteral("' model download bench | cat > /dev/null");
    const QByteArray floodBytes = qgetenv("MURMEX_FLOOD_BYTES");
    const auto run = [&] {
        QProcess pipe;
        pipe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        return pipe.waitForFinished(-1) && pipe.exitStatus() == QProcess::NormalExit;
    };
    int result = 1;
    window.whenReady([&] {
        qputenv("MURMEX_FLOOD_BYTES", "65536");
        if (run()) {
            qputenv("MURMEX_FLOOD_BYTES", floodBytes);
            QElapsedTimer wall;
            wall.start();
            if (run()) {
                const double ms = double(wall.nsecsElapsed()) / 1e6;
                std::printf("wall_ms=%.3f\n", ms);
                result = 0;
            }
        }
        app.quit();
    });
    app.exec();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    MurmexSettingsApp::prepareProcess(LaunchOptions::Mode::Settings);
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool cat = args.removeAll(QStringLiteral("--cat")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: murmex-bench-flood [--cat] TOOL\n");
        return 64;
    }
    if (cat)
        return catLeg(app, args.first());
    SettingsWindow window(args.first());
    if (!window.found()) {
        std::fprintf(stderr, "murmex-bench-flood: no download button in the settings window\n");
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
    QString shownStatus;

    auto measure = [&] {
        qputenv("MURMEX_FLOOD_BYTES", floodBytes);
        qputenv("MURMEX_FLOOD_EXIT", floodExit);
        updates = 0;
        switchesBefore = Switches::now();
        probe.start();
        wall.start();
        window.pressDownload();
    };
    QObject::connect(window.runner(), &ModelDownloadRunner::statusChanged, &app, [&](const QString &status) {
        ++updates;
        if (window.runner()->isRunning())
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
        finalStatus = status;
        // The same probe for as long again, with nothing running and nothing left to draw: the final status is
        // drawn first, so that its drawing counts in neither figure.
        QTimer::singleShot(200, &app, [&] {
            switchesBefore = Switches::now();
            probe.start();
            QTimer::singleShot(int(std::clamp(floodMs, 500.0, 20000.0)), &app, [&] {
                idleStall = probe.stop();
                idleBusy = probe.longestBusy();
                idleSwitches = Switches::now().since(switchesBefore);
                if (QLabel *label = window.statusLabel())
                    shownStatus = label->text();
                app.quit();
            });
        });
    });
    window.whenReady([&] {
        qputenv("MURMEX_FLOOD_BYTES", "65536");
        qputenv("MURMEX_FLOOD_EXIT", "0");
        window.pressDownload();
    });
    app.exec();
    const bool ok = statusCorrect(finalStatus) && shownStatus == finalStatus;
    std::printf("wall_ms=%.3f flood_stall_ms=%.3f flood_stall_at_ms=%.3f flood_busy_ms=%.3f idle_stall_ms=%.3f "
                "idle_busy_ms=%.3f flood_preempted=%ld flood_waits=%ld idle_preempted=%ld idle_waits=%ld "
                "flood_gui_cpu_ms=%.3f idle_gui_cpu_ms=%.3f peak_kb=%ld updates=%d cpu_ms=%.1f status_ok=%d\n",
                floodMs, floodStall, floodStallAt, floodBusy, idleStall, idleBusy, floodSwitches.preempted,
                floodSwitches.waits, idleSwitches.preempted, idleSwitches.waits, floodSwitches.cpuMs,
                idleSwitches.cpuMs, peakKb(), updates, cpuMs(), ok ? 1 : 0);
    if (!ok) {
        std::fprintf(stderr, "murmex-bench-flood: unexpected final status \"%s\", shown \"%s\"\n",
                     qPrintable(finalStatus.left(300)), qPrintable(shownStatus.left(300)));
        return 3;
    }
    return 0;
}
