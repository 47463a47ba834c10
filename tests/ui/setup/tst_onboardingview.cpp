/*
 * Drives a real OnboardingView as a user would, by clicks, key presses and draft edits, and
 * compares what its labels, buttons and readiness rows then show. Before each test a fresh fake
 * tool and a config store are made, and the store goes by reference into the view the test builds.
 * Downloads run shell scripts written through the fake tool: a script prints a line, waits at a
 * gate, and goes on when the test opens the gate, so that a test can look at the panel in mid-run.
 * On Linux the readiness answers come from replaceable sources, which have to be set before the
 * view is shown, because showing it starts the first check. Those answers and the tool's output
 * arrive through the event loop, so the tests wait for them with the QTRY macros, while a plain
 * QCOMPARE says that the change happened at once.
 */
#include "FakeTool.h"
#include "PinnedLook.h"
#include "ReadinessFixture.h"
#include "config/ConfigStore.h"
#include "ui/kit/Kit.h"
#include "ui/setup/OnboardingView.h"
#include "ui/setup/PaneOpener.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// In milliseconds, so two minutes. The QTRY macros poll and return as soon as the condition holds,
// so a passing test does not wait this long; it only bounds how long a hung child or check can
// hold up the run.
constexpr int runTimeout = 120'000;
// Starts with the full stop that ends the model's name, so it is appended straight to
// "Recommended: small.en" with no blank between them.
const QString modelSubtitleTail = QStringLiteral(". This can be a large download, but stays local after it finishes.");

// Stands in for the desktop: nothing opens during a test, and the test reads back which anchors
// the view asked for, in the order of the requests and with repeats kept.
class RecordingOpener : public PaneOpener {
public:
    void openPrivacyPane(const QString &anchor) override { anchors << anchor; }
    bool canOpenPrivacyPane(const QString &anchor) const override { return openable.contains(anchor); }
    QStringList anchors;
    // Empty unless a test fills it, so by default the answer is that no pane can be opened. The
    // macOS tests leave it empty and their buttons still work; the Linux sound settings button is
    // the one that is tested against it.
    QStringList openable;
};

// The texts from here to the udev command are compared with the rows by exact equality, so a
// change of wording in the view has to be made here as well.
const QString keyboardsReadable = QStringLiteral("Keyboard devices can be read.");
const QString keyboardsUnreadable = QStringLiteral("Keyboard devices in /dev/input cannot be read.");
const QString noKeyboard = QStringLiteral("No keyboard device was found in /dev/input.");
const QString uinputWritable = QStringLiteral("/dev/uinput can be written.");
const QString uinputMissing = QStringLiteral("/dev/uinput is missing.");
const QString uinputUnwritable = QStringLiteral("/dev/uinput cannot be written.");
const QString noMicrophone = QStringLiteral("No microphone was found.");
const QString checking = QStringLiteral("Checking\u2026");
const QString groupFix = QStringLiteral("sudo usermod -aG input $USER");
const QString logOutAgain = QStringLiteral("Then log out and back in.");
const QString modprobeFix = QStringLiteral("sudo modprobe uinput");
// The tests only compare this text and never run it. The single quotes around the rule carry its
// double quotes through the shell unchanged, and the file is written by tee because a plain
// redirection would be opened by the user's own shell, without the rights of sudo.
const QString udevFix = QStringLiteral(
    "echo 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"' | sudo tee "
    "/etc/udev/rules.d/60-murmex-uinput.rules && sudo udevadm trigger");

// What one readiness row shows.
struct RowLook {
    // The order of the fields matters: the data rows fill them by position, as in
    // {keyboardsReadable, true, {}, {}} for a row that is met and has neither fix nor note.
    QString state;
    bool met = false;
    // The command and the note are empty when their labels are hidden, so comparing with an empty
    // string checks that nothing is shown, whatever text the hidden label still holds.
    QString fix;
    QString note;
};

// Marks every text that goes through the translation lookup.
class MarkingTranslator : public QTranslator {
public:
    // A QTranslator with no file loaded reports itself as empty, and installTranslator() then
    // returns false. The tests verify that call, so this has to say otherwise.
    bool isEmpty() const override { return false; }
    // Answers for any context and any source text, so a text without the mark did not go through
    // the lookup while this translator was installed.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("[tr] ") + QString::fromUtf8(sourceText);
    }
};

} // namespace
// Lets a RowLook travel in a QVariant, which is how addColumn() and QFETCH pass the expected rows.
// The macro has to stand at global scope, hence after the end of the unnamed namespace.
Q_DECLARE_METATYPE(RowLook)

class TestOnboardingView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds these slots by name: initTestCase() runs once before the tests, init() and
    // cleanup() run around each test and each of its data rows, and a slot ending in _data
    // supplies the rows for the test of the same name.
    void initTestCase();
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
    void downloadEndIsAnnounced();
    void permissionButtons_data();
    void permissionButtons();
    void permissionButtonsWorkDuringADownload();
    void downloadButtonKeepsTheFocus_data();
    void downloadButtonKeepsTheFocus();
    void focusMovedDuringADownloadStaysThere();
    void progressKeepsTheTallestHeightOfTheRun();
    void statusHasTheRoomItsTextNeedsAtEveryWidth();

    void linuxCardTexts();
    void linuxCardTranslatesItsTexts();
    void readinessRows_data();
    void readinessRows();
    void rowsReadCheckingUntilAnswered();
    void checkAgainSeesChanges();
    void checkAnnouncesWhatChanged();
    void fixCommandSaysItsNeed();
    void fixCommandShowsAFocusRing_data();
    void fixCommandShowsAFocusRing();
    void soundSettingsButton_data();
    void soundSettingsButton();

private:
    // The platform is a parameter rather than a compile-time choice, so both the Mac card and the
    // Linux card are tested on whichever system runs the tests.
    std::unique_ptr<OnboardingView> makeView(std::optional<QString> setupError = std::nullopt,
                                             kit::Platform platform = kit::Platform::MacOS);
    std::unique_ptr<OnboardingView> makeLinuxView(const ReadinessSources &sources);
    static RowLook rowLook(QWidget *view, const char *row);
    // Searches the whole tree below the view by object name and by type, so a child of the right
    // name but the wrong class is a miss too. On a miss it returns null after a warning with the
    // name, which tells a renamed child apart from one that shows the wrong text.
    template <typename T> static T *child(QWidget *view, const char *name)
    {
        T *found = view->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    static QString cardSubtitle(QWidget *view, const char *card);
    // 249 characters, with no blank in the last 240. It has to be too long for one line of the
    // card in a 900 pixel wide view, as the height tests need it to take more room than a short
    // status.
    static QString longProgressLine() { return QStringLiteral("fetching ") + QString(240, u'x'); }
    // A tool that prints longLine, then "fetching" once its gate opens, and exits 0 at the next.
    QString longThenShortTool(const QString &longLine)
    {
        // The line is put between single quotes in the script, so it must not contain one itself.
        // It goes through '%s' so that a percent sign in it would not be read as a format. The two
        // gates are why a test that uses this script calls openGate() twice.
        return m_tool->write(QStringLiteral("printf '%s\\n' '") + longLine + QStringLiteral("'\n")
                             + FakeTool::passGate() + QStringLiteral("\nprintf 'fetching\\n'\n") + FakeTool::passGate()
                             + QStringLiteral("\nexit 0"));
    }

    // Also supplies the path of the config file that the store is made on, so it is created before
    // the store and released after it.
    std::unique_ptr<FakeTool> m_tool;
    std::unique_ptr<ConfigStore> m_store;
    // The views get a pointer to this one object. As a member it outlives the views, which are
    // locals of the tests, but it also carries its lists from one test to the next unless init()
    // empties them.
    RecordingOpener m_opener;
    // Whether the process runs without root's rights. Root can open a file whatever its mode, so
    // the tests that need an unreadable or unwritable device are skipped while this is false.
    bool m_ordinaryUser = false;
};

