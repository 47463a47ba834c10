#include "ConfigStore.h"
#include "FakeTool.h"
#include "Kit.h"
#include "OnboardingView.h"
#include "PaneOpener.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

constexpr int runTimeout = 15000;
const QString modelSubtitleTail = QStringLiteral(". This can be a large download, but stays local after it finishes.");

class RecordingOpener : public PaneOpener {
public:
    void openPrivacyPane(const QString &anchor) override { anchors << anchor; }
    QStringList anchors;
};

// Marks every text that goes through the translation lookup.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("[tr] ") + QString::fromUtf8(sourceText);
    }
};

} // namespace

class TestOnboardingView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void showsItsTexts();
    void translatesOnlyItsOwnTexts();
    void warning_data();
    void warning();
    void subtitleFollowsTheDraft();
    void downloadButtonFollowsTheRun();
    void nextDownloadUsesTheEditedName();
    void launchFailureFreesTheButton();
    void permissionButtons_data();
    void permissionButtons();
    void permissionButtonsWorkDuringADownload();

private:
    std::unique_ptr<OnboardingView> makeView(std::optional<QString> setupError = std::nullopt);
    template <typename T>
    static T *child(QWidget *view, const char *name)
    {
        T *found = view->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    static QString cardSubtitle(QWidget *view, const char *card);

    std::unique_ptr<FakeTool> m_tool;
    std::unique_ptr<ConfigStore> m_store;
    RecordingOpener m_opener;
};

void TestOnboardingView::init()
{
    m_tool = std::make_unique<FakeTool>();
    QVERIFY(m_tool->isValid());
    QVERIFY(m_tool->writeFile(QStringLiteral("config.toml"), "[model]\nsize = \"small.en\"\n"));
    m_store = std::make_unique<ConfigStore>(m_tool->path(QStringLiteral("config.toml")));
    QCOMPARE(m_store->draft().modelSize, QStringLiteral("small.en"));
    m_opener.anchors.clear();
}

void TestOnboardingView::cleanup()
{
    m_store.reset();
    m_tool.reset();
}

std::unique_ptr<OnboardingView> TestOnboardingView::makeView(std::optional<QString> setupError)
{
    auto view = std::make_unique<OnboardingView>(*m_store, std::move(setupError));
    view->setPaneOpener(&m_opener);
    view->resize(900, 400);
    view->show();
    return view;
}

QString TestOnboardingView::cardSubtitle(QWidget *view, const char *card)
{
    QWidget *frame = child<QWidget>(view, card);
    auto *subtitle = frame ? frame->findChild<QLabel *>(QStringLiteral("cardSubtitle")) : nullptr;
    return subtitle ? subtitle->text() : QString();
}

void TestOnboardingView::showsItsTexts()
{
    const auto view = makeView();

    auto *title = child<QLabel>(view.get(), "onboardingTitle");
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("First-run setup"));
    QVERIFY(title->font().bold());
    QCOMPARE(title->font().pointSizeF(), kit::font(kit::TextStyle::Title2).pointSizeF());
    auto *explanation = child<QLabel>(view.get(), "onboardingExplanation");
    QVERIFY(explanation);
    QCOMPARE(explanation->text(),
             QStringLiteral("Finish these one-time steps before Murmex can listen globally and type into other apps."));
    QCOMPARE(explanation->palette().color(QPalette::WindowText), kit::color(kit::SemanticColor::SecondaryText));

    const struct {
        const char *card;
        QString symbol;
        QString title;
        QString subtitle;
    } cards[] = {
        {"modelCard", QStringLiteral("arrow.down.circle"), QStringLiteral("1. Download the local model"),
         QStringLiteral("Recommended: small.en") + modelSubtitleTail},
        {"permissionsCard", QStringLiteral("lock.shield"), QStringLiteral("2. Enable Mac permissions"),
         QStringLiteral("macOS requires explicit trust for the global hotkey, text injection, and microphone.")},
    };
    for (const auto &card : cards) {
        QWidget *frame = child<QWidget>(view.get(), card.card);
        QVERIFY(frame);
        auto *heading = frame->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"));
        QVERIFY(heading);
        QCOMPARE(heading->text(), card.title);
        QCOMPARE(heading->symbol()->symbolName(), card.symbol);
        QCOMPARE(cardSubtitle(view.get(), card.card), card.subtitle);
    }
    // The cards share the row side by side, top-aligned.
    QWidget *modelCard = child<QWidget>(view.get(), "modelCard");
    QWidget *permissionsCard = child<QWidget>(view.get(), "permissionsCard");
    QCOMPARE(modelCard->y(), permissionsCard->y());
    QVERIFY(modelCard->geometry().right() < permissionsCard->x());
    QVERIFY(qAbs(modelCard->width() - permissionsCard->width()) <= 1);

    const struct {
        const char *button;
        QString text;
    } buttons[] = {
        {"downloadButton", QStringLiteral("Download recommended model")},
        {"inputMonitoringButton", QStringLiteral("Open Input Monitoring")},
        {"accessibilityButton", QStringLiteral("Open Accessibility")},
        {"microphoneButton", QStringLiteral("Request Microphone")},
    };
    for (const auto &button : buttons) {
        auto *widget = child<QPushButton>(view.get(), button.button);
        QVERIFY(widget);
        QCOMPARE(widget->text(), button.text);
        QVERIFY(widget->isEnabled());
    }

    auto *status = child<QLabel>(view.get(), "modelStatus");
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("Not downloaded yet"));
    QCOMPARE(view->modelStatus(), QStringLiteral("Not downloaded yet"));
    QVERIFY(!view->isDownloading());
    QCOMPARE(status->font().pointSizeF(), kit::font(kit::TextStyle::Caption).pointSizeF());
    QCOMPARE(status->palette().color(QPalette::WindowText), kit::color(kit::SemanticColor::SecondaryText));
}

