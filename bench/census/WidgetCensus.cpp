// Preloaded into a Qt Widgets program (LD_PRELOAD), counts the widgets of its "Murmex Settings" window by
// their nearest Qt class once the window has been up for a moment, writes one line to the file named by
// MURMEX_CENSUS_OUT and ends the program. The benchmark uses it to show that the same-content floor holds the
// same widgets as the settings window.
#include "OnApplication.h"

#include <QApplication>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QWidget>

namespace {

QString nearestQtClass(const QMetaObject *meta)
{
    while (meta && !QByteArray(meta->className()).startsWith('Q'))
        meta = meta->superClass();
    return meta ? QString::fromLatin1(meta->className()) : QString();
}

void countAndQuit()
{
    QMap<QString, int> counts;
    int total = 0;
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->window()->windowTitle() != QStringLiteral("Murmex Settings"))
            continue;
        ++counts[nearestQtClass(widget->metaObject())];
        ++total;
    }
    QString line = QStringLiteral("total=%1").arg(total);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value());
    QFile out(qEnvironmentVariable("MURMEX_CENSUS_OUT"));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(line.toUtf8() + '\n');
    QCoreApplication::exit(0);
}

const bool started = bench::onApplication(countAndQuit);

} // namespace