// Both steps affect the whole process, so they are done once and before any view exists. The
// pinned look comes first, since fonts, colours and heights are compared later on.
void TestOnboardingView::initTestCase()
{
    pinned::pinLook();
    m_ordinaryUser = ReadinessFixture::runAsOrdinaryUser();
}

void TestOnboardingView::init()
{
    m_tool = std::make_unique<FakeTool>();
    QVERIFY(m_tool->isValid());
    // Written before the store is made on this path: the draft is compared with it right after
    // construction, with no call of load() in between.
    QVERIFY(m_tool->writeFile(QStringLiteral("config.toml"), "[model]\nsize = \"small.en\"\n"));
    m_store = std::make_unique<ConfigStore>(m_tool->path(QStringLiteral("config.toml")));
    // The tests take "small.en" as their starting point, for the subtitle as well as for the name
    // handed to the tool. A failure here points at the config and not at the view.
    QCOMPARE(m_store->draft().modelSize, QStringLiteral("small.en"));
    // Without this, the second row of permissionButtons() would still find the two
    // "Privacy_ListenEvent" entries of the first row, where it expects a single
    // "Privacy_Accessibility".
    m_opener.anchors.clear();
    m_opener.openable.clear();
}

// Runs after a failed test as well. The test's view has been destroyed by then, which matters
// because it was built on a reference to the store.
void TestOnboardingView::cleanup()
{
    m_store.reset();
    m_tool.reset();
}

// Builds a view and shows it at a fixed size. The opener and, on Linux, the readiness sources are
// set before show(), since the first check starts when the window shows and would otherwise ask
// the default sources.
std::unique_ptr<OnboardingView> TestOnboardingView::makeView(std::optional<QString> setupError, kit::Platform platform)
{
    auto view = std::make_unique<OnboardingView>(*m_store, std::move(setupError), nullptr, platform);
    view->setPaneOpener(&m_opener);
    if (platform == kit::Platform::Linux) {
        // Never the machine's own devices: a view of these tests checks an empty folder unless told otherwise.
        ReadinessSources empty;
        // No test creates anything at this path, so the typing row comes out as "/dev/uinput is
        // missing." with its modprobe command. The focus ring test counts on that.
        empty.inputDevices = empty.inputClass = empty.uinput = m_tool->path(QStringLiteral("nothing"));
        // No microphone, which gives the microphone row the answer that soundSettingsButton()
        // waits for.
        empty.defaultMicrophone = [] { return std::optional<QString>(); };
        view->setReadinessSources(empty);
    }
    // The width matters to the status height tests: they start from 900 pixels, go to 450 and come
    // back. A new width here has to be matched there.
    view->resize(900, 400);
    view->show();
    return view;
}

// For tests that supply devices and a microphone of their own. The first check is already under
// way when this returns and its answers come later, so callers wait for a row's state before they
// look at the rest of the row.
std::unique_ptr<OnboardingView> TestOnboardingView::makeLinuxView(const ReadinessSources &sources)
{
    auto view = std::make_unique<OnboardingView>(*m_store, std::nullopt, nullptr, kit::Platform::Linux);
    view->setPaneOpener(&m_opener);
    view->setReadinessSources(sources);
    view->resize(900, 600);
    view->show();
    return view;
}

// Reads a row as a user sees it. The three rows use the same object names inside, so the search
// starts from the row's own widget and not from the view.
RowLook TestOnboardingView::rowLook(QWidget *view, const char *row)
{
    QWidget *widget = child<QWidget>(view, row);
    if (!widget)
        return {};
    auto *symbol = widget->findChild<kit::SymbolIcon *>(QStringLiteral("readinessSymbol"));
    auto *fix = widget->findChild<QLabel *>(QStringLiteral("readinessFix"));
    auto *note = widget->findChild<QLabel *>(QStringLiteral("readinessNote"));
    RowLook look;
    look.state = widget->findChild<QLabel *>(QStringLiteral("readinessState"))->text();
    // A hidden symbol counts as not met. A row that still reads "Checking…" is therefore unmet,
    // whichever symbol it showed before.
    look.met = symbol->isVisible() && symbol->symbolName() == QLatin1String("checkmark.circle.fill");
    // isVisible() is also false while the window itself is not shown, so before show() the fix and
    // the note read as empty.
    look.fix = fix->isVisible() ? fix->text() : QString();
    look.note = note->isVisible() ? note->text() : QString();
    return look;
}

// Gives an empty string when the card or its subtitle is missing, so the comparison in the caller
// fails with both texts printed instead of following a null pointer.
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
    // WindowText is the palette role a QLabel draws its text with, so this compares the colour
    // seen on screen with the kit's.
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
        // Searched from the card's frame, because both cards name their heading "cardTitle".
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
    // right() is the last pixel inside the card, so cards that touch without overlapping pass: one
    // that ends at pixel 449 beside one that starts at 450, for instance.
    QVERIFY(modelCard->geometry().right() < permissionsCard->x());
    // One pixel of difference is allowed because an odd width cannot be split evenly: 871 pixels
    // become 435 and 436.
    QVERIFY(qAbs(modelCard->width() - permissionsCard->width()) <= 1);

    const struct {
        const char *button;
        QString text;
    } buttons[] = {
        {"downloadButton", QStringLiteral("&Download recommended model")},
        {"inputMonitoringButton", QStringLiteral("Open &Input Monitoring")},
        {"accessibilityButton", QStringLiteral("Open &Accessibility")},
        {"microphoneButton", QStringLiteral("Request &Microphone")},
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
    // The accessor and the label are checked separately, since later tests wait on one or the
    // other and take them to agree.
    QCOMPARE(view->modelStatus(), QStringLiteral("Not downloaded yet"));
    QVERIFY(!view->isDownloading());
    QCOMPARE(status->font().pointSizeF(), kit::font(kit::TextStyle::Caption).pointSizeF());
    QCOMPARE(status->palette().color(QPalette::WindowText), kit::color(kit::SemanticColor::SecondaryText));
}

