#include "PinnedLook.h"
#include "config/ConfigStore.h"
#include "readiness/ReadinessCheck.h"
#include "ui/kit/Style.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/OnboardingView.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString fixturePath = QStringLiteral(MURMEX_FIXTURES_DIR "/settings/config.toml");

// The colour most pixels of rect have: what the text there is drawn on.
QColor backgroundOf(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    return QColor(most);
}

// The pixel of rect that stands out most from background: the inside of a stroke, in the text's own colour.
double inkContrast(const QImage &image, const QRect &rect, const QColor &background)
{
    double strongest = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            strongest = std::max(strongest, kit::contrast(QColor(image.pixel(x, y)), background));
    }
    return strongest;
}

} // namespace

// Every text of the window, the setup panel's above all, as drawn: each reads at 4.5:1 against the surface it is
// drawn on (window, sidebar, panel, card), in light and dark palettes and in those of Adwaita.
class TestTextContrast : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyTextReads_data();
    void everyTextReads();
};

void TestTextContrast::initTestCase()
{
    // Large enough that the strokes of every text have pixels in their own colour, blended over the surface
    // by the whole of the pen's alpha: those pixels tell what the text reads at.
    pinned::pinLook(30);
}

void TestTextContrast::everyTextReads_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << pinned::lightPalette();
    QTest::newRow("dark") << pinned::darkPalette();
    QTest::newRow("Adwaita") << pinned::adwaitaPalette(false);
    QTest::newRow("Adwaita-Dark") << pinned::adwaitaPalette(true);
}

void TestTextContrast::everyTextReads()
{
    QFETCH(QPalette, palette);
    pinned::setPalette(palette);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConfigStore store(fixturePath);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new SettingsView(store, QStringLiteral("Murmex could not open /dev/uinput."), &window);
    layout->addWidget(view);
    auto *panel = view->findChild<OnboardingView *>();
    QVERIFY(panel);
    // Every row in a state with its fix command and note, the same on any machine.
    ReadinessSources sources;
    sources.inputDevices = dir.filePath(QStringLiteral("input"));
    sources.inputClass = dir.filePath(QStringLiteral("class"));
    sources.uinput = dir.filePath(QStringLiteral("uinput"));
    sources.defaultMicrophone = [] { return std::optional<QString>(); };
    panel->setReadinessSources(sources);
    window.resize(2400, 3000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The answers come one by one from another thread: every row has its own before anything is measured.
    const auto states = panel->findChildren<QLabel *>(QStringLiteral("readinessState"));
    QCOMPARE(states.size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(states.cbegin(), states.cend(),
                                          [](const QLabel *state) { return state->text().startsWith(u"Checking"); }),
                             120'000);

    // The window drawn as it stands now; the backing store may still hold a frame from before the last answer,
    // with texts not drawn yet where the labels already are.
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int measured = 0;
    QStringList weak;
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty() || label->pixmap().toImage().width() > 0)
            continue;
        // Texts the scrolled column shows whole.
        if (label->visibleRegion().boundingRect().intersected(label->contentsRect()) != label->contentsRect())
            continue;
        const QRect rect(label->mapTo(&window, label->contentsRect().topLeft()), label->contentsRect().size());
        const QColor background = backgroundOf(image, rect);
        const double ratio = inkContrast(image, rect, background);
        ++measured;
        if (ratio < kit::minimumTextContrast)
            weak << QStringLiteral("%1 \"%2\": %3 on %4")
                        .arg(label->objectName(), label->text().left(40))
                        .arg(ratio, 0, 'f', 2)
                        .arg(background.name());
    }
    QVERIFY2(measured >= 10, qPrintable(QString::number(measured)));
    QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u'\n')));
}

QTEST_MAIN(TestTextContrast)
#include "tst_textcontrast.moc"