void TestOnboardingView::translatesOnlyItsOwnTexts()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // A setup error that happens to be one of the panel's own texts is still shown as it is.
    const auto view = makeView(QStringLiteral("First-run setup"));
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(child<QLabel>(view.get(), "onboardingTitle")->text(), QStringLiteral("[tr] First-run setup"));
    QVERIFY(child<QLabel>(view.get(), "onboardingExplanation")->text().startsWith(QStringLiteral("[tr] Finish")));
    for (const char *button : {"downloadButton", "inputMonitoringButton", "accessibilityButton", "microphoneButton"})
        QVERIFY2(child<QPushButton>(view.get(), button)->text().startsWith(QStringLiteral("[tr] ")), button);
    QCOMPARE(child<QLabel>(view.get(), "setupErrorText")->text(), QStringLiteral("First-run setup"));
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: small.en") + modelSubtitleTail);
    QCOMPARE(child<QLabel>(view.get(), "modelStatus")->text(), QStringLiteral("Not downloaded yet"));
    QCOMPARE(child<QWidget>(view.get(), "modelCard")->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"))->text(),
             QStringLiteral("1. Download the local model"));
}

void TestOnboardingView::warning_data()
{
    QTest::addColumn<std::optional<QString>>("setupError");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << std::optional<QString>() << false << QString();
    QTest::newRow("empty") << std::optional<QString>(QString()) << false << QString();
    QTest::newRow("one line") << std::optional<QString>(QStringLiteral("murmex: no microphone found")) << true
                              << "murmex: no microphone found";
    QTest::newRow("markup stays text") << std::optional<QString>(QStringLiteral("<b>not bold</b> &amp;")) << true
                                       << "<b>not bold</b> &amp;";
    QTest::newRow("blanks and line breaks kept") << std::optional<QString>(QStringLiteral("  first\r\nsecond\nthird  "))
                                                 << true << QStringLiteral("  first\r\nsecond\nthird  ");
}

void TestOnboardingView::warning()
{
    QFETCH(std::optional<QString>, setupError);
    QFETCH(bool, shown);
    QFETCH(QString, text);

    const auto view = makeView(setupError);
    auto *warning = view->findChild<QWidget *>(QStringLiteral("setupErrorWarning"));
    QCOMPARE(warning != nullptr, shown);
    if (!shown) {
        // Nothing takes the warning's place: the panel is as tall as one built without a setup error.
        const auto plain = makeView();
        QCOMPARE(view->sizeHint(), plain->sizeHint());
        return;
    }
    auto *label = warning->findChild<QLabel *>(QStringLiteral("setupErrorText"));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    auto *symbol = warning->findChild<kit::SymbolIcon *>(QStringLiteral("setupErrorSymbol"));
    QVERIFY(symbol);
    QCOMPARE(symbol->symbolName(), QStringLiteral("exclamationmark.triangle.fill"));
    const QColor orange = kit::color(kit::SemanticColor::Orange);
    QCOMPARE(label->palette().color(QPalette::WindowText), orange);
    QCOMPARE(symbol->palette().color(QPalette::WindowText), orange);
    QVERIFY(symbol->isVisible() && label->isVisible());
}