// The view looks up its texts while it is being built, so the translator is installed around the
// construction. Afterwards a text with the mark went through the lookup, and a text without it did
// not.
void TestOnboardingView::translatesOnlyItsOwnTexts()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // A setup error that happens to be one of the panel's own texts is still shown as it is.
    const auto view = makeView(QStringLiteral("First-run setup"));
    // The texts already looked up keep their mark after this, and the rest of the test run is not
    // affected by the translator.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(child<QLabel>(view.get(), "onboardingTitle")->text(), QStringLiteral("[tr] First-run setup"));
    QVERIFY(child<QLabel>(view.get(), "onboardingExplanation")->text().startsWith(QStringLiteral("[tr] Finish")));
    for (const char *button : {"downloadButton", "inputMonitoringButton", "accessibilityButton", "microphoneButton"})
        QVERIFY2(child<QPushButton>(view.get(), button)->text().startsWith(QStringLiteral("[tr] ")), button);
    QCOMPARE(child<QLabel>(view.get(), "setupErrorText")->text(), QStringLiteral("First-run setup"));
    // The model card's subtitle, status and title are expected without the mark, in contrast to
    // the panel's title, explanation and buttons.
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: small.en") + modelSubtitleTail);
    QCOMPARE(child<QLabel>(view.get(), "modelStatus")->text(), QStringLiteral("Not downloaded yet"));
    QCOMPARE(child<QWidget>(view.get(), "modelCard")->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"))->text(),
             QStringLiteral("1. Download the local model"));
}

// Each row gives the setup error handed to the view, whether a warning is to appear, and the exact
// text it is to show.
void TestOnboardingView::warning_data()
{
    QTest::addColumn<std::optional<QString>>("setupError");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << std::optional<QString>() << false << QString();
    // An error that is present but has no text counts as no error, so the view cannot go by
    // has_value() alone.
    QTest::newRow("empty") << std::optional<QString>(QString()) << false << QString();
    QTest::newRow("one line") << std::optional<QString>(QStringLiteral("murmex: no microphone found")) << true
                              << "murmex: no microphone found";
    // Catches two readings of the text at once: the tags would turn it bold, and the entity would
    // shrink "&amp;" to "&".
    QTest::newRow("markup stays text") << std::optional<QString>(QStringLiteral("<b>not bold</b> &amp;")) << true
                                       << "<b>not bold</b> &amp;";
    // Neither trimmed nor normalised: the two leading and two trailing blanks and the mix of
    // "\r\n" and "\n" have to come through as they are.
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
    // Without an error the warning widget does not exist at all, as opposed to being built and
    // hidden.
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
    // A QLabel guesses the format by default and would treat the "<b>" row as rich text, so plain
    // text has to be set explicitly.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    auto *symbol = warning->findChild<kit::SymbolIcon *>(QStringLiteral("setupErrorSymbol"));
    QVERIFY(symbol);
    QCOMPARE(symbol->symbolName(), QStringLiteral("exclamationmark.triangle.fill"));
    // Orange, deepened as far as it takes to read on the panel's own surface.
    const QColor orange = label->palette().color(QPalette::WindowText);
    // Tests the hue by the order of the channels rather than a fixed colour, because the shade is
    // adjusted to the background. A grey, whose channels are equal, fails.
    QVERIFY2(orange.red() > orange.green() && orange.green() > orange.blue(), qPrintable(orange.name()));
    QVERIFY(kit::contrast(orange, label->palette().color(QPalette::Window)) >= kit::minimumTextContrast);
    // The panel has a surface of its own, unlike the application's window colour. That is why the
    // contrast above is taken against the label's palette: measured against the application's, it
    // would say nothing about what is seen.
    QVERIFY(label->palette().color(QPalette::Window) != QApplication::palette().color(QPalette::Window));
    QCOMPARE(symbol->palette().color(QPalette::WindowText), orange);
    QVERIFY(symbol->isVisible() && label->isVisible());
}

// The card listens to the store: the subtitle is compared directly after each edit, with no wait,
// so the change has to arrive within setField() and load() themselves.
void TestOnboardingView::subtitleFollowsTheDraft()
{
    const auto view = makeView();

    m_store->setField(&ConfigDraft::modelSize, QStringLiteral("large-v3"));
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: large-v3") + modelSubtitleTail);

    // Reloading the file brings back what it names, saved edits or not.
    m_store->load();
    // The edit to large-v3 was never saved, so load() drops it and the name in the config file is
    // back.
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: small.en") + modelSubtitleTail);

    m_store->setField(&ConfigDraft::modelSize, QString());
    // With no name the sentence keeps its frame and reads "Recommended: . This can be a large
    // download…". No default name is put in its place.
    QCOMPARE(cardSubtitle(view.get(), "modelCard"), QStringLiteral("Recommended: ") + modelSubtitleTail);
}

