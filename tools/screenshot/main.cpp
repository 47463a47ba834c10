// murmex-screenshot --config PATH --output FILE.png [--style NAME] [--dark] [--setup-error TEXT] [--size WIDTHxHEIGHT]
//
// Builds the settings window around a store for PATH, exactly as the program does, and renders it offscreen
// at 1040x760 (or the given size) into FILE.png. --style picks the widget style (default Fusion): Adwaita
// (Debian's adwaita-qt6) shows the window as GNOME users see it. --dark renders it dark: Adwaita in its dark
// variant, any other style under a dark palette.

#include "config/ConfigStore.h"
#include "ui/kit/FocusRingStyle.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(40, 40, 42), base(30, 30, 32), text(230, 230, 232), button(58, 58, 60);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(230, 230, 232, 110));
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(10, 110, 230));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(80, 80, 82));
    p.setColor(QPalette::Midlight, QColor(66, 66, 68));
    p.setColor(QPalette::Mid, QColor(48, 48, 50));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(230, 230, 232, 100));
    return p;
}

QPalette lightPalette()
{
    QPalette p(QColor(239, 239, 239));
    p.setColor(QPalette::Window, QColor(239, 239, 239));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Notes whether a pass of the event loop still laid out, polished, moved or resized anything. Nothing is
// drawn meanwhile, only by the grab: the setup panel starts its checks once it is drawn, and their answers
// would come in when the machine gets to them. The picture shows them "Checking…".
class LayoutWatch : public QObject {
public:
    bool busy = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            return true;
        case QEvent::LayoutRequest:
        case QEvent::Polish:
        case QEvent::PolishRequest:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            busy = true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

QList<QRect> geometries(const QWidget &top)
{
    QList<QRect> all{top.geometry()};
    for (const QWidget *child : top.findChildren<QWidget *>())
        all << QRect(child->mapTo(&top, QPoint()), child->size());
    return all;
}

// Runs the event loop pass after pass until the layout has settled: a pass with nothing pending to lay out
// or polish, and every widget where it was after the pass before, twice in a row. Counted in passes, not
// time, so that a busy machine gets the same picture.
bool settle(const QWidget &view)
{
    LayoutWatch watch;
    qApp->installEventFilter(&watch);
    QList<QRect> before;
    int quiet = 0;
    for (int pass = 0; pass < 10'000 && quiet < 2; ++pass) {
        watch.busy = false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QList<QRect> now = geometries(view);
        quiet = !watch.busy && now == before ? quiet + 1 : 0;
        before = now;
    }
    qApp->removeEventFilter(&watch);
    return quiet >= 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "murmex-screenshot: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does: Qt sees only the name, so that --style is ours and not Qt's own -style.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("config"), QStringLiteral("Configuration file to show."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("PNG file to write."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("setup-error"), QStringLiteral("Setup error to show."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Content size, WIDTHxHEIGHT."), QStringLiteral("size"),
                      QStringLiteral("1040x760")});
    parser.addOption({QStringLiteral("dark"), QStringLiteral("Render it dark.")});
    parser.addOption({QStringLiteral("style"), QStringLiteral("Widget style, e.g. Fusion or Adwaita."),
                      QStringLiteral("name"), QStringLiteral("Fusion")});
    parser.addHelpOption();
    parser.process(arguments);
    if (!parser.isSet(QStringLiteral("config")) || !parser.isSet(QStringLiteral("output")))
        return fail(QStringLiteral("--config and --output are required"));
    const auto size = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(QStringLiteral("size")));
    if (!size.hasMatch())
        return fail(QStringLiteral("--size takes WIDTHxHEIGHT"));

    const bool dark = parser.isSet(QStringLiteral("dark"));
    QString styleName = parser.value(QStringLiteral("style"));
    const bool adwaita = styleName.compare(QLatin1String("Adwaita"), Qt::CaseInsensitive) == 0;
    if (adwaita && dark)
        styleName = QStringLiteral("Adwaita-Dark");
    QStyle *style = QStyleFactory::create(styleName);
    if (!style)
        return fail(QStringLiteral("no such style: ") + styleName + QStringLiteral(" (styles: ")
                    + QStyleFactory::keys().join(QStringLiteral(", ")) + QLatin1Char(')'));
    // The program's own focus rings, around the chosen style.
    QApplication::setStyle(new kit::FocusRingStyle(style));

    // A fixed font and palette make the picture the same on every machine; Adwaita brings palettes of its own.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    QApplication::setPalette(adwaita ? style->standardPalette() : dark ? darkPalette() : lightPalette());
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("murmex-screenshot"));

    ConfigStore store(parser.value(QStringLiteral("config")));
    std::optional<QString> setupError;
    if (parser.isSet(QStringLiteral("setup-error")))
        setupError = parser.value(QStringLiteral("setup-error"));
    SettingsView view(store, setupError);
    view.setWindowTitle(QStringLiteral("Murmex Settings"));
    view.resize(size.captured(1).toInt(), size.captured(2).toInt());
    view.show();
    if (!settle(view))
        return fail(QStringLiteral("the layout did not settle"));

    const QString output = parser.value(QStringLiteral("output"));
    if (!view.grab().save(output, "PNG"))
        return fail(QStringLiteral("could not write ") + output);
    return 0;
}