void TestOnboardingView::subtitleFollowsTheDraft()
{
    const auto view = makeView();

    m_store->setField(&ConfigDraft::modelSize, QStringLiteral("large-v3"));
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: large-v3") + modelSubtitleTail);

    // Reloading the file brings back what it names, saved edits or not.
    m_store->load();
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: small.en") + modelSubtitleTail);

    m_store->setField(&ConfigDraft::modelSize, QString());
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: ") + modelSubtitleTail);
}

void TestOnboardingView::downloadButtonFollowsTheRun()
{
    const auto view = makeView();
    view->setToolPath(m_tool->write(QStringLiteral("echo $$ >> \"$dir/pids\"\nprintf 'fetching 40%%\\n'\n")
                                    + FakeTool::waitForGate() + QStringLiteral("\nprintf 'checksum mismatch\\n'\nexit 1")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    auto *status = child<QLabel>(view.get(), "modelStatus");

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("Downloading\u2026"));
    QVERIFY(!button->isEnabled());
    QVERIFY(view->isDownloading());
    QCOMPARE(status->text(), QStringLiteral("Starting download\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("fetching 40%"), runTimeout);
    QCOMPARE(view->modelStatus(), QStringLiteral("fetching 40%"));

    // Neither the disabled button nor a direct call starts a second child.
    QTest::mouseClick(button, Qt::LeftButton);
    view->downloadRecommendedModel();
    QCOMPARE(status->text(), QStringLiteral("fetching 40%"));

    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(button->text(), QStringLiteral("Download recommended model"));
    QVERIFY(!view->isDownloading());
    QCOMPARE(view->modelStatus(), QStringLiteral("Download failed: fetching 40%\nchecksum mismatch\n"));
    QCOMPARE(status->text(), view->modelStatus());
    QCOMPARE(m_tool->read(QStringLiteral("pids")).count('\n'), 1);
}

void TestOnboardingView::nextDownloadUsesTheEditedName()
{
    const auto view = makeView();
    view->setToolPath(m_tool->write(QStringLiteral("printf '%s\\n' \"$3\" >> \"$dir/names\"\n") + FakeTool::passGate()
                                    + QStringLiteral("\nexit 0")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    const QString names = m_tool->path(QStringLiteral("names"));

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(names), runTimeout);
    // An edit during the run reaches the next run only.
    m_store->setField(&ConfigDraft::modelSize, QStringLiteral("medium.en"));
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(view->modelStatus(), QStringLiteral("Model is ready"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(m_tool->read(QStringLiteral("names")), QByteArray("small.en\nmedium.en\n"));
}

void TestOnboardingView::launchFailureFreesTheButton()
{
    const auto view = makeView();
    view->setToolPath(m_tool->path(QStringLiteral("missing/murmex")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    QSignalSpy statusSpy(m_store.get(), &ConfigStore::statusChanged);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(button->text(), QStringLiteral("Download recommended model"));
    QCOMPARE(child<QLabel>(view.get(), "modelStatus")->text(), QStringLiteral("Download failed: No such file or directory"));
    // A download outcome is the panel's own; the store reports nothing.
    QCOMPARE(statusSpy.count(), 0);
}

void TestOnboardingView::permissionButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("anchor");

    QTest::newRow("input monitoring") << "inputMonitoringButton" << "Privacy_ListenEvent";
    QTest::newRow("accessibility") << "accessibilityButton" << "Privacy_Accessibility";
    QTest::newRow("microphone") << "microphoneButton" << "Privacy_Microphone";
}

void TestOnboardingView::permissionButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, anchor);

    const auto view = makeView();
    auto *widget = child<QPushButton>(view.get(), button.toLatin1().constData());
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(m_opener.anchors, QStringList(press, anchor));
        QVERIFY(widget->isEnabled());
        QCOMPARE(view->modelStatus(), QStringLiteral("Not downloaded yet"));
        QVERIFY(!view->isDownloading());
    }
}

void TestOnboardingView::permissionButtonsWorkDuringADownload()
{
    const auto view = makeView();
    view->setToolPath(m_tool->write(QStringLiteral("printf 'fetching\\n'\n") + FakeTool::waitForGate() + QStringLiteral("\nexit 0")));
    QTest::mouseClick(child<QPushButton>(view.get(), "downloadButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("fetching"), runTimeout);

    for (const char *button : {"inputMonitoringButton", "accessibilityButton", "microphoneButton"}) {
        auto *widget = child<QPushButton>(view.get(), button);
        QVERIFY(widget->isEnabled());
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    QCOMPARE(m_opener.anchors,
             (QStringList{"Privacy_ListenEvent", "Privacy_Accessibility", "Privacy_Microphone"}));
    QVERIFY(view->isDownloading());
    QCOMPARE(view->modelStatus(), QStringLiteral("fetching"));

    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("Model is ready"), runTimeout);
}

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