// Follows one failing run from the click to the final message. The script appends its process id
// to a file first, so the number of lines in that file is the number of children that were
// started.
void TestOnboardingView::downloadButtonFollowsTheRun()
{
    const auto view = makeView();
    view->setToolPath(m_tool->write(QStringLiteral("echo $$ >> \"$dir/pids\"\nprintf 'fetching 40%%\\n'\n")
                                    + FakeTool::waitForGate()
                                    + QStringLiteral("\nprintf 'checksum mismatch\\n'\nexit 1")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    auto *status = child<QLabel>(view.get(), "modelStatus");

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("Downloading\u2026"));
    QVERIFY(!button->isEnabled());
    QVERIFY(view->isDownloading());
    // Read without a wait: the click itself changes the button and the status, before any line
    // from the tool has been shown.
    QCOMPARE(status->text(), QStringLiteral("Starting download\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("fetching 40%"), runTimeout);
    QCOMPARE(view->modelStatus(), QStringLiteral("fetching 40%"));

    // Neither the disabled button nor a direct call starts a second child.
    QTest::mouseClick(button, Qt::LeftButton);
    view->downloadRecommendedModel();
    // A second start would have put "Starting download…" back, so the unchanged progress line
    // shows that neither attempt restarted the run.
    QCOMPARE(status->text(), QStringLiteral("fetching 40%"));

    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(button->text(), QStringLiteral("&Download recommended model"));
    QVERIFY(!view->isDownloading());
    // The failure text carries the lines the tool printed, joined by line breaks, and not just the
    // last one: "fetching 40%" from before the gate and "checksum mismatch" from after it.
    QCOMPARE(view->modelStatus(), QStringLiteral("Download failed: fetching 40%\nchecksum mismatch"));
    QCOMPARE(status->text(), view->modelStatus());
    // One line for one child. This also catches a second child that had started without leaving a
    // trace in the panel.
    QCOMPARE(m_tool->read(QStringLiteral("pids")).count('\n'), 1);
}

// The tool gets the model's name as its third argument, which the script appends to a file, one
// line for each run. The gate keeps the first run alive while the draft is edited.
void TestOnboardingView::nextDownloadUsesTheEditedName()
{
    const auto view = makeView();
    view->setToolPath(m_tool->write(QStringLiteral("printf '%s\\n' \"$3\" >> \"$dir/names\"\n") + FakeTool::passGate()
                                    + QStringLiteral("\nexit 0")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    const QString names = m_tool->path(QStringLiteral("names"));

    QTest::mouseClick(button, Qt::LeftButton);
    // The file appears once the first child has been started with its arguments, so the edit below
    // falls in the middle of the run and not before it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(names), runTimeout);
    // An edit during the run reaches the next run only.
    m_store->setField(&ConfigDraft::modelSize, QStringLiteral("medium.en"));
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(view->modelStatus(), QStringLiteral("Model is ready"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_tool->openGate());
    // Waiting for the enabled button works because the click disables it at once. If the disabling
    // came later, this would be satisfied by the state left from the first run.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(m_tool->read(QStringLiteral("names")), QByteArray("small.en\nmedium.en\n"));
}

// The path points into a folder that is never created, so the child cannot start and there is no
// exit code or output to report. The button still has to come back, and the message names the path
// and the system's reason.
void TestOnboardingView::launchFailureFreesTheButton()
{
    const auto view = makeView();
    view->setToolPath(m_tool->path(QStringLiteral("missing/murmex")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    // Connected before the click, so that a report made during the launch itself would be counted
    // too.
    QSignalSpy statusSpy(m_store.get(), &ConfigStore::statusChanged);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(button->text(), QStringLiteral("&Download recommended model"));
    QCOMPARE(child<QLabel>(view.get(), "modelStatus")->text(),
             QStringLiteral("Download failed: ") + m_tool->path(QStringLiteral("missing/murmex"))
                 + QStringLiteral(": No such file or directory"));
    // A download outcome is the panel's own; the store reports nothing.
    QCOMPARE(statusSpy.count(), 0);
}

// The status line is a notification named by its text: the end of a run is announced as a save's status is
// (what a screen reader then speaks is the end-to-end test's).
void TestOnboardingView::downloadEndIsAnnounced()
{
    const auto view = makeView();
    auto *status = child<QLabel>(view.get(), "modelStatus");
    // The interface is fetched once and kept: it has to report the new text after the run, and the
    // last line checks that the label is still served by this same interface.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(status);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Not downloaded yet"));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    // The second line is wrapped in terminal colour codes, as a tool may print them. They have to
    // be gone from the status, since a screen reader would be handed them along with the words.
    view->setToolPath(
        m_tool->write(QStringLiteral("printf 'fetching\\n'\nprintf '\\033[31mdisk full\\033[0m\\n'\nexit 1")));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(status->text(), QStringLiteral("Download failed: fetching\ndisk full"));
    QCOMPARE(accessible->text(QAccessible::Name), status->text());
    QCOMPARE(QAccessible::queryAccessibleInterface(status), accessible);
}

void TestOnboardingView::permissionButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("anchor");

    QTest::newRow("input monitoring") << "inputMonitoringButton"
                                      << "Privacy_ListenEvent";
    QTest::newRow("accessibility") << "accessibilityButton"
                                   << "Privacy_Accessibility";
    QTest::newRow("microphone") << "microphoneButton"
                                << "Privacy_Microphone";
}

// Each button is pressed twice: a press opens its pane once, and the button stays usable
// afterwards. The status and the download state must not react to it.
void TestOnboardingView::permissionButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, anchor);

    const auto view = makeView();
    auto *widget = child<QPushButton>(view.get(), button.toLatin1().constData());
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(widget, Qt::LeftButton);
        // This constructor repeats the anchor, so after the second press the expected list holds
        // it twice. A press that opened nothing, or opened two panes, gives a list of another
        // length.
        QCOMPARE(m_opener.anchors, QStringList(press, anchor));
        QVERIFY(widget->isEnabled());
        QCOMPARE(view->modelStatus(), QStringLiteral("Not downloaded yet"));
        QVERIFY(!view->isDownloading());
    }
}

// The download disables its own button only. The run is held at the gate while the three others
// are pressed, and it must still be running, with its progress line untouched, after the last of
// them.
void TestOnboardingView::permissionButtonsWorkDuringADownload()
{
    const auto view = makeView();
    view->setToolPath(
        m_tool->write(QStringLiteral("printf 'fetching\\n'\n") + FakeTool::waitForGate() + QStringLiteral("\nexit 0")));
    QTest::mouseClick(child<QPushButton>(view.get(), "downloadButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("fetching"), runTimeout);

    for (const char *button : {"inputMonitoringButton", "accessibilityButton", "microphoneButton"}) {
        auto *widget = child<QPushButton>(view.get(), button);
        QVERIFY(widget->isEnabled());
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // One list for the three presses checks the order and, at the same time, that no button opened
    // the pane of another.
    QCOMPARE(m_opener.anchors, (QStringList{"Privacy_ListenEvent", "Privacy_Accessibility", "Privacy_Microphone"}));
    QVERIFY(view->isDownloading());
    QCOMPARE(view->modelStatus(), QStringLiteral("fetching"));

    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("Model is ready"), runTimeout);
}

// Run for both platforms because the controls after the download button differ: the privacy
// buttons on one, the readiness rows and "Check again" on the other.
void TestOnboardingView::downloadButtonKeepsTheFocus_data()
{
    QTest::addColumn<kit::Platform>("platform");
    QTest::newRow("macOS") << kit::Platform::MacOS;
    QTest::newRow("Linux") << kit::Platform::Linux;
}

void TestOnboardingView::downloadButtonKeepsTheFocus()
{
    QFETCH(kit::Platform, platform);

    const auto view = makeView(std::nullopt, platform);
    // focusWidget() reports a widget of the active window only, so the focus comparisons mean
    // nothing until the window is active.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    view->setToolPath(
        m_tool->write(QStringLiteral("printf 'fetching\\n'\n") + FakeTool::waitForGate() + QStringLiteral("\nexit 0")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    auto *status = child<QLabel>(view.get(), "modelStatus");
    button->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), button);

    // Started by keyboard and not by mouse, because it is the keyboard user who loses their place
    // when the focused button is disabled.
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(view->isDownloading());
    QVERIFY(!button->isEnabled());
    // Not on the next action, where a second key press would open or check something else.
    QCOMPARE(QApplication::focusWidget(), status);
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("fetching"), runTimeout);
    // Checked again after the first progress line: a new text in the status must not move the
    // focus.
    QCOMPARE(QApplication::focusWidget(), status);

    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    // The focus returns by itself when the run ends. It had stayed on the status until then, which
    // is the difference from focusMovedDuringADownloadStaysThere().
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(view->modelStatus(), QStringLiteral("Model is ready"));
}

// Compares three heights: one line before the run, the long line during it, and the short lines
// after that. During a run the room may grow but not shrink; the end of the run releases it.
void TestOnboardingView::progressKeepsTheTallestHeightOfTheRun()
{
    const auto view = makeView();
    const QString longLine = longProgressLine();
    view->setToolPath(longThenShortTool(longLine));
    auto *status = child<QLabel>(view.get(), "modelStatus");
    // Delivers pending layout requests without running the whole event loop, so the heights settle
    // for the text just checked. Laying out a widget can post a request to its parent in turn,
    // hence several passes, with a fixed limit.
    const auto laidOut = [] {
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    laidOut();
    // "Not downloaded yet" is the measure for one line. "Model is ready" has to come back to
    // exactly this height at the end.
    const int oneLine = status->height();

    view->downloadRecommendedModel();
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), longLine, runTimeout);
    laidOut();
    const int tallest = status->height();
    // Makes sure that the long line really wraps. If it fitted on one line, the comparison after
    // the shorter line would pass without testing anything.
    QVERIFY2(tallest > oneLine, qPrintable(QStringLiteral("%1 <= %2").arg(tallest).arg(oneLine)));

    // A shorter line during the run leaves the room as it is: the card does not jump at each redraw.
    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("fetching"), runTimeout);
    laidOut();
    QCOMPARE(status->height(), tallest);

    // The final status takes the room it needs.
    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("Model is ready"), runTimeout);
    laidOut();
    QCOMPARE(status->height(), oneLine);
}

// The widths go 900, 450, 900 with the long line, then 450 with the short one and 900 with the
// final status. Wrapping depends on the width, so the height has to be worked out afresh at each
// step and not just when the text changes.
void TestOnboardingView::statusHasTheRoomItsTextNeedsAtEveryWidth()
{
    const auto view = makeView();
    const QString longLine = longProgressLine();
    view->setToolPath(longThenShortTool(longLine));
    auto *status = child<QLabel>(view.get(), "modelStatus");
    // The room the line needs: its text's lines at its width, and during a run no less than it had before.
    const auto fits = [status] {
        // heightForWidth() gives what the text needs when wrapped at the present width, and the
        // minimum height is the room kept for the run. Equality checks both sides: nothing is cut
        // off and no room is left over.
        return status->height() == std::max(status->heightForWidth(status->width()), status->minimumHeight());
    };
    // Waits until the label's own width has changed, then lets the layout settle. The new width
    // has to differ from the current one, or the wait runs into its timeout and the result is
    // false; that is why the test alternates between 450 and 900.
    const auto resized = [&](int width) {
        const int before = status->width();
        view->resize(width, 400);
        if (!QTest::qWaitFor([&] { return status->width() != before; }, runTimeout))
            return false;
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return true;
    };

    view->downloadRecommendedModel();
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), longLine, runTimeout);
    QVERIFY(resized(450));
    QVERIFY(fits());
    QVERIFY(resized(900));
    QVERIFY(fits());

    // A short line at the width where the long one stood takes its room; narrower, it needs less than the long
    // one did there.
    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("fetching"), runTimeout);
    QVERIFY(resized(450));
    QVERIFY(fits());

    QVERIFY(m_tool->openGate());
    QTRY_COMPARE_WITH_TIMEOUT(view->modelStatus(), QStringLiteral("Model is ready"), runTimeout);
    QVERIFY(resized(900));
    QVERIFY(fits());
}

