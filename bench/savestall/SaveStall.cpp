// Preloaded into the settings program (LD_PRELOAD), measures what a save costs the window itself: a 1 ms
// timer on the GUI thread records the event loop's longest gap while the window stands idle, then while one
// box is ticked and "Save changes" is pressed, with every repaint that follows. Writes one line to the file
// named by MURMEX_STALL_OUT and ends the program:
//   idle_stall_ms=<longest gap idle> save_stall_ms=<longest gap across the save> save_ms=<the press alone>
#include "OnApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

QWidget *settingsWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Murmex Settings"))
            return widget;
    }
    return nullptr;
}

template <typename Widget, typename Predicate> Widget *find(QWidget *window, Predicate predicate)
{
    const QList<Widget *> all = window->findChildren<Widget *>();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](Widget *w) { return w->isVisibleTo(window) && w->isEnabled() && predicate(w); });
    return it == all.end() ? nullptr : *it;
}

struct Probe {
    QElapsedTimer clock;
    QTimer tick;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 idle = 0;
    qint64 pressed = -1;
};

void finish(Probe *probe, bool ok)
{
    QFile out(qEnvironmentVariable("MURMEX_STALL_OUT"));
    if (ok && out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QStringLiteral("idle_stall_ms=%1 save_stall_ms=%2 save_ms=%3\n")
                      .arg(double(probe->idle) / 1e6, 0, 'f', 3)
                      .arg(double(probe->longest) / 1e6, 0, 'f', 3)
                      .arg(double(probe->pressed) / 1e6, 0, 'f', 3)
                      .toUtf8());
    QCoreApplication::exit(ok ? 0 : 1);
}

void start()
{
    QWidget *window = settingsWindow();
    if (!window)
        return finish(nullptr, false);
    auto *probe = new Probe;
    probe->tick.setTimerType(Qt::PreciseTimer);
    probe->tick.setInterval(1);
    QObject::connect(&probe->tick, &QTimer::timeout, [probe] {
        const qint64 now = probe->clock.nsecsElapsed();
        probe->longest = std::max(probe->longest, now - probe->last);
        probe->last = now;
    });
    probe->clock.start();
    probe->tick.start();
    QTimer::singleShot(500, window, [probe, window] {
        probe->idle = std::exchange(probe->longest, 0);
        auto *box = find<QCheckBox>(window, [](QCheckBox *) { return true; });
        auto *save = find<QAbstractButton>(window, [](QAbstractButton *b) {
            return QString(b->text()).remove(u'&') == QStringLiteral("Save changes");
        });
        if (!box || !save)
            return finish(probe, false);
        box->click();
        QElapsedTimer pressed;
        pressed.start();
        save->click();
        probe->pressed = pressed.nsecsElapsed();
        // The repaints the save causes count too.
        QTimer::singleShot(500, window, [probe] { finish(probe, true); });
    });
}

const bool started = bench::onApplication(start);

} // namespace