// The counterpart of downloadButtonKeepsTheFocus(): the user moves on during the run, so its end
// must not pull the focus back to the button. The script prints nothing and fails, which covers
// the other outcome as well.
void TestOnboardingView::focusMovedDuringADownloadStaysThere()
{
    const auto view = makeView();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    view->setToolPath(m_tool->write(FakeTool::waitForGate() + QStringLiteral("\nexit 1")));
    auto *button = child<QPushButton>(view.get(), "downloadButton");
    auto *microphone = child<QPushButton>(view.get(), "microphoneButton");
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(view->isDownloading());

    microphone->setFocus(Qt::TabFocusReason);
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), runTimeout);
    QCOMPARE(QApplication::focusWidget(), microphone);
}

// Checks the wording, colours and order of the Linux card. It does not wait for the readiness
// answers, since the texts compared here do not depend on them.
void TestOnboardingView::linuxCardTexts()
{
    const auto view = makeView(std::nullopt, kit::Platform::Linux);

    QWidget *card = child<QWidget>(view.get(), "permissionsCard");
    QVERIFY(card);
    auto *heading = card->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"));
    QCOMPARE(heading->text(), QStringLiteral("2. Enable Linux permissions"));
    QCOMPARE(heading->symbol()->symbolName(), QStringLiteral("lock.shield"));
    QCOMPARE(
        cardSubtitle(view.get(), "permissionsCard"),
        QStringLiteral("Murmex needs access to the input devices for the global hotkey and for typing into other apps, "
                       "and a microphone."));
    // The macOS privacy buttons open nothing that grants these rights here.
    for (const char *button : {"inputMonitoringButton", "accessibilityButton", "microphoneButton"})
        QVERIFY2(!view->findChild<QPushButton *>(QLatin1String(button)), button);

    // Three rows, one under the other, then "Check again".
    int lastY = -1;
    // Starting from -1 lets the first row lie at the very top. Each row then has to begin below
    // the last pixel of the one before, so rows that overlap fail as well as rows in the wrong
    // order.
    for (const auto &[row, need] :
         {std::pair{"hotkeyRow", "Global hotkey"}, std::pair{"typingRow", "Typing into other apps"},
          std::pair{"microphoneRow", "Microphone"}}) {
        QWidget *widget = card->findChild<QWidget *>(QLatin1String(row));
        QVERIFY2(widget, row);
        auto *needLabel = widget->findChild<QLabel *>(QStringLiteral("readinessNeed"));
        QCOMPARE(needLabel->text(), QLatin1String(need));
        QCOMPARE(needLabel->palette().color(QPalette::WindowText), kit::color(kit::SemanticColor::PrimaryText));
        QCOMPARE(widget->findChild<QLabel *>(QStringLiteral("readinessState"))->palette().color(QPalette::WindowText),
                 kit::color(kit::SemanticColor::SecondaryText));
        QVERIFY(widget->y() > lastY);
        lastY = widget->geometry().bottom();
    }
    auto *checkAgain = card->findChild<QPushButton *>(QStringLiteral("checkAgainButton"));
    QVERIFY(checkAgain);
    QCOMPARE(checkAgain->text(), QStringLiteral("&Check again"));
    QVERIFY(checkAgain->y() > lastY);
    // Enabled without waiting for the first check to finish: a check can be asked for while
    // another is still running.
    QVERIFY(checkAgain->isEnabled());
}

void TestOnboardingView::linuxCardTranslatesItsTexts()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const auto view = makeView(std::nullopt, kit::Platform::Linux);
    QCoreApplication::removeTranslator(&translator);

    QWidget *card = child<QWidget>(view.get(), "permissionsCard");
    // Marked here, unlike the model card's title in translatesOnlyItsOwnTexts().
    QCOMPARE(card->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"))->text(),
             QStringLiteral("[tr] 2. Enable Linux permissions"));
    QVERIFY(cardSubtitle(view.get(), "permissionsCard").startsWith(QStringLiteral("[tr] Murmex needs")));
    QVERIFY(child<QPushButton>(view.get(), "checkAgainButton")->text().startsWith(QStringLiteral("[tr] ")));
    QCOMPARE(child<QWidget>(view.get(), "hotkeyRow")->findChild<QLabel *>(QStringLiteral("readinessNeed"))->text(),
             QStringLiteral("[tr] Global hotkey"));
}

// The first two columns choose the files the fixture makes, the third and the last what the sound
// system answers, and the RowLook columns what each row has to show for it. An unmet row has a
// command only where one helps: with no keyboard or no microphone there is nothing to type.
void TestOnboardingView::readinessRows_data()
{
    QTest::addColumn<QByteArray>("keyboard"); // readable, unreadable, mouse, none
    QTest::addColumn<QByteArray>("uinput");   // writable, unwritable, missing
    QTest::addColumn<std::optional<QString>>("microphone");
    QTest::addColumn<RowLook>("hotkey");
    QTest::addColumn<RowLook>("typing");
    QTest::addColumn<RowLook>("microphoneRow");
    QTest::addColumn<bool>("soundServer");

    const RowLook hotkeyReady{keyboardsReadable, true, {}, {}};
    const RowLook typingReady{uinputWritable, true, {}, {}};
    QTest::newRow("all ready") << QByteArray("readable") << QByteArray("writable")
                               << std::optional<QString>(QStringLiteral("Built-in Audio Analog Stereo")) << hotkeyReady
                               << typingReady
                               << RowLook{QStringLiteral("Found: Built-in Audio Analog Stereo"), true, {}, {}} << true;
    QTest::newRow("not in the group, no module, no microphone")
        << QByteArray("unreadable") << QByteArray("missing") << std::optional<QString>()
        << RowLook{keyboardsUnreadable, false, groupFix, logOutAgain} << RowLook{uinputMissing, false, modprobeFix, {}}
        << RowLook{noMicrophone, false, {}, {}} << true;
    // A device name is foreign text. "%1" would be replaced if the name went through another
    // arg(), and "<b>" would vanish in a label that reads markup, so both have to arrive as
    // written.
    QTest::newRow("no keyboard, uinput not writable")
        << QByteArray("none") << QByteArray("unwritable") << std::optional<QString>(QStringLiteral("USB mic %1 <b>"))
        << RowLook{noKeyboard, false, {}, {}} << RowLook{uinputUnwritable, false, udevFix, {}}
        << RowLook{QStringLiteral("Found: USB mic %1 <b>"), true, {}, {}} << true;
    // The mouse can be read, so this separates "no keyboard" from "cannot be read": the keys a
    // device reports decide, not merely that a readable device is there.
    QTest::newRow("only a mouse") << QByteArray("mouse") << QByteArray("writable") << std::optional<QString>()
                                  << RowLook{noKeyboard, false, {}, {}} << typingReady
                                  << RowLook{noMicrophone, false, {}, {}} << true;
    // There is no microphone in this row either. Only the answer about the sound server differs
    // from the row above, and it changes the text into one that gives the reason.
    QTest::newRow("no sound server at all")
        << QByteArray("readable") << QByteArray("writable") << std::optional<QString>() << hotkeyReady << typingReady
        << RowLook{QStringLiteral("No sound server is running, so no microphone can be found."), false, {}, {}} << false;
}

void TestOnboardingView::readinessRows()
{
    QFETCH(QByteArray, keyboard);
    QFETCH(QByteArray, uinput);
    QFETCH(std::optional<QString>, microphone);
    QFETCH(RowLook, hotkey);
    QFETCH(RowLook, typing);
    QFETCH(RowLook, microphoneRow);
    QFETCH(bool, soundServer);
    // Only the rows that depend on a refused open are skipped. The others do not need a file mode
    // to be enforced and run as root too.
    if ((keyboard == "unreadable" || uinput == "unwritable") && !m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root opens every file");

    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    if (keyboard == "readable" || keyboard == "unreadable")
        QVERIFY(fixture.addDevice(QStringLiteral("event5"), ReadinessFixture::keyboardKeys,
                                  keyboard == "readable" ? ReadinessFixture::readable : ReadinessFixture::writeOnly));
    if (keyboard == "mouse")
        QVERIFY(fixture.addDevice(QStringLiteral("event2"), ReadinessFixture::mouseKeys, ReadinessFixture::readable));
    if (uinput != "missing")
        QVERIFY(fixture.setUinput(uinput == "writable" ? ReadinessFixture::readable : ReadinessFixture::readOnly));
    ReadinessSources sources = fixture.sources();
    // Captured by value, since the view keeps these functions and may call them away from the
    // test's thread.
    sources.defaultMicrophone = [microphone] { return microphone; };
    sources.soundServer = [soundServer] { return soundServer; };

    const auto view = makeLinuxView(sources);
    const struct {
        const char *row;
        RowLook look;
    } rows[] = {{"hotkeyRow", hotkey}, {"typingRow", typing}, {"microphoneRow", microphoneRow}};
    for (const auto &row : rows) {
        // Each row is waited for separately, as the answers arrive one by one. The symbol, command
        // and note are read after the state has matched, so they belong to the answer and not to
        // "Checking…".
        QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), row.row).state, row.look.state, runTimeout);
        const RowLook look = rowLook(view.get(), row.row);
        QCOMPARE(look.met, row.look.met);
        QCOMPARE(look.fix, row.look.fix);
        QCOMPARE(look.note, row.look.note);

        QWidget *widget = child<QWidget>(view.get(), row.row);
        auto *symbol = widget->findChild<kit::SymbolIcon *>(QStringLiteral("readinessSymbol"));
        QVERIFY(symbol->isVisible());
        QCOMPARE(symbol->symbolName(),
                 look.met ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"));
        // The colour is checked along with the symbol's name, so that a row cannot show a warning
        // sign in green.
        QCOMPARE(symbol->palette().color(QPalette::WindowText),
                 kit::color(look.met ? kit::SemanticColor::Green : kit::SemanticColor::Orange));
        if (look.fix.isEmpty())
            continue;
        // The fix is text to copy into a terminal: selectable, monospace, reachable by keyboard.
        auto *fix = widget->findChild<QLabel *>(QStringLiteral("readinessFix"));
        QCOMPARE(fix->textFormat(), Qt::PlainText);
        QVERIFY(fix->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QVERIFY(fix->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(fix->focusPolicy() & Qt::TabFocus);
        QVERIFY(QFontInfo(fix->font()).fixedPitch());
        // Selects the whole text and reads it back as a copy would take it, so the command reaches
        // the terminal complete and without extra characters.
        fix->setSelection(0, int(fix->text().size()));
        QCOMPARE(fix->selectedText(), look.fix);
    }
}

void TestOnboardingView::rowsReadCheckingUntilAnswered()
{
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.setUinput(ReadinessFixture::readable));
    ReadinessSources sources = fixture.sources();
    // Starts with no permits, so the microphone check blocks until the test releases one. Each
    // check uses up one permit. It is shared with the lambda by value so that it lives for as long
    // as the source does.
    auto gate = std::make_shared<QSemaphore>();
    // Written on the checker's thread, read here.
    auto askedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    // Also notes the thread it is called on, which the test compares with its own: a slow sound
    // system must not freeze the window.
    sources.defaultMicrophone = [gate, askedOn] {
        *askedOn = QThread::currentThread();
        gate->acquire();
        return std::optional<QString>(QStringLiteral("Headset"));
    };

    // Built by hand and not through makeLinuxView(), which shows the view at once; the rows have
    // to be read before that.
    auto view = std::make_unique<OnboardingView>(*m_store, std::nullopt, nullptr, kit::Platform::Linux);
    view->setPaneOpener(&m_opener);
    view->setReadinessSources(sources);
    // Nothing is checked before the window shows.
    for (const char *row : {"hotkeyRow", "typingRow", "microphoneRow"}) {
        QCOMPARE(rowLook(view.get(), row).state, checking);
        // isVisibleTo() asks whether the symbol would show if the view did. isVisible() is false
        // for anything in a window not yet shown and would pass here in any case.
        QVERIFY(!child<QWidget>(view.get(), row)
                     ->findChild<kit::SymbolIcon *>(QStringLiteral("readinessSymbol"))
                     ->isVisibleTo(view.get()));
    }
    view->show();

    // Each row answers as soon as its own check has: the microphone keeps "Checking…" while it is asked.
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "typingRow").state, uinputWritable, runTimeout);
    // Not waited for: the hotkey's answer has to be in by the time the typing row has its own. The
    // fixture was given no device, so it is "no keyboard".
    QCOMPARE(rowLook(view.get(), "hotkeyRow").state, noKeyboard);
    QCOMPARE(rowLook(view.get(), "microphoneRow").state, checking);
    // The microphone may be asked a little after the other rows have answered, so this waits for
    // the call before comparing threads.
    QTRY_VERIFY_WITH_TIMEOUT(*askedOn != nullptr, runTimeout);
    QVERIFY(*askedOn != QThread::currentThread());
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, QStringLiteral("Found: Headset"), runTimeout);
    QVERIFY(rowLook(view.get(), "microphoneRow").met);

    // "Check again" puts every row back to "Checking…" at once, before any answer.
    QTest::mouseClick(child<QPushButton>(view.get(), "checkAgainButton"), Qt::LeftButton);
    for (const char *row : {"hotkeyRow", "typingRow", "microphoneRow"})
        QCOMPARE(rowLook(view.get(), row).state, checking);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "typingRow").state, uinputWritable, runTimeout);
    QCOMPARE(rowLook(view.get(), "microphoneRow").state, checking);
    // The second check needs a permit of its own, as the first release was used up by the first
    // check.
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, QStringLiteral("Found: Headset"), runTimeout);
}

// Goes from everything missing to everything ready under the same view, by changing the fixture's
// files and the microphone's answer. The view is not told of the changes; it finds them when the
// button is pressed.
void TestOnboardingView::checkAgainSeesChanges()
{
    if (!m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root opens every file");
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.addDevice(QStringLiteral("event4"), ReadinessFixture::keyboardKeys, ReadinessFixture::writeOnly));
    ReadinessSources sources = fixture.sources();
    // Shared between the test and the source, so a later assignment changes what the next check
    // finds without setting new sources.
    auto microphone = std::make_shared<std::optional<QString>>();
    sources.defaultMicrophone = [microphone] { return *microphone; };
    const auto view = makeLinuxView(sources);
    // Waits for the microphone's row and then reads the other two without waiting, relying on it
    // being the last to answer.
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, noMicrophone, runTimeout);
    QCOMPARE(rowLook(view.get(), "hotkeyRow").fix, groupFix);
    QCOMPARE(rowLook(view.get(), "typingRow").state, uinputMissing);

    // The user follows the fixes and plugs in a microphone.
    QVERIFY(fixture.setFileMode(QStringLiteral("event4"), ReadinessFixture::readable));
    QVERIFY(fixture.setUinput(ReadinessFixture::readable));
    *microphone = QStringLiteral("USB Microphone");
    // Pressed twice in a row: only the newest check answers, and every row ends with its answer.
    QTest::mouseClick(child<QPushButton>(view.get(), "checkAgainButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view.get(), "checkAgainButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, QStringLiteral("Found: USB Microphone"),
                              runTimeout);
    QCOMPARE(rowLook(view.get(), "hotkeyRow").state, keyboardsReadable);
    // The command and its note have to disappear along with the problem; rowLook() gives an empty
    // string for a hidden label.
    QCOMPARE(rowLook(view.get(), "hotkeyRow").fix, QString());
    QCOMPARE(rowLook(view.get(), "hotkeyRow").note, QString());
    QCOMPARE(rowLook(view.get(), "typingRow").state, uinputWritable);
    QCOMPARE(rowLook(view.get(), "typingRow").fix, QString());
}

// After each check, the rows whose answer changed are spoken, all at once; the first answers and an unchanged
// check say nothing.
void TestOnboardingView::checkAnnouncesWhatChanged()
{
    if (!m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root opens every file");
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.addDevice(QStringLiteral("event4"), ReadinessFixture::keyboardKeys, ReadinessFixture::writeOnly));
    QVERIFY(fixture.setUinput(ReadinessFixture::readable));
    ReadinessSources sources = fixture.sources();
    auto microphone = std::make_shared<std::optional<QString>>();
    sources.defaultMicrophone = [microphone] { return *microphone; };
    const auto view = makeLinuxView(sources);
    auto *news = child<kit::Announcer>(view.get(), "readinessNews");
    // Connected before the first answers are waited for, and its count is compared with zero after
    // the second check, so an announcement made for either of them would be seen.
    QSignalSpy heard(news, &kit::Announcer::announced);
    auto *checkAgain = child<QPushButton>(view.get(), "checkAgainButton");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(news);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    // Hidden, so that no screen reader hears of it when the window opens.
    QVERIFY(news->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, noMicrophone, runTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "hotkeyRow").state, keyboardsUnreadable, runTimeout);

    // The last row to answer ends the check: the microphone's is held back until the rest is in.
    auto gate = std::make_shared<QSemaphore>();
    *microphone = QStringLiteral("USB Microphone");
    // The outer lambda is called on the spot, so its captures by reference last long enough. The
    // inner one is kept by the view and therefore holds the gate and the microphone by value, as
    // shared pointers.
    view->setReadinessSources([&] {
        ReadinessSources gated = sources;
        gated.defaultMicrophone = [gate, microphone] {
            gate->acquire();
            return *microphone;
        };
        return gated;
    }());
    *microphone = std::nullopt;
    // The microphone has been put back to none, so this check finds what the first one found. The
    // rows pass through "Checking…" on the way, and that alone must not count as a change.
    QTest::mouseClick(checkAgain, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "hotkeyRow").state, keyboardsUnreadable, runTimeout);
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, noMicrophone, runTimeout);
    QCOMPARE(heard.count(), 0);
    QVERIFY(news->isHidden());

    QVERIFY(fixture.setFileMode(QStringLiteral("event4"), ReadinessFixture::readable));
    *microphone = QStringLiteral("USB Microphone");
    QTest::mouseClick(checkAgain, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "hotkeyRow").state, keyboardsReadable, runTimeout);
    // The hotkey row already shows its new answer, but the check is not over while the microphone
    // is held at the gate, so nothing may have been announced yet.
    QCOMPARE(heard.count(), 0);
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, runTimeout);
    // One line for each changed row, as need, colon and state, in the order of the rows. The
    // typing row is left out because it reads the same as before.
    const QString both = QStringLiteral(
        "Global hotkey: Keyboard devices can be read.\nMicrophone: Found: USB Microphone");
    // Taking the entry out brings the count back to zero, so the next wait for one is a wait for a
    // new announcement.
    QCOMPARE(heard.takeFirst().first().toString(), both);
    QCOMPARE(accessible->text(QAccessible::Name), both);
    QVERIFY(news->isVisible());
    // Visible, so that assistive technology can find it, yet without any size, so the card does
    // not move when there is news.
    QCOMPARE(news->size(), QSize(0, 0));
    QCOMPARE(rowLook(view.get(), "typingRow").state, uinputWritable);

    QVERIFY(fixture.setUinput(ReadinessFixture::readOnly));
    QTest::mouseClick(checkAgain, Qt::LeftButton);
    // Released right after the click: the semaphore keeps the permit, so it does not matter
    // whether the check reaches the gate before or after this.
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, runTimeout);
    // Compared with the answers of the last check, not with the first ones: the hotkey and the
    // microphone were announced already and are not repeated.
    QCOMPARE(heard.takeFirst().first().toString(),
             QStringLiteral("Typing into other apps: /dev/uinput cannot be written."));
}

// Tab reaches the fix alone, so it says the need it fixes and how that stands, then the command: in its name,
// which screen readers read on Tab, and as its description.
void TestOnboardingView::fixCommandSaysItsNeed()
{
    if (!m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root opens every file");
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.addDevice(QStringLiteral("event4"), ReadinessFixture::keyboardKeys, ReadinessFixture::writeOnly));
    ReadinessSources sources = fixture.sources();
    sources.defaultMicrophone = [] { return std::optional<QString>(); };
    const auto view = makeLinuxView(sources);
    // Both rows are waited for, because the accessible name is built from the row's state and
    // would be compared too early while a row still reads "Checking…".
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "typingRow").state, uinputMissing, runTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "hotkeyRow").state, keyboardsUnreadable, runTimeout);
    const struct {
        const char *row;
        QString name;
        QString command;
    } rows[] = {{"hotkeyRow",
                 QStringLiteral("Global hotkey: ") + keyboardsUnreadable + QStringLiteral(" Command: ") + groupFix,
                 groupFix},
                {"typingRow",
                 QStringLiteral("Typing into other apps: ") + uinputMissing + QStringLiteral(" Command: ") + modprobeFix,
                 modprobeFix}};
    for (const auto &row : rows) {
        auto *fix = child<QWidget>(view.get(), row.row)->findChild<QLabel *>(QStringLiteral("readinessFix"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(fix);
        // The name joins need, state and command, for example "Typing into other apps: /dev/uinput
        // is missing. Command: sudo modprobe uinput". The description and the visible text hold
        // the command alone.
        QCOMPARE(accessible->text(QAccessible::Name), row.name);
        QCOMPARE(accessible->text(QAccessible::Description), row.command);
        QCOMPARE(fix->text(), row.command);
    }
}

// Both palettes are tried, because a ring colour that stands out on a light background can be lost
// on a dark one.
void TestOnboardingView::fixCommandShowsAFocusRing_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// As clear as any control's: where the ring lies, it stands out at 3:1 from what it covers, all round the command.
void TestOnboardingView::fixCommandShowsAFocusRing()
{
    QFETCH(bool, dark);
    // Kept for the guard below. The palette belongs to the whole application, so a test that left
    // its own behind would change the colours for the tests after it.
    const QPalette before = QApplication::palette();
    QPalette palette = pinned::lightPalette();
    if (dark) {
        for (auto [role, colour] : {std::pair{QPalette::Window, QColor(40, 40, 42)},
                                    {QPalette::WindowText, QColor(230, 230, 232)},
                                    {QPalette::Base, QColor(30, 30, 32)},
                                    {QPalette::Text, QColor(230, 230, 232)},
                                    {QPalette::Highlight, QColor(10, 110, 230)}})
            palette.setColor(role, colour);
    } else {
        for (auto [role, colour] : {std::pair{QPalette::Window, QColor(239, 239, 239)},
                                    {QPalette::WindowText, QColor(Qt::black)},
                                    {QPalette::Base, QColor(Qt::white)},
                                    {QPalette::Text, QColor(Qt::black)},
                                    {QPalette::Highlight, QColor(48, 140, 198)}})
            palette.setColor(role, colour);
    }
    pinned::setPalette(palette);
    // Runs on an early return from a failed check as well. The view is declared after the guard
    // and so is destroyed before the old palette comes back.
    auto restore = qScopeGuard([&before] { pinned::setPalette(before); });

    const auto view = makeView(std::nullopt, kit::Platform::Linux);
    // The command is visible only once the typing row has its answer, and there is no box to
    // photograph before that.
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "typingRow").state, uinputMissing, runTimeout);
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    auto *fix = child<QWidget>(view.get(), "typingRow")->findChild<QLabel *>(QStringLiteral("readinessFix"));
    // Before the keyboard has moved the focus, a click that selects text shows none, as on any control.
    QTest::mouseClick(fix, Qt::LeftButton);
    QVERIFY(fix->hasFocus());
    // geometry() is relative to the label's parent while grab() wants the view's coordinates, so
    // the parent's offset is added.
    const QRect box = fix->geometry().translated(fix->parentWidget()->mapTo(view.get(), QPoint()));
    const QImage clicked = view->grab(box).toImage().convertToFormat(QImage::Format_RGB32);
    // Compares the middle of the top edge with a pixel three rows further in. A ring two pixels
    // deep would colour the first and not the second, so equal colours mean that no ring is drawn.
    QCOMPARE(clicked.pixelColor(box.width() / 2, 0), clicked.pixelColor(box.width() / 2, 3));
    fix->clearFocus();
    auto *checkAgain = child<QPushButton>(view.get(), "checkAgainButton");
    const QRect around = fix->geometry().translated(fix->parentWidget()->mapTo(view.get(), QPoint()));
    // The keyboard moves the focus: rings show from now on.
    checkAgain->setFocus(Qt::TabFocusReason);
    // A real key press and not just setFocus(), so that the view sees the keyboard in use.
    QTest::keyClick(checkAgain, Qt::Key_Tab);
    QVERIFY(!fix->hasFocus());
    // Taken with the keyboard already in use but the focus elsewhere, so the two pictures differ
    // by the focus of the command and nothing else.
    const QImage plain = view->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
    fix->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QVERIFY(fix->hasFocus());
    const QImage ringed = view->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
    // Compares the same pixel with and without the ring. A ring whose colour is too close to what
    // lies beneath it fails, even if it is drawn in the right place.
    auto strong = [&](int x, int y) { return kit::contrast(ringed.pixelColor(x, y), plain.pixelColor(x, y)) >= 3.0; };
    // Every edge of the command's box, two pixels deep, but the corners of antialiasing.
    for (int x = 2; x < plain.width() - 2; ++x) {
        // The two outermost rows at the top and at the bottom. For a box 300 pixels wide x runs
        // from 2 to 297, and the message gives the first column where the ring is too faint or
        // broken.
        QVERIFY2(strong(x, 0) && strong(x, 1) && strong(x, plain.height() - 1) && strong(x, plain.height() - 2),
                 qPrintable(QString::number(x)));
    }
    for (int y = 2; y < plain.height() - 2; ++y)
        QVERIFY2(strong(0, y) && strong(1, y) && strong(plain.width() - 1, y) && strong(plain.width() - 2, y),
                 qPrintable(QString::number(y)));
}

// The same view is built with and without a program that can open the sound settings, as told by
// the opener's canOpenPrivacyPane().
void TestOnboardingView::soundSettingsButton_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("sound settings installed") << true;
    QTest::newRow("none installed") << false;
}

void TestOnboardingView::soundSettingsButton()
{
    QFETCH(bool, installed);
    // Filled before the view is built, so that the answer is in place whenever the view asks
    // whether the pane can be opened.
    if (installed)
        m_opener.openable << QStringLiteral("Privacy_Microphone");

    const auto view = makeView(std::nullopt, kit::Platform::Linux);
    QTRY_COMPARE_WITH_TIMEOUT(rowLook(view.get(), "microphoneRow").state, noMicrophone, runTimeout);
    auto *button = child<QPushButton>(view.get(), "soundSettingsButton");
    QVERIFY(button);
    // The button exists in both cases, as checked just above, and is hidden where nothing could be
    // opened, so the user never meets a button without effect.
    QCOMPARE(button->isVisible(), installed);
    if (!installed)
        return;
    QCOMPARE(button->text(), QStringLiteral("&Open Sound Settings"));
    QVERIFY(child<QWidget>(view.get(), "microphoneRow")->isAncestorOf(button));
    QTest::mouseClick(button, Qt::LeftButton);
    // The request uses the same anchor as the Mac's microphone button. What that anchor opens on
    // each platform is left to the opener.
    QCOMPARE(m_opener.anchors, QStringList{QStringLiteral("Privacy_Microphone")});
}

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
