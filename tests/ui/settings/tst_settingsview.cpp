/*
 * Drives the settings view in a real window over a config file on disk, and checks what the user
 * sees, what reaches the file and what a screen reader finds. A typical test copies the fixture
 * into a Scratch, builds a Window over the copy, sends mouse and key events to controls found by
 * object name, then compares the widgets, the store's draft and the saved text. Declaration order
 * carries meaning: font, palette and file come before the Window, so they outlive it. The font and
 * palette belong to the whole process, so tests that change them restore them on every way out.
 * The layout tests share one walk over the widgets that lists whatever is cut off.
 */
#include "PinnedLook.h"
#include "config/ConfigStore.h"
#include "config/file/ConfigFile.h"
#include "readiness/ReadinessChecker.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Card.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Divider.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/kit/WrappedLabel.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/OnboardingView.h"
#include "ui/setup/PaneOpener.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kit::SemanticColor;

namespace {

// The macro has to expand to a string literal, because it is joined to the rest of the path at
// compile time. The tests read or copy this file and make their changes in the copy.
const QString fixturePath = QStringLiteral(MURMEX_FIXTURES_DIR "/settings/config.toml");

// A file that cannot be opened gives a null string, which compares equal to an empty one. The file
// is opened without text mode, so line ends reach the comparisons as they were written.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Truncating first means a shorter text leaves no tail of the old one. A failed open and a short
// write both give false, and the file is closed on return, so a reload right after this call reads
// the new bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The line of key inside [section], or an empty text.
QString lineUnder(const QString &text, const QString &section, const QString &key)
{
    // Stays false until the wanted header is met, so keys above the first section are never found.
    bool inside = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Indentation is ignored for matching, but the line is returned as it stands, so a
        // comparison with it still notices changed spacing.
        const QString trimmed = line.trimmed();
        // A line that starts with a bracket switches the section on or off, so the search leaves
        // [feedback] when [tray] begins. That matters because both have a key called enabled. The
        // key must be followed by a space and an equals sign: vad_threshold is not taken for vad,
        // and a line written as key=value is not found.
        if (trimmed.startsWith(QLatin1Char('[')))
            inside = trimmed == QLatin1Char('[') + section + QLatin1Char(']');
        else if (inside && trimmed.startsWith(key + QStringLiteral(" =")))
            return line;
    }
    return {};
}

// The lines of after that differ from those of before, which must have as many lines.
QStringList changedLines(const QString &before, const QString &after)
{
    // Lines are compared by position, not aligned as a diff would do. An inserted line would shift
    // all that follow, which is why a different count is reported by itself.
    const QStringList a = before.split(QLatin1Char('\n')), b = after.split(QLatin1Char('\n'));
    // The message takes the place of the changed lines, so a comparison with the expected line
    // fails with a readable reason, and the loop below never indexes past the end of the shorter
    // text.
    if (a.size() != b.size())
        return {QStringLiteral("line count %1 became %2").arg(a.size()).arg(b.size())};
    QStringList changed;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i))
            changed << b.at(i);
    }
    // Only the new wording of a changed line is returned, and an empty list means the texts are
    // the same line for line.
    return changed;
}

// One window as the program builds it: a store over a file, the view in a top-level window.
struct Window {
    // The store is given the path before the view exists, and the view is complete, with its
    // readiness sources replaced, before the window is shown. Showing it earlier would let the
    // first drawing ask the real machine. By default all cards are built at once, so tests can
    // look up any control right away.
    explicit Window(const QString &path, std::optional<QString> setupError = std::nullopt,
                    kit::Platform platform = kit::hostPlatform(), SettingsView::Build build = SettingsView::Build::AtOnce)
        : store(path)
    {
        auto *layout = new QVBoxLayout(&window);
        // Without margins the view fills the window exactly, so tests can resize the window and
        // expect the same size from the view, and the window's minimum is the view's.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(store, std::move(setupError), &window, platform, build);
        layout->addWidget(view);
        // The setup panel checks this machine once it is first drawn; what a sound server, the devices or other
        // tests that come and go meanwhile make it answer must not differ between two windows of one test.
        if (auto *setup = view->findChild<OnboardingView *>()) {
            // The three paths lie in a fresh temporary directory in which nothing is created, so
            // they name nothing that exists, and the microphone source answers that there is no
            // default one. The answers are thereby the same for two windows side by side.
            ReadinessSources sources;
            sources.inputDevices = machine.filePath(QStringLiteral("input"));
            sources.inputClass = machine.filePath(QStringLiteral("class"));
            sources.uinput = machine.filePath(QStringLiteral("uinput"));
            sources.defaultMicrophone = [] { return std::optional<QString>(); };
            setup->setReadinessSources(sources);
        }
        // The size that the layout tests call the default. Tests that need another one resize the
        // window after it has been exposed.
        window.resize(1040, 760);
        window.show();
        // Kept as a flag for the test to verify. A QVERIFY in here would only leave the
        // constructor, and the test would go on with a window that never appeared.
        ok = QTest::qWaitForWindowExposed(&window);
    }

    // Searches the whole tree below the view, and gives null both for an unknown name and for a
    // widget of another type. A test that looks up a control of a card not built yet gets null as
    // well.
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    kit::SymbolLabel *status() const { return find<kit::SymbolLabel>(QStringLiteral("statusLabel")); }
    kit::WrappedLabel *error() const { return find<kit::WrappedLabel>(QStringLiteral("errorLabel")); }
    // The status's symbol and colour, one for success and one for failure, the text's and the symbol's alike.
    bool statusLooks(const char *symbol, SemanticColor color) const
    {
        // Text and symbol are both compared with this one colour, so a status whose icon changed
        // while its text kept the old colour does not pass.
        const QColor expected = kit::color(color);
        return status()->symbol()->symbolName() == QLatin1String(symbol)
            && status()->label()->palette().color(QPalette::WindowText) == expected
            && status()->symbol()->palette().color(QPalette::WindowText) == expected;
    }
    bool showsSuccess() const { return statusLooks("checkmark.seal.fill", SemanticColor::Green); }
    bool showsFailure() const { return statusLooks("exclamationmark.triangle.fill", SemanticColor::Red); }
    // Sends a press and release to the middle of the button and returns once the handlers have
    // run, so the status can be read on the next line. If the button is missing, the failure is
    // recorded but only this helper is left, not the calling test.
    void click(const QString &button) const
    {
        auto *target = find<QPushButton>(button);
        QVERIFY2(target, qPrintable(button));
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // Members are destroyed from the last to the first: the window takes the view, its child, with
    // it while the store is still alive, and the temporary directory goes last. Moving window
    // above store would leave the view with a store that is already gone.
    QTemporaryDir machine;
    ConfigStore store;
    QWidget window;
    SettingsView *view = nullptr;
    bool ok = false;
};

// A copy of the fixture in a fresh directory, so tests may change and break it.
struct Scratch {
    // Declare it before the Window in a test, so that the directory is still there while the
    // window and its store are being destroyed.
    Scratch()
    {
        path = dir.filePath(QStringLiteral("config.toml"));
        QFile::copy(fixturePath, path);
        // A copy takes over the permissions of its source. Setting them makes the copy writable
        // even where the fixture is checked out read-only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The text as it was before any test touched it, read back from the copy. It is the
        // baseline for changedLines and is written back by tests that remove the file.
        original = readFile(path);
    }
    QTemporaryDir dir;
    QString path;
    QString original;
};

// The object name by which a control is found, and the words it must show and tell to a screen
// reader.
struct ControlLabel {
    const char *name;
    const char *label;
};

// The order is that of the window from top to bottom, and a test checks it by position. The number
// of entries counts too: one test expects as many changed lines in the file as there are entries
// here, so a control that writes two lines or none would break that count.
constexpr ControlLabel controls[]{
    {"modePicker", "Mode"},
    {"triggerField", "Trigger hotkey"},
    {"cancelField", "Cancel hotkey"},
    {"modelPicker", "Model"},
    {"devicePicker", "Device"},
    {"languageField", "Language"},
    {"autoPasteToggle", "Auto paste"},
    {"copyToClipboardToggle", "Also copy to clipboard"},
    {"methodPicker", "Method"},
    {"vadToggle", "Voice activity detection"},
    {"vadThresholdSlider", "VAD threshold"},
    {"muteOtherAppsToggle", "Mute other apps while recording"},
    {"feedbackToggle", "Feedback sounds"},
    {"feedbackVolumeSlider", "Feedback volume"},
    {"trayToggle", kit::hostPlatform() == kit::Platform::MacOS ? "Show menu-bar item" : "Show tray icon"},
    {"logLevelPicker", "Log level"},
};

// Every element of the accessibility tree under root, root included.
QList<QAccessibleInterface *> accessibleTree(QAccessibleInterface *root)
{
    // Depth first, each element before its children. The interfaces belong to Qt's accessibility
    // cache, so callers must not delete them, and they are valid only while their widgets live.
    QList<QAccessibleInterface *> all{root};
    for (int i = 0; i < root->childCount(); ++i) {
        // An interface may give null for a child it cannot offer, and such places are skipped.
        if (QAccessibleInterface *child = root->child(i))
            all += accessibleTree(child);
    }
    return all;
}

// Each Tab stop once round, from the first focus on: its class, name and accessible name.
QStringList tabStops(QWidget *window)
{
    // Focus is given only to an active window, and activation is up to the window system, so it is
    // waited for. On failure the list holds one telling entry in place of the stops.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return {QStringLiteral("window not active")};
    QStringList stops;
    // The walk ends when a widget comes up a second time, which is how a closed Tab chain shows
    // that it has come round.
    QSet<QWidget *> seen;
    // The bound is there for a chain that never closes.
    for (int i = 0; i < 200; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused || seen.contains(focused))
            break;
        seen.insert(focused);
        // Described by text and not by pointer, so that the stops of two separate windows can be
        // compared as lists.
        stops << QStringLiteral("%1 %2 %3")
                     .arg(QLatin1String(focused->metaObject()->className()), focused->objectName(),
                          QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name));
        // Sent to the widget that has the focus, as a real key press would be. The focus has moved
        // by the time the call returns.
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return stops;
}

// What a screen reader finds under root: each element's depth, role, name and description, in tree order.
QStringList accessibleOutline(QAccessibleInterface *root, int depth = 0)
{
    // The depth at the front of each line makes the flat list describe the shape of the tree: two
    // windows give equal lists only if the same elements are nested in the same way. Name and
    // description go into one arg call, so a percent sign in the name cannot be taken for a
    // placeholder of the description.
    QStringList lines{QStringLiteral("%1 %2 %3 | %4")
                          .arg(depth)
                          .arg(int(root->role()))
                          .arg(root->text(QAccessible::Name), root->text(QAccessible::Description))};
    for (int i = 0; i < root->childCount(); ++i) {
        // Children that come back as null leave no line, as in accessibleTree.
        if (QAccessibleInterface *child = root->child(i))
            lines += accessibleOutline(child, depth + 1);
    }
    return lines;
}

// No row of the setup panel reads "Checking…" any more.
bool checksAnswered(const QWidget *view)
{
    // With no such label at all the answer is true, so this is of use only for a view whose setup
    // panel is built. Matching the start of the text leaves the ellipsis out of it.
    const auto states = view->findChildren<QLabel *>(QStringLiteral("readinessState"));
    return std::none_of(states.cbegin(), states.cend(),
                        [](const QLabel *state) { return state->text().startsWith(u"Checking"); });
}

QPalette darkPalette()
{
    // Starts from the light palette, so roles not listed below keep their light colours. Setting a
    // role without naming a group changes it for active, inactive and disabled widgets alike.
    QPalette p = pinned::lightPalette();
    const QColor window(40, 40, 42), base(30, 30, 32), text(230, 230, 232), button(58, 58, 60);
    // The first entry spells out std::pair to give the list its element type, and the bare braces
    // after it rely on that.
    for (auto [role, colour] : {std::pair{QPalette::Window, window},
                                {QPalette::WindowText, text},
                                {QPalette::Base, base},
                                {QPalette::Text, text},
                                {QPalette::Button, button},
                                {QPalette::ButtonText, text},
                                {QPalette::Highlight, QColor(10, 110, 230)},
                                {QPalette::HighlightedText, QColor(Qt::white)}})
        p.setColor(role, colour);
    return p;
}

// The application font at points for as long as it lives.
struct ApplicationFont {
    // The old font is taken in the initializer, before the new one is set. Declare it ahead of the
    // Window: the widgets are then built with the larger font, and are gone again before the
    // destructor puts the old one back.
    explicit ApplicationFont(qreal points)
        : before(QApplication::font())
    {
        QFont font = before;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    // Runs as well when a failed check returns early from the test, so the next test starts with
    // the usual text size.
    ~ApplicationFont() { QApplication::setFont(before); }
    QFont before;
};

// What view shows cut off, broken inside a word, or only by scrolling sideways, one line each; empty when
// every text and button is whole.
QStringList cutOff(SettingsView *view)
{
    // Collects every finding and does not stop at the first, so one failed run names all the
    // places that need attention. Hidden widgets are left out, but widgets scrolled out of view
    // count as visible and are measured too.
    QStringList cut;
    auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("contentScroll"));
    QWidget *content = scroll->widget();
    // The scroll range alone would miss content that is wider than the viewport while the bar has
    // no range, so the two widths are compared as well.
    if (scroll->horizontalScrollBar()->maximum() > 0 || content->width() > scroll->viewport()->width())
        cut << QStringLiteral("sideways scrolling: content %1 wide in %2")
                   .arg(content->width())
                   .arg(scroll->viewport()->width());
    const auto size = [](QWidget *w) { return QStringLiteral("%1x%2").arg(w->width()).arg(w->height()); };
    for (QAbstractButton *button : view->findChildren<QAbstractButton *>()) {
        // The size hint stands for the room the whole label needs. Check boxes are abstract
        // buttons too, so they are measured here along with the push buttons.
        const QSize wanted = button->sizeHint();
        if (button->isVisible() && (button->width() < wanted.width() || button->height() < wanted.height()))
            cut << QStringLiteral("button \"%1\": %2 for %3x%4")
                       .arg(button->text(), size(button))
                       .arg(wanted.width())
                       .arg(wanted.height());
    }
    for (QLabel *label : view->findChildren<QLabel *>()) {
        // isVisible is also false for a label inside a hidden parent, so a folded sidebar adds no
        // findings.
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const QString what = QStringLiteral("\"%1\" (%2)").arg(label->text(), size(label));
        // The kit's label is asked first because it is a QLabel as well and would otherwise be
        // judged by the plain rules. There are three cases: the kit's label, a QLabel with word
        // wrap, and a single line.
        if (auto *wrapped = qobject_cast<kit::WrappedLabel *>(label)) {
            if (wrapped->isTruncated())
                cut << what + QStringLiteral(" is truncated");
            // The height that the text needs at the width it was given. A label 201 wide whose
            // text wraps to three lines must be three lines high, or the last one is cut.
            if (wrapped->height() < wrapped->heightForWidth(wrapped->width()))
                cut << what + QStringLiteral(" needs %1 high").arg(wrapped->heightForWidth(wrapped->width()));
            // The minimum size hint is taken as the width of the longest piece that must not be
            // broken. Labels that wrap anywhere are let off, as for them a break inside a word is
            // intended.
            if (!wrapped->wrapsAnywhere() && wrapped->width() < wrapped->minimumSizeHint().width())
                cut << what + QStringLiteral(" breaks inside a word");
        } else if (label->wordWrap()) {
            // The same two questions for an ordinary wrapping label: enough height for its width,
            // and enough width for its longest word.
            if (label->height() < label->heightForWidth(label->width()))
                cut << what + QStringLiteral(" needs %1 high").arg(label->heightForWidth(label->width()));
            if (label->width() < label->minimumSizeHint().width())
                cut << what + QStringLiteral(" breaks inside a word");
        } else if (label->width() < label->sizeHint().width() || label->height() < label->sizeHint().height()) {
            cut << what + QStringLiteral(" needs %1x%2").arg(label->sizeHint().width()).arg(label->sizeHint().height());
        }
    }
    // Nothing sticks out of what holds it: a card, the content, the sidebar.
    for (QWidget *child : view->findChildren<QWidget *>()) {
        // Geometry is given in the parent's coordinates, so it can be held directly against the
        // parent's own rectangle. This catches overlapping edges that the checks of single texts
        // above cannot see.
        QWidget *parent = child->parentWidget();
        // The content is normally taller than the viewport that holds it, which is what scrolling
        // is for, and the scroll area's own children are placed by Qt. Both are exempt.
        if (!child->isVisible() || child == content || parent == scroll)
            continue;
        if (!parent->rect().contains(child->geometry()))
            cut << QStringLiteral("%1 \"%2\" sticks out of %3")
                       .arg(QLatin1String(child->metaObject()->className()), child->objectName(),
                            QLatin1String(parent->metaObject()->className()));
    }
    return cut;
}

// Whether the microphone row offers its settings button depends on the programs a machine has installed; this
// one answers as asked and opens nothing.
class FixedPaneOpener : public PaneOpener {
public:
    // Give it to the setup panel once the Window exists, then let the panel check again if its
    // rows are to follow the new answer.
    explicit FixedPaneOpener(bool canOpen)
        : m_canOpen(canOpen)
    {
    }
    // Does nothing, so a test that sets off the settings button starts no program on the machine.
    void openPrivacyPane(const QString &) override {}
    // The same answer for whichever pane is asked about.
    bool canOpenPrivacyPane(const QString &) const override { return m_canOpen; }

private:
    bool m_canOpen;
};

// The WCAG contrast ratio of fg over the opaque bg, from each colour's relative luminance.
double wcagContrast(const QColor &fg, const QColor &bg)
{
    // Weights the three channels by how bright they look to the eye, after undoing the sRGB curve.
    // White gives 1 and black gives 0.
    auto luminance = [](const QColor &c) {
        // The sRGB curve is a straight line near black and a power curve above it, so the channel
        // values must be made linear before they may be added up.
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // A translucent foreground is seen mixed with what lies behind it, so it is blended first.
    // With an alpha of 1 the blend gives the foreground itself. The background's own alpha is not
    // looked at.
    const double a = fg.alphaF();
    const QColor top = QColor::fromRgbF(float(fg.redF() * a + bg.redF() * (1 - a)),
                                        float(fg.greenF() * a + bg.greenF() * (1 - a)),
                                        float(fg.blueF() * a + bg.blueF() * (1 - a)));
    const double l1 = luminance(top), l2 = luminance(bg);
    // Taking the larger luminance on top makes the ratio at least 1, whichever colour is lighter.
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21, the highest value there is.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without it, which then runs once for each row.
class TestSettingsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so every window of this program is built with the pinned
    // look.
    void initTestCase() { pinned::pinLook(); }
    void showsEveryFieldOfTheFile();
    void controlsInCardOrderWithTheirLabels();
    void pickerOptionsInOrder_data();
    void pickerOptionsInOrder();
    void everyControlWritesItsField_data();
    void everyControlWritesItsField();
    void roadOfOneEdit();
    void reloadAfterOutsideChange();
    void twoReloadsInARow();
    void failedLoadShownAsAWarningInRed_data();
    void failedLoadShownAsAWarningInRed();
    void missingFileOpensAsANewOne();
    void failedReloadKeepsEdits();
    void failedSaveShownAsAWarningInRed();
    void statusTextsReadWell_data();
    void statusTextsReadWell();
    void unknownValuesSurviveASave();
    void fieldsWithoutControlsWrittenBackUnchanged();
    void togglesLeaveOtherControlsAlone();
    void scrollingNeverChangesASetting();
    void layoutAtEveryWidth_data();
    void layoutAtEveryWidth();
    void windowCannotShrinkBelowMinimum_data();
    void windowCannotShrinkBelowMinimum();
    void narrowWindowsReflow_data();
    void narrowWindowsReflow();
    void longErrorWrapsWithinMinimum();
    void longConfigPathCutAfterFourLines();
    void setupPanelBetweenHeaderAndCards_data();
    void setupPanelBetweenHeaderAndCards();
    void sidebarAndHeaderTexts();
    void tabGoesThroughNamedControlsFromReload();
    void cardsBelowTheFoldBuiltAfterTheFirstDrawing();
    void focusRingsStandOut_data();
    void focusRingsStandOut();
    void largeTextIsNeverCut_data();
    void largeTextIsNeverCut();
    void largeTextReflowsInEveryReadinessState_data();
    void largeTextReflowsInEveryReadinessState();
    void windowAsksForRoomForLargerText_data();
    void windowAsksForRoomForLargerText();
    void screenReadersFindMeaningsNotIconNames();
    void slidersReadTheSettingsValue_data();
    void slidersReadTheSettingsValue();
    void wordsOfThePlatform_data();
    void wordsOfThePlatform();
    void keysSaveAndReload_data();
    void keysSaveAndReload();
    void captionedControlsOfACardInOneColumn_data();
    void captionedControlsOfACardInOneColumn();
    void closeWhileASaveWaits_data();
    void closeWhileASaveWaits();
};

// The fixture differs from the defaults, for example small.en where the default model is
// distil-small.en, so a control that was never filled from the file is noticed.
void TestSettingsView::showsEveryFieldOfTheFile()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    QCOMPARE(w.find<QComboBox>(QStringLiteral("modePicker"))->currentText(), QStringLiteral("Toggle"));
    // The file keeps hotkeys as a list, and the field shows its entries joined by a comma and a
    // space.
    QCOMPARE(w.find<QLineEdit>(QStringLiteral("triggerField"))->text(), QStringLiteral("ctrl+alt, f9"));
    QCOMPARE(w.find<QLineEdit>(QStringLiteral("cancelField"))->text(), QStringLiteral("esc"));
    QCOMPARE(w.find<QComboBox>(QStringLiteral("modelPicker"))->currentText(), QStringLiteral("small.en"));
    QCOMPARE(w.find<QComboBox>(QStringLiteral("devicePicker"))->currentText(), QStringLiteral("cuda"));
    QCOMPARE(w.find<QLineEdit>(QStringLiteral("languageField"))->text(), QStringLiteral("de"));
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("autoPasteToggle"))->isChecked(), false);
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("copyToClipboardToggle"))->isChecked(), false);
    QCOMPARE(w.find<QComboBox>(QStringLiteral("methodPicker"))->currentText(), QStringLiteral("Inject text"));
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("vadToggle"))->isChecked(), false);
    // The sliders count in 10000 steps: (0.35 - 0.1) / (0.95 - 0.1) is 0.29412, which makes 2941
    // whole steps.
    QCOMPARE(w.find<QSlider>(QStringLiteral("vadThresholdSlider"))->value(), 2941); // 0.35 on 0.1..0.95
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("muteOtherAppsToggle"))->isChecked(), true);
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("feedbackToggle"))->isChecked(), false);
    // The volume runs from 0 to 1, so 0.75 is simply 7500 of the 10000 steps.
    QCOMPARE(w.find<QSlider>(QStringLiteral("feedbackVolumeSlider"))->value(), 7500);
    QCOMPARE(w.find<QCheckBox>(QStringLiteral("trayToggle"))->isChecked(), false);
    QCOMPARE(w.find<QComboBox>(QStringLiteral("logLevelPicker"))->currentText(), QStringLiteral("debug"));
    QCOMPARE(w.status()->text(), QStringLiteral("Loaded config.toml"));
    QVERIFY(w.showsSuccess());
    QVERIFY(!w.error()->isVisible());
    QCOMPARE(w.find<QLabel>(QStringLiteral("configPathLabel"))->text(), scratch.path);
}

// Walks the table once and asks each control for its accessible name, its visible label, the
// caption in front of it and its place in the column.
void TestSettingsView::controlsInCardOrderWithTheirLabels()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // Below any real position, so the first control passes the comparison even if it stands at 0.
    int lastY = -1;
    for (const ControlLabel &c : controls) {
        auto *control = w.find<QWidget>(QLatin1String(c.name));
        QVERIFY2(control, c.name);
        QCOMPARE(control->accessibleName(), QLatin1String(c.label));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        if (qobject_cast<QComboBox *>(control)) {
            // Qt names a pop-up menu by its choice on Linux and reaches its label through the label relation.
            const auto related = accessible->relations(QAccessible::Label);
            QVERIFY2(
                std::any_of(related.begin(), related.end(),
                            [&](const auto &r) { return r.first->text(QAccessible::Name) == QLatin1String(c.label); }),
                c.name);
        } else {
            QCOMPARE(accessible->text(QAccessible::Name), QLatin1String(c.label));
        }
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            QCOMPARE(edit->placeholderText(), QLatin1String(c.label));
        if (auto *box = qobject_cast<QCheckBox *>(control))
            QCOMPARE(box->text(), QLatin1String(c.label));
        // Pickers and sliders have their label in front, as the buddy that gives them focus.
        if (qobject_cast<QComboBox *>(control) || qobject_cast<QSlider *>(control)) {
            // The caption is looked for among all labels of the control's parent, and there must
            // be exactly one. So each captioned control needs a row widget of its own; putting two
            // into one parent breaks this check.
            const auto labels = control->parentWidget()->findChildren<QLabel *>();
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first()->text(), QLatin1String(c.label));
            QCOMPARE(labels.first()->buddy(), control);
            QVERIFY(labels.first()->geometry().right() < control->geometry().left());
        }
        // Mapped to the view, because the controls sit in different cards and their own
        // coordinates could not be compared. Being strictly lower than the one before also rules
        // out two controls side by side.
        const int y = control->mapTo(w.view, QPoint(0, 0)).y();
        QVERIFY2(y > lastY, c.name);
        lastY = y;
    }
}

// The texts are what the menu shows, the values what is kept as item data and written to the file.
// For models, devices and log levels they are the same words; for mode and method they differ.
void TestSettingsView::pickerOptionsInOrder_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("mode") << "modePicker" << QStringList{"Push to talk", "Toggle"}
                          << QStringList{"push_to_talk", "toggle"};
    const QStringList models{"tiny.en", "base.en", "small.en", "distil-small.en", "medium.en", "large-v3"};
    QTest::newRow("model") << "modelPicker" << models << models;
    QTest::newRow("device") << "devicePicker" << QStringList{"auto", "cpu", "cuda"} << QStringList{"auto", "cpu", "cuda"};
    QTest::newRow("method") << "methodPicker" << QStringList{"Inject text", "Clipboard"}
                            << QStringList{"inject", "clipboard"};
    const QStringList levels{"trace", "debug", "info", "warn", "error"};
    QTest::newRow("log level") << "logLevelPicker" << levels << levels;
}

// Whole lists are compared, so an option that is added, missing or moved fails along with a
// changed word. The order matters to other tests too, which reach the first and last option with
// Home and End.
void TestSettingsView::pickerOptionsInOrder()
{
    QFETCH(QString, picker);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, values);
    Scratch scratch;
    Window w(scratch.path);
    auto *menu = w.find<QComboBox>(picker);
    QVERIFY(menu);
    QStringList shown, stored;
    for (int i = 0; i < menu->count(); ++i) {
        shown << menu->itemText(i);
        // The stored word is item data under the default role, apart from the text, so the wording
        // on screen can change without touching the file.
        stored << menu->itemData(i).toString();
    }
    QCOMPARE(shown, texts);
    QCOMPARE(stored, values);
}

// The rows depend on the fixture: each key or click has to lead away from the value the file
// already has, or nothing would change. The device is cuda there, the last option, so its row
// presses Home; the method is inject, the first, so its row presses End.
void TestSettingsView::everyControlWritesItsField_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");       // pressed on a picker or slider
    QTest::addColumn<QString>("typed"); // typed into a cleared text field
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("line");
    const int none = 0;
    QTest::newRow("mode") << "modePicker" << int(Qt::Key_Home) << ""
                          << "hotkeys"
                          << "mode = 'push_to_talk'";
    // The spaces around the hotkey are typed on purpose: they must not reach the file.
    QTest::newRow("trigger") << "triggerField" << none << " alt+space "
                             << "hotkeys"
                             << "trigger = [ 'alt+space' ]";
    // One text with a comma becomes a list of two entries, and the space after the comma is
    // dropped.
    QTest::newRow("cancel") << "cancelField" << none << "ctrl+c, esc"
                            << "hotkeys"
                            << "cancel = [ 'ctrl+c', 'esc' ]";
    QTest::newRow("model") << "modelPicker" << int(Qt::Key_End) << ""
                           << "model"
                           << "size = 'large-v3'";
    QTest::newRow("device") << "devicePicker" << int(Qt::Key_Home) << ""
                            << "model"
                            << "device = 'auto'";
    QTest::newRow("language") << "languageField" << none << "fr"
                              << "model"
                              << "language = 'fr'";
    QTest::newRow("auto paste") << "autoPasteToggle" << none << ""
                                << "output"
                                << "auto_paste = true";
    QTest::newRow("copy") << "copyToClipboardToggle" << none << ""
                          << "output"
                          << "also_copy_to_clipboard = true";
    QTest::newRow("method") << "methodPicker" << int(Qt::Key_End) << ""
                            << "output"
                            << "method = 'clipboard'";
    QTest::newRow("vad") << "vadToggle" << none << ""
                         << "audio"
                         << "vad_enabled = true";
    // End takes the slider to the top of its range, which for this setting is 0.95 and not 1.
    QTest::newRow("vad threshold") << "vadThresholdSlider" << int(Qt::Key_End) << ""
                                   << "audio"
                                   << "vad_threshold = 0.95";
    QTest::newRow("mute") << "muteOtherAppsToggle" << none << ""
                          << "audio"
                          << "mute_other_apps = false";
    QTest::newRow("feedback") << "feedbackToggle" << none << ""
                              << "feedback"
                              << "enabled = true";
    // One page down is a tenth of the range: 0.75 becomes 0.65, written with two decimals.
    QTest::newRow("volume") << "feedbackVolumeSlider" << int(Qt::Key_PageDown) << ""
                            << "feedback"
                            << "volume = 0.65";
    QTest::newRow("tray") << "trayToggle" << none << ""
                          << "tray"
                          << "enabled = true";
    QTest::newRow("log level") << "logLevelPicker" << int(Qt::Key_End) << ""
                               << "daemon"
                               << "log_level = 'error'";
}

// Takes one edit all the way from the widget through the draft to the file, and then checks that
// no other line of the file moved with it.
void TestSettingsView::everyControlWritesItsField()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, section);
    QFETCH(QString, line);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    auto *target = w.find<QWidget>(control);
    QVERIFY(target);
    // Attached after the window is up, so the signals of the first load are not counted.
    QSignalSpy changes(&w.store, &ConfigStore::draftChanged);
    if (auto *box = qobject_cast<QCheckBox *>(target)) {
        // Clicked near the left end, on the box itself. A check box may be stretched much wider
        // than its label, and a click in the empty part to the right does nothing.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    } else if (auto *edit = qobject_cast<QLineEdit *>(target)) {
        edit->setFocus();
        // Selecting everything lets one Backspace clear the old text, which counts as a single
        // change.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        // One change for clearing the field and one for each character typed: fr gives 3. A field
        // that told the store only when it loses the focus, or told it twice, would miss this
        // number.
        QCOMPARE(changes.count(), 1 + typed.size());
    } else {
        target->setFocus();
        // A focused picker or slider takes these keys directly, without a menu being opened.
        QTest::keyClick(target, Qt::Key(key));
    }
    QVERIFY(changes.count() > 0);
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Saved"));
    const QString saved = readFile(scratch.path);
    // The key is the first word of the expected line, so mode = 'push_to_talk' looks up mode.
    // Asking by section is needed because enabled = true could stand under [feedback] or under
    // [tray], and the list of changed lines alone does not say which.
    QCOMPARE(lineUnder(saved, section, line.section(QLatin1Char(' '), 0, 0)), line);
    // The fixture is in the writer's own form, so the edited line is the only one that changes.
    QCOMPARE(changedLines(scratch.original, saved), QStringList{line});
}

// One choice made with the mouse, step by step: open the menu, pick an entry, see it in the draft,
// save, and find it in the file and in the store's idea of the file.
void TestSettingsView::roadOfOneEdit()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    auto *method = w.find<QComboBox>(QStringLiteral("methodPicker"));
    method->showPopup();
    QAbstractItemView *list = method->view();
    // A menu may take a moment to appear, so the test waits for it before it asks for positions
    // inside.
    QTRY_VERIFY(list->isVisible());
    const QModelIndex clipboard = list->model()->index(1, 0);
    QCOMPARE(clipboard.data().toString(), QStringLiteral("Clipboard"));
    // The rectangle of an entry is given in the coordinates of the list's viewport, so that is
    // where the click has to go.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(clipboard).center());
    QTRY_VERIFY(!list->isVisible());
    // The draft follows at once, while the file is written only by the save below.
    QCOMPARE(w.store.draft().outputMethod, QStringLiteral("clipboard"));
    QCOMPARE(method->currentText(), QStringLiteral("Clipboard"));

    w.click(QStringLiteral("saveButton"));
    const QString saved = readFile(scratch.path);
    QCOMPARE(lineUnder(saved, QStringLiteral("output"), QStringLiteral("method")),
             QStringLiteral("method = 'clipboard'"));
    QCOMPARE(changedLines(scratch.original, saved), QStringList{QStringLiteral("method = 'clipboard'")});
    QCOMPARE(w.status()->text(), QStringLiteral("Saved"));
    QVERIFY(w.status()->isVisible());
    QVERIFY(!w.error()->isVisible());
    // After a save the store must hold the text that is now on disk, since that is its starting
    // point for the next comparison or save.
    QCOMPARE(w.store.originalText(), saved);
}

// A reload takes the file's values for all fields and drops unsaved edits, also in a field the
// other program left alone.
void TestSettingsView::reloadAfterOutsideChange()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // An unsaved edit, then another program rewrites the file.
    auto *trigger = w.find<QLineEdit>(QStringLiteral("triggerField"));
    trigger->setFocus();
    QTest::keyClicks(trigger, QStringLiteral("x"));
    // The letter lands at the end of the text, and the draft already has it before anything is
    // saved.
    QCOMPARE(w.store.draft().trigger, QStringLiteral("ctrl+alt, f9x"));
    QString changed = scratch.original;
    // Written with double quotes, which the store's own writer does not use, to show that the
    // other form of a TOML string is read as well.
    changed.replace(QStringLiteral("mode = 'toggle'"), QStringLiteral("mode = \"push_to_talk\""));
    changed.replace(QStringLiteral("language = 'de'"), QStringLiteral("language = 'pt'"));
    changed.replace(QStringLiteral("volume = 0.75"), QStringLiteral("volume = 0.1"));
    QVERIFY(writeFile(scratch.path, changed.toUtf8()));

    w.click(QStringLiteral("reloadButton"));
    QCOMPARE(w.find<QComboBox>(QStringLiteral("modePicker"))->currentText(), QStringLiteral("Push to talk"));
    QCOMPARE(w.find<QLineEdit>(QStringLiteral("languageField"))->text(), QStringLiteral("pt"));
    QCOMPARE(w.find<QSlider>(QStringLiteral("feedbackVolumeSlider"))->value(), 1000);
    // The trigger was not changed in the file, so only the reload can have removed the extra
    // letter.
    QCOMPARE(trigger->text(), QStringLiteral("ctrl+alt, f9"));
    QCOMPARE(w.status()->text(), QStringLiteral("Loaded config.toml"));
    QVERIFY(!w.error()->isVisible());
    // The store keeps the other program's wording, double quotes included: reading does not bring
    // the text into the writer's form.
    QCOMPARE(w.store.originalText(), changed);
}

void TestSettingsView::twoReloadsInARow()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // One value for each control in the table, by kind. A control that is missing or of another
    // kind adds nothing and makes the list shorter.
    auto snapshot = [&w] {
        QStringList values;
        for (const ControlLabel &c : controls) {
            QWidget *control = w.find<QWidget>(QLatin1String(c.name));
            if (auto *menu = qobject_cast<QComboBox *>(control))
                values << QString::number(menu->currentIndex());
            else if (auto *edit = qobject_cast<QLineEdit *>(control))
                values << edit->text();
            else if (auto *box = qobject_cast<QCheckBox *>(control))
                values << QString::number(box->isChecked());
            else if (auto *slider = qobject_cast<QSlider *>(control))
                values << QString::number(slider->value());
        }
        return values;
    };
    const QStringList before = snapshot();
    // Without this check two equally incomplete snapshots would compare equal.
    QCOMPARE(before.size(), std::size(controls));
    w.click(QStringLiteral("reloadButton"));
    w.click(QStringLiteral("reloadButton"));
    QCOMPARE(snapshot(), before);
    QCOMPARE(w.status()->text(), QStringLiteral("Loaded config.toml"));
    QVERIFY(!w.error()->isVisible());
    // Reloading reads and never writes, so the file has to be the same to the letter.
    QCOMPARE(readFile(scratch.path), scratch.original);
}

// Three ways for a load to fail. The missing folder is not the same as a missing file in an
// existing folder, which is opened as a new config.
void TestSettingsView::failedLoadShownAsAWarningInRed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a missing folder") << "missing";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("not UTF-8") << "bytes";
}

void TestSettingsView::failedLoadShownAsAWarningInRed()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(kind == QLatin1String("missing") ? QStringLiteral("gone/config.toml")
                                                                       : QStringLiteral("config.toml"));
    // A folder with the config's name exists but cannot be read as a file.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config.toml")));
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the text is refused before its
    // meaning matters.
    if (kind == QLatin1String("bytes"))
        QVERIFY(writeFile(path, QByteArray("[model]\nsize = '\xff\xfe'\n")));
    Window w(path);
    QVERIFY(w.ok);
    QCOMPARE(w.status()->text(), QStringLiteral("Could not load config"));
    QVERIFY(w.showsFailure());
    QVERIFY(w.error()->isVisible());
    // Checked first, because the next line reads the message through the optional.
    QVERIFY(w.store.errorMessage().has_value());
    QCOMPARE(w.error()->text(), *w.store.errorMessage());
    QVERIFY(!w.error()->text().isEmpty());
    QCOMPARE(w.error()->palette().color(QPalette::WindowText), kit::color(SemanticColor::Red));
    // Beside the status, before the buttons.
    QVERIFY(w.error()->mapTo(w.view, QPoint()).x() > w.status()->mapTo(w.view, QPoint()).x() + w.status()->width() - 1);
    // The right edge of the error line must end before the Reload button begins, so a long reason
    // cannot push under the buttons.
    QVERIFY(w.error()->mapTo(w.view, QPoint(w.error()->width(), 0)).x()
            < w.find<QPushButton>(QStringLiteral("reloadButton"))->mapTo(w.view, QPoint()).x());
    // The controls show the defaults.
    QCOMPARE(w.find<QComboBox>(QStringLiteral("modelPicker"))->currentText(), QStringLiteral("distil-small.en"));
}

// No file yet is no failure: the header says the save creates it, without a warning or an error line, and
// the first save does.
void TestSettingsView::missingFileOpensAsANewOne()
{
    // The folder is there and only the file is not. That is the whole difference from the missing
    // folder above, which counts as a failure.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    Window w(path);
    QVERIFY(w.ok);
    QCOMPARE(w.status()->text(), QStringLiteral("config.toml will be created when you save"));
    QVERIFY(!w.showsFailure());
    QVERIFY(!w.error()->isVisible());
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Saved"));
    QVERIFY(QFile::exists(path));
}

// A file that was loaded once and has vanished since is a failed reload, unlike a file that was
// missing from the start. The edit must stay in the field, as it may be the only copy left.
void TestSettingsView::failedReloadKeepsEdits()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    auto *language = w.find<QLineEdit>(QStringLiteral("languageField"));
    language->setFocus();
    QTest::keyClicks(language, QStringLiteral("-AT"));
    // Removed after typing, so the store holds an unsaved edit at the moment the reload fails.
    QVERIFY(QFile::remove(scratch.path));
    w.click(QStringLiteral("reloadButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Could not load config"));
    QVERIFY(w.error()->isVisible());
    QCOMPARE(language->text(), QStringLiteral("de-AT"));
    // Once the file is back, a reload clears the red text and replaces the edit.
    QVERIFY(writeFile(scratch.path, scratch.original.toUtf8()));
    w.click(QStringLiteral("reloadButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Loaded config.toml"));
    QVERIFY(w.showsSuccess());
    QVERIFY(!w.error()->isVisible());
    // The edit survived the failure, but not the success: a reload that works replaces it.
    QCOMPARE(language->text(), QStringLiteral("de"));
}

void TestSettingsView::failedSaveShownAsAWarningInRed()
{
    auto dir = std::make_unique<QTemporaryDir>();
    // A folder of its own inside the temporary one, so that it can be removed and made again while
    // the parent stays.
    const QString folder = dir->filePath(QStringLiteral("murmex"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/config.toml");
    QVERIFY(QFile::copy(fixturePath, path));
    Window w(path);
    QVERIFY(w.ok);
    // Taken away only now, after a good load, so that the failure belongs to the save alone.
    QVERIFY(QDir(folder).removeRecursively());
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Save failed"));
    QVERIFY(w.showsFailure());
    QVERIFY(w.error()->isVisible());
    QCOMPARE(w.error()->text(), *w.store.errorMessage());
    // The system's own words for the missing folder have to reach the user, not just a general
    // remark.
    QVERIFY2(w.error()->text().contains(QStringLiteral("No such file or directory")), qPrintable(w.error()->text()));
    QVERIFY(!QFile::exists(path));
    // The directory is back: the next save succeeds and the red text goes.
    QVERIFY(QDir().mkpath(folder));
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Saved"));
    QVERIFY(w.showsSuccess());
    QVERIFY(!w.error()->isVisible());
    // Saving an unedited draft into the empty folder gives the fixture back exactly, so neither
    // the failed save nor the loss of the file has cost any content.
    QCOMPARE(readFile(path), readFile(fixturePath));
}

void TestSettingsView::statusTextsReadWell_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Success, failure and the reason: text of the body size, at 4.5:1 against the window behind it.
void TestSettingsView::statusTextsReadWell()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    pinned::setPalette(dark ? darkPalette() : pinned::lightPalette());
    // QVERIFY and QCOMPARE leave the test by a plain return, so the palette is restored by a guard
    // and not by a last line that might not be reached. The guard is declared ahead of the Window
    // and therefore acts after it is gone.
    auto restore = qScopeGuard([&before] { pinned::setPalette(before); });

    auto dir = std::make_unique<QTemporaryDir>();
    const QString folder = dir->filePath(QStringLiteral("murmex"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/config.toml");
    QVERIFY(QFile::copy(fixturePath, path));
    Window w(path);
    QVERIFY(w.ok);
    const QColor behind =
        w.find<QScrollArea>(QStringLiteral("contentScroll"))->viewport()->palette().color(QPalette::Window);
    // Makes sure that the colour used in the ratios below is the one the window is really filled
    // with in this palette.
    QCOMPARE(behind, QApplication::palette().color(QPalette::Window));
    // Reads the label's colour at each call, since the colour changes between success and failure.
    auto ratioOf = [&](QWidget *label) { return wcagContrast(label->palette().color(QPalette::WindowText), behind); };

    QCOMPARE(w.status()->text(), QStringLiteral("Loaded config.toml"));
    QVERIFY2(ratioOf(w.status()->label()) >= 4.5, qPrintable(QString::number(ratioOf(w.status()->label()))));
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Saved"));
    QVERIFY2(ratioOf(w.status()->label()) >= 4.5, qPrintable(QString::number(ratioOf(w.status()->label()))));
    const QColor green = w.status()->label()->palette().color(QPalette::WindowText);
    // Only the hue is checked, by the strongest channel: the exact green may differ between light
    // and dark, but it must still look green.
    QVERIFY(green.green() > green.red() && green.green() > green.blue());

    // With its folder gone, the next save fails and brings up the red texts.
    QVERIFY(QDir(folder).removeRecursively());
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Save failed"));
    QVERIFY(w.error()->isVisible());
    QVERIFY2(ratioOf(w.status()->label()) >= 4.5, qPrintable(QString::number(ratioOf(w.status()->label()))));
    QVERIFY2(ratioOf(w.error()) >= 4.5, qPrintable(QString::number(ratioOf(w.error()))));
    const QColor red = w.error()->palette().color(QPalette::WindowText);
    QVERIFY(red.red() > red.green() && red.red() > red.blue());
}

// Values that no control can show must neither be corrected on loading nor be lost when another
// field is saved.
void TestSettingsView::unknownValuesSurviveASave()
{
    Scratch scratch;
    QString text = scratch.original;
    // Four kinds of strangers: a model not in the menu, a threshold below the slider's range, a
    // volume above it, and a log level that differs from a known one only by a capital letter.
    text.replace(QStringLiteral("size = 'small.en'"), QStringLiteral("size = 'huge.en'"));
    text.replace(QStringLiteral("vad_threshold = 0.35"), QStringLiteral("vad_threshold = 0.05"));
    text.replace(QStringLiteral("volume = 0.75"), QStringLiteral("volume = 3.00"));
    text.replace(QStringLiteral("log_level = 'debug'"), QStringLiteral("log_level = 'Debug'"));
    QVERIFY(writeFile(scratch.path, text.toUtf8()));
    Window w(scratch.path);
    QVERIFY(w.ok);
    // No entry is selected for an unknown word. Falling back to the first entry would show a value
    // the file does not have.
    QCOMPARE(w.find<QComboBox>(QStringLiteral("modelPicker"))->currentIndex(), -1);
    QCOMPARE(w.find<QComboBox>(QStringLiteral("logLevelPicker"))->currentIndex(), -1);
    // A value outside the range is shown at the nearest end: 0.05 lies below 0.1 and gives step 0,
    // and 3.00 lies above 1 and gives step 10000.
    QCOMPARE(w.find<QSlider>(QStringLiteral("vadThresholdSlider"))->value(), 0);
    QCOMPARE(w.find<QSlider>(QStringLiteral("feedbackVolumeSlider"))->value(), 10000);
    // An edit elsewhere redraws everything but keeps the values no control can show.
    auto *language = w.find<QLineEdit>(QStringLiteral("languageField"));
    language->setFocus();
    QTest::keyClicks(language, QStringLiteral("u"));
    w.click(QStringLiteral("saveButton"));
    // The edited line is the only one that changes. Even the volume keeps its spelling of 3.00, so
    // the values were not passed back through the controls on the way.
    QCOMPARE(changedLines(text, readFile(scratch.path)), QStringList{QStringLiteral("language = 'deu'")});
    QCOMPARE(w.store.draft().vadThreshold, 0.05);
    QCOMPARE(w.store.draft().modelSize, QStringLiteral("huge.en"));
}

// Settings that have no control in the window, such as the compute type, still belong to the file
// and must come through a save in which everything else has changed.
void TestSettingsView::fieldsWithoutControlsWrittenBackUnchanged()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // Every control changed once, then saved.
    for (const ControlLabel &c : controls) {
        QWidget *control = w.find<QWidget>(QLatin1String(c.name));
        if (auto *box = qobject_cast<QCheckBox *>(control)) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("z"));
        } else {
            control->setFocus();
            const auto *menu = qobject_cast<QComboBox *>(control);
            // The key has to move the control. Home does nothing on a menu that already shows its
            // first entry, as the method does here, so that one gets End; the sliders stand above
            // their lower end and get Home.
            QTest::keyClick(control, menu && menu->currentIndex() == 0 ? Qt::Key_End : Qt::Key_Home);
        }
    }
    QCOMPARE(w.store.draft().computeType, QStringLiteral("int8_float16"));
    QCOMPARE(w.store.draft().endingAction, QStringLiteral("enter"));
    w.click(QStringLiteral("saveButton"));
    const QString saved = readFile(scratch.path);
    QCOMPARE(lineUnder(saved, QStringLiteral("model"), QStringLiteral("compute_type")),
             QStringLiteral("compute_type = 'int8_float16'"));
    QCOMPARE(lineUnder(saved, QStringLiteral("output"), QStringLiteral("ending_action")),
             QStringLiteral("ending_action = 'enter'"));
    QCOMPARE(lineUnder(saved, QStringLiteral("output"), QStringLiteral("type_delay_ms")),
             QStringLiteral("type_delay_ms = 12"));
    // One changed line for each control, so nothing without a control was rewritten. A different
    // number of lines would give a list with one entry and fail here as well.
    QCOMPARE(changedLines(scratch.original, saved).size(), std::size(controls));
}

// Switching a feature off must neither reset nor grey out what belongs to it: the threshold stays
// adjustable while voice detection is off.
void TestSettingsView::togglesLeaveOtherControlsAlone()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    const QList<QWidget *> all = w.view->findChildren<QWidget *>();
    for (const char *toggle : {"vadToggle", "feedbackToggle", "autoPasteToggle"}) {
        auto *box = w.find<QCheckBox>(QLatin1String(toggle));
        // Twice, so that both directions are covered whatever state the fixture starts from, and
        // the box ends where it began.
        for (int i = 0; i < 2; ++i) {
            const ConfigDraft before = w.store.draft();
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
            ConfigDraft expected = before;
            expected.vadEnabled = w.store.draft().vadEnabled;
            expected.feedbackEnabled = w.store.draft().feedbackEnabled;
            expected.autoPaste = w.store.draft().autoPaste;
            QCOMPARE(w.store.draft().vadThreshold, before.vadThreshold);
            QCOMPARE(w.store.draft().feedbackVolume, before.feedbackVolume);
            QCOMPARE(w.store.draft().outputMethod, before.outputMethod);
            // Looks at all widgets of the view and not just the related ones, so a control that is
            // disabled together with a toggle is found wherever it stands.
            for (QWidget *widget : all)
                QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
        }
    }
}

// Sends no wheel event itself. It makes sure that each picker and slider is the kit's own class
// and has a focus policy that accepts Tab and clicks but not the wheel. A plain QComboBox or
// QSlider added to the view fails here.
void TestSettingsView::scrollingNeverChangesASetting()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    const auto pickers = w.view->findChildren<QComboBox *>();
    const auto sliders = w.view->findChildren<QSlider *>();
    // The counts match the table of controls. They would catch a picker or slider that is added
    // without an entry there.
    QCOMPARE(pickers.size(), 5);
    QCOMPARE(sliders.size(), 2);
    for (QComboBox *picker : pickers) {
        QVERIFY2(qobject_cast<kit::Picker *>(picker), qPrintable(picker->objectName()));
        QCOMPARE(picker->focusPolicy(), Qt::StrongFocus);
    }
    for (QSlider *slider : sliders) {
        QVERIFY2(qobject_cast<kit::Slider *>(slider), qPrintable(slider->objectName()));
        QCOMPARE(slider->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->tickPosition(), QSlider::NoTicks);
    }
}

void TestSettingsView::layoutAtEveryWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("minimum") << 980;
    QTest::newRow("default") << 1040;
    QTest::newRow("wide") << 1800;
}

void TestSettingsView::layoutAtEveryWidth()
{
    QFETCH(int, width);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    w.window.resize(width, 760);
    QTRY_COMPARE(w.view->width(), width);
    auto *sidebar = w.find<QWidget>(QStringLiteral("sidebar"));
    // The sidebar is 245 wide at any of the widths, the divider takes the next pixel, and the
    // content gets the rest: at 1040 that is 1040 - 246 = 794.
    QCOMPARE(sidebar->geometry(), QRect(0, 0, 245, 760));
    // Direct children only, as other dividers may lie deeper in the view.
    const auto dividers = w.view->findChildren<kit::Divider *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(dividers.size(), 1);
    QCOMPARE(dividers.first()->geometry(), QRect(245, 0, 1, 760));
    auto *scroll = w.find<QScrollArea>(QStringLiteral("contentScroll"));
    QCOMPARE(scroll->geometry(), QRect(246, 0, width - 246, 760));
    // At the usual text size the content fits the width: nothing scrolls sideways.
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    // The column is inset 28 and its cards take the width it offers.
    QWidget *content = scroll->widget();
    auto *onboarding = content->findChild<OnboardingView *>();
    QCOMPARE(onboarding->geometry().left(), 28);
    // QRect::right is the last pixel inside, one less than left plus width. An inset of 28
    // therefore ends at the width minus 29.
    QCOMPARE(onboarding->geometry().right(), content->width() - 29);
    QVERIFY(content->width() >= scroll->viewport()->width() - 1);
    // Nothing is cut off at the trailing edge.
    auto *save = w.find<QPushButton>(QStringLiteral("saveButton"));
    // Here the point mapped is one past the button's last pixel, so the limit is the width minus
    // 28 and not 29.
    QVERIFY(save->mapTo(content, QPoint(save->width(), 0)).x() <= content->width() - 28);
}

void TestSettingsView::windowCannotShrinkBelowMinimum_data()
{
    QTest::addColumn<kit::Platform>("platform");
    QTest::addColumn<QSize>("largest");
    QTest::newRow("macOS") << kit::Platform::MacOS << QSize(980, 720);
    // Half of a 1366-pixel screen at a scale of 2, less a tiling border; 720 pixels at 2, less a 30-point panel.
    QTest::newRow("Linux") << kit::Platform::Linux << QSize(1366 / 2 / 2 - 4, 720 / 2 - 30);
}

// The window must fit the smallest space a desktop gives it. On macOS the minimum is fixed and
// compared exactly, while on Linux only an upper limit is set: 1366 / 2 / 2 - 4 = 337 wide and 720
// / 2 - 30 = 330 high.
void TestSettingsView::windowCannotShrinkBelowMinimum()
{
    QFETCH(kit::Platform, platform);
    QFETCH(QSize, largest);
    Scratch scratch;
    Window w(scratch.path, std::nullopt, platform);
    QVERIFY(w.ok);
    const QSize minimum = w.view->minimumSize();
    QVERIFY2(minimum.width() <= largest.width() && minimum.height() <= largest.height(),
             qPrintable(QStringLiteral("%1x%2").arg(minimum.width()).arg(minimum.height())));
    if (platform == kit::Platform::MacOS)
        QCOMPARE(minimum, largest);
    // No upper limit may be set along with the lower one, or the window could not be maximized.
    QCOMPARE(w.view->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Asks for far less than is allowed. The window has to stop at the view's minimum, which it
    // takes over through its layout.
    w.window.resize(100, 100);
    QTRY_COMPARE(w.window.size(), minimum);
    QVERIFY(w.window.minimumSizeHint().width() <= minimum.width());
}

void TestSettingsView::narrowWindowsReflow_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("folded");
    // Tiles and screens in the window's own points: a 1366x768 screen halved by a tiling window manager, a
    // 1280x720 screen less a panel, each at the scales a desktop offers.
    QTest::newRow("half of 1366x768") << 10.0 << QSize(679, 740) << false;
    // The sidebar is folded at 452 but not at 640 with the same text, so the change lies somewhere
    // between the two.
    QTest::newRow("half of 1366x768 at 1.5") << 10.0 << QSize(452, 493) << true;
    QTest::newRow("half of 1366x768 at 2") << 10.0 << QSize(339, 370) << true;
    QTest::newRow("1280x720 less a panel") << 10.0 << QSize(1280, 690) << false;
    QTest::newRow("1280x720 at 2 less a panel") << 10.0 << QSize(640, 330) << false;
    QTest::newRow("the least size") << 10.0 << QSize(336, 240) << true;
    // The same size as in the first row, but folded. The width at which the sidebar folds has to
    // grow with the text.
    QTest::newRow("half of 1366x768, 18 pt") << 18.0 << QSize(679, 740) << true;
}

// Checks one size at a time: the fold, the place of the path, whole texts, reachable buttons and
// the setup cards. At the end it makes the window wide again, to show that folding can be undone.
void TestSettingsView::narrowWindowsReflow()
{
    QFETCH(qreal, points);
    QFETCH(QSize, size);
    QFETCH(bool, folded);
    ApplicationFont font(points);
    Scratch scratch;
    // Linux is asked for on any host, because the macOS minimum of 980 would not let the window
    // become this narrow.
    Window w(scratch.path, std::nullopt, kit::Platform::Linux);
    QVERIFY(w.ok);
    w.window.resize(size);
    QTRY_COMPARE(w.view->size(), size);
    // Runs the layout requests that the resize has posted. Measured earlier, the widgets could
    // still have their old places.
    QApplication::processEvents();
    QCOMPARE(w.view->isSidebarFolded(), folded);
    auto *sidebar = w.find<QWidget>(QStringLiteral("sidebar"));
    auto *headerPath = w.find<kit::WrappedLabel>(QStringLiteral("headerConfigPathLabel"));
    QCOMPARE(sidebar->isVisible(), !folded);
    // The path stays in view: in the sidebar, or under the header while the sidebar is folded.
    QCOMPARE(headerPath->isVisible(), folded);
    QCOMPARE(headerPath->text(), scratch.path);
    auto *scroll = w.find<QScrollArea>(QStringLiteral("contentScroll"));
    // The content reaches the right edge of the window whether or not the sidebar stands beside
    // it.
    QCOMPARE(scroll->geometry().right(), size.width() - 1);
    const QStringList cut = cutOff(w.view);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    // Both buttons whole in what the window shows when it opens.
    const QRect shown = scroll->viewport()->rect();
    for (const char *name : {"reloadButton", "saveButton"}) {
        auto *button = w.find<QPushButton>(QLatin1String(name));
        // In the viewport's coordinates and without any scrolling, so this is what a user sees on
        // opening a window of that size.
        const QRect place(button->mapTo(scroll->viewport(), QPoint()), button->size());
        QVERIFY2(shown.contains(place), name);
    }
    // Narrower than the setup cards side by side, they stand one above the other.
    auto *model = w.find<QWidget>(QStringLiteral("modelCard"));
    auto *permissions = w.find<QWidget>(QStringLiteral("permissionsCard"));
    auto *setup = w.view->findChild<OnboardingView *>();
    // Equal tops mean that the cards stand side by side. The comparison works both ways: they must
    // do so when there is room, and must not when there is none.
    QCOMPARE(model->y() == permissions->y(), setup->width() >= setup->sideBySideWidth());
    // Widened again, the sidebar comes back at its width.
    w.window.resize(1040, 760);
    QTRY_COMPARE(w.view->size(), QSize(1040, 760));
    // Holds for the row with 18 point text too, so 1040 is wide enough for the sidebar at that
    // size.
    QVERIFY(!w.view->isSidebarFolded());
    QCOMPARE(sidebar->geometry(), QRect(0, 0, 245, 760));
    QVERIFY(!headerPath->isVisible());
}

void TestSettingsView::longErrorWrapsWithinMinimum()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    // One byte that is not valid UTF-8 is enough to make the load fail while the file stays in
    // place.
    QVERIFY(writeFile(path, QByteArray("[model]\nsize = '\xff'\n")));
    Window w(path);
    QVERIFY(w.ok);
    w.window.resize(980, 720);
    // The file exists but was never read, so a save is refused with a long explanation.
    w.click(QStringLiteral("saveButton"));
    QCOMPARE(w.status()->text(), QStringLiteral("Save failed"));
    const QString message = *w.store.errorMessage();
    // Makes sure that the message is long enough for the test to mean something; a short one would
    // fit on one line and prove nothing.
    QVERIFY(message.size() > 80);
    QCOMPARE(w.error()->text(), message);
    // The text has to wrap. If it asked for its full length instead, the layout would push the
    // window wider than 980.
    QTRY_COMPARE(w.window.width(), 980);
    QVERIFY(w.window.minimumSizeHint().width() <= 980);
    QVERIFY(w.view->minimumSizeHint().width() <= 980);
    // The height follows from the width only after a pass of the layout, so it is waited for. Two
    // line heights are the least that shows a wrap.
    QTRY_VERIFY2(w.error()->height() >= 2 * w.error()->fontMetrics().lineSpacing(), "the text wraps");
    QVERIFY(!w.error()->isTruncated());
    QVERIFY(w.error()->mapTo(w.view, QPoint(w.error()->width(), 0)).x()
            < w.find<QPushButton>(QStringLiteral("reloadButton"))->mapTo(w.view, QPoint()).x());
    QVERIFY(w.find<QPushButton>(QStringLiteral("saveButton"))->isVisible());
}

void TestSettingsView::longConfigPathCutAfterFourLines()
{
    QTemporaryDir dir;
    QString folder = dir.path();
    // Four folders of some fifty characters each: short enough for a file system to accept as
    // names, and together too long for four lines in the sidebar.
    for (int i = 0; i < 4; ++i)
        folder += QStringLiteral("/a-rather-long-folder-name-for-the-configuration-%1").arg(i);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/config.toml");
    QVERIFY(QFile::copy(fixturePath, path));
    Window w(path);
    QVERIFY(w.ok);
    auto *label = w.find<kit::WrappedLabel>(QStringLiteral("configPathLabel"));
    QCOMPARE(label->text(), path);
    // The whole path stays in reach through the tooltip, and text() still gives it in full, so
    // only the drawing is shortened.
    QCOMPARE(label->toolTip(), path);
    QCOMPARE(label->maxLines(), 4);
    QVERIFY(label->isTruncated());
    // Exactly four lines high, so a path of any length takes no more room than this from the
    // sidebar.
    QCOMPARE(label->height(), 4 * label->fontMetrics().lineSpacing());
    QCOMPARE(w.find<QWidget>(QStringLiteral("sidebar"))->width(), 245);
    QCOMPARE(label->geometry().left(), 22);
    // The sidebar's 245 less an inset of 22 on either side leaves 201.
    QCOMPARE(label->width(), 245 - 44);
    QCOMPARE(label->font().pointSizeF(), kit::font(kit::TextStyle::Caption2).pointSizeF());
    QCOMPARE(label->palette().color(QPalette::WindowText), kit::color(SemanticColor::SecondaryText));
}

void TestSettingsView::setupPanelBetweenHeaderAndCards_data()
{
    QTest::addColumn<bool>("withError");
    QTest::newRow("no setup error") << false;
    QTest::newRow("setup error") << true;
}

// Reads the column's layout from top to bottom and names each part, with and without a setup
// error. The error has to appear inside the panel and must not change the order.
void TestSettingsView::setupPanelBetweenHeaderAndCards()
{
    QFETCH(bool, withError);
    Scratch scratch;
    Window w(scratch.path, withError ? std::optional<QString>(QStringLiteral("no model yet")) : std::nullopt);
    QVERIFY(w.ok);
    QWidget *content = w.find<QScrollArea>(QStringLiteral("contentScroll"))->widget();
    auto *column = qobject_cast<QVBoxLayout *>(content->layout());
    QVERIFY(column);
    QCOMPARE(column->spacing(), 18);
    QCOMPARE(column->contentsMargins(), QMargins(28, 28, 28, 28));
    QStringList order;
    for (int i = 0; i < column->count(); ++i) {
        QWidget *item = column->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and are passed over.
        if (!item)
            continue;
        // Asked first, because the header and the setup panel hold labels too and would otherwise
        // be listed by the first of them. For a card, the first label found is its title.
        if (item->objectName() == QLatin1String("hero"))
            order << QStringLiteral("hero");
        else if (qobject_cast<OnboardingView *>(item))
            order << QStringLiteral("setup");
        else if (auto *title = item->findChild<QLabel *>())
            order << title->text();
    }
    QCOMPARE(order,
             (QStringList{"hero", "setup", "Dictation", "Model & performance", "Output", "Audio & feedback", "Advanced"}));
    if (withError) {
        // Searches only inside the setup panel, so the same words in the header would not count.
        const auto labels = content->findChild<OnboardingView *>()->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel *l) { return l->text() == QLatin1String("no model yet"); }));
    }
}

void TestSettingsView::sidebarAndHeaderTexts()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    auto *sidebar = w.find<QWidget>(QStringLiteral("sidebar"));
    // The sidebar's entries are symbol labels, while the brand's symbol is a separate icon, so it
    // does not turn up in this list.
    const auto items = sidebar->findChildren<kit::SymbolLabel *>();
    QStringList texts, symbols;
    for (kit::SymbolLabel *item : items) {
        texts << item->text();
        symbols << item->symbol()->symbolName();
    }
    QCOMPARE(texts, (QStringList{"Dictation", "Model", "Output", "Audio", "Advanced"}));
    QCOMPARE(symbols, (QStringList{"keyboard", "cpu", "text.cursor", "waveform", "gearshape"}));
    const auto icons = sidebar->findChildren<kit::SymbolIcon *>();
    // Name and colour have to belong to the same icon, which is why both are asked in one
    // condition.
    QVERIFY(std::any_of(icons.begin(), icons.end(), [](kit::SymbolIcon *i) {
        return i->symbolName() == QLatin1String("mic.circle.fill")
            && i->palette().color(QPalette::WindowText) == kit::color(SemanticColor::Blue);
    }));
    QStringList labels;
    for (QLabel *label : sidebar->findChildren<QLabel *>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Murmex")));
    QVERIFY(labels.contains(QStringLiteral("Native settings")));

    auto *title = w.find<QLabel>(QStringLiteral("heroTitle"));
    QCOMPARE(title->text(), QStringLiteral("Settings"));
    QCOMPARE(title->font().weight(), QFont::Bold);
    QCOMPARE(title->font().pointSizeF(), kit::systemFont(34, QFont::Bold, kit::FontDesign::Rounded).pointSizeF());
    auto *explanation = w.find<QLabel>(QStringLiteral("heroExplanation"));
    QCOMPARE(explanation->text(),
             kit::hostPlatform() == kit::Platform::MacOS
                 ? QStringLiteral("A lean native Mac control panel for local dictation. No browser tab, no webview.")
                 : QStringLiteral("A lean native control panel for local dictation. No browser tab, no webview."));
    QVERIFY(explanation->wordWrap());
    // The ampersand is part of the text and marks the mnemonic letter. Changing the words can
    // change which keys reload or save.
    QCOMPARE(w.find<QPushButton>(QStringLiteral("reloadButton"))->text(), QStringLiteral("&Reload"));
    auto *save = w.find<QPushButton>(QStringLiteral("saveButton"));
    QCOMPARE(save->text(), QStringLiteral("&Save changes"));
    QVERIFY(qobject_cast<kit::ProminentButton *>(save));
    for (auto *button : {save, w.find<QPushButton>(QStringLiteral("reloadButton"))}) {
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isDefault());
    }
    // Status, then the buttons at the trailing end.
    QVERIFY(w.status()->mapTo(w.view, QPoint()).x()
            < w.find<QPushButton>(QStringLiteral("reloadButton"))->mapTo(w.view, QPoint()).x());
    QVERIFY(w.find<QPushButton>(QStringLiteral("reloadButton"))->mapTo(w.view, QPoint()).x()
            < save->mapTo(w.view, QPoint()).x());
}

// Begins where a user begins, with no focus ring in sight, and then follows the Tab key through
// the window.
void TestSettingsView::tabGoesThroughNamedControlsFromReload()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    // The first focus is on nothing the user sees, so no ring shows until the keyboard moves it.
    QCOMPARE(QApplication::focusWidget(), w.view);
    // The view takes the first focus but is no Tab stop itself, so the walk never comes back to
    // it.
    QVERIFY(!(w.view->focusPolicy() & Qt::TabFocus));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.find<QPushButton>(QStringLiteral("reloadButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.find<QPushButton>(QStringLiteral("saveButton")));

    // Once round the whole chain: every stop is visible, named and a control of its own.
    QSet<QWidget *> stops;
    auto *scroll = w.find<QScrollArea>(QStringLiteral("contentScroll"));
    // Starts on Save, where the two presses above have led, and ends when a stop comes up again.
    // Reload is met on the way round.
    for (int i = 0; i < 100; ++i) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        if (stops.contains(focused))
            break;
        stops.insert(focused);
        QVERIFY2(focused->isVisible(), qPrintable(focused->objectName()));
        // A scroll area accepts focus by default and would be a stop with no purpose of its own.
        QVERIFY2(focused != scroll && focused != scroll->viewport() && focused != scroll->widget(),
                 "the scroll area is a stop");
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(focused);
        QVERIFY2(accessible && !accessible->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(QStringLiteral("unnamed stop ") + focused->metaObject()->className()));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Only asks that each control in the table was reached; the setup panel may add stops of its
    // own.
    for (const ControlLabel &c : controls)
        QVERIFY2(stops.contains(w.find<QWidget>(QLatin1String(c.name))), c.name);
    // The area followed the focus down the column.
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
}

// The first drawing holds what a 760-point window shows; the cards below follow at once, and the finished window
// is the one built in one go: every card, the same Tab order, the same accessibility tree.
void TestSettingsView::cardsBelowTheFoldBuiltAfterTheFirstDrawing()
{
    Scratch scratch;
    {
        // A view without the helper Window, because that helper shows the window at once and the
        // state before the first drawing could no longer be seen.
        ConfigStore store(scratch.path);
        SettingsView view(store, std::nullopt, nullptr, kit::hostPlatform(),
                          SettingsView::Build::BelowTheFoldAfterFirstDrawing);
        QVERIFY(view.findChild<QWidget *>(QStringLiteral("cancelField")));
        // The first card is there from the start and the second is not. This is the state between
        // construction and drawing.
        QVERIFY(!view.findChild<QWidget *>(QStringLiteral("modelPicker")));
        QVERIFY(!view.isComplete());
        // Attached before the view is shown, so the signal cannot be missed however soon it comes.
        QSignalSpy completed(&view, &SettingsView::completed);
        view.show();
        QVERIFY(completed.wait());
        QVERIFY(view.isComplete());
    }

    Window atOnce(scratch.path);
    // The same file in both windows, so that any difference between them comes from the way they
    // were built.
    Window deferred(scratch.path, std::nullopt, kit::hostPlatform(), SettingsView::Build::BelowTheFoldAfterFirstDrawing);
    QVERIFY(atOnce.ok && deferred.ok);
    QVERIFY(atOnce.view->isComplete());
    QTRY_VERIFY(deferred.view->isComplete());
    for (const ControlLabel &c : controls)
        QVERIFY2(deferred.find<QWidget>(QLatin1String(c.name)), c.name);

    auto *content = deferred.find<QWidget>(QStringLiteral("content"));
    auto *reference = atOnce.find<QWidget>(QStringLiteral("content"));
    QCOMPARE(content->layout()->count(), reference->layout()->count());
    // Direct children of the content only, which leaves out any cards inside the setup panel.
    const auto cards = content->findChildren<kit::Card *>(Qt::FindDirectChildrenOnly);
    const auto referenceCards = reference->findChildren<kit::Card *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(cards.size(), referenceCards.size());
    // The setup panels answer their checks off the GUI thread, each in its own time.
    QTRY_VERIFY_WITH_TIMEOUT(checksAnswered(deferred.view) && checksAnswered(atOnce.view), 120'000);
    // Measured from the first section card, as the setup panel above may still be answering its checks.
    for (qsizetype i = 0; i < cards.size(); ++i)
        QTRY_COMPARE(cards.at(i)->geometry().translated(-cards.first()->pos()),
                     referenceCards.at(i)->geometry().translated(-referenceCards.first()->pos()));

    const QStringList stops = tabStops(&deferred.window);
    // More stops than controls, as the two header buttons are among them. This also keeps two
    // windows that both failed to become active, each with one entry, from passing as equal.
    QVERIFY(stops.size() > qsizetype(std::size(controls)));
    QCOMPARE(stops, tabStops(&atOnce.window));
    // Each window's readiness checks answer in their own time; both trees are compared once both have answered.
    QTRY_COMPARE_WITH_TIMEOUT(accessibleOutline(QAccessible::queryAccessibleInterface(&deferred.window)),
                              accessibleOutline(QAccessible::queryAccessibleInterface(&atOnce.window)), 60000);
}

void TestSettingsView::focusRingsStandOut_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Compares pictures of each button with and without focus and counts the pixels that stand out. It
// does not ask how the style draws the ring, so it holds for any shape of it.
void TestSettingsView::focusRingsStandOut()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    pinned::setPalette(dark ? darkPalette() : pinned::lightPalette());
    auto restore = qScopeGuard([&before] { pinned::setPalette(before); });
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.window.resize(1040, 2400); // the whole column on screen at once
    QTRY_COMPARE(w.window.height(), 2400);

    QList<QAbstractButton *> buttons = w.view->findChildren<QAbstractButton *>();
    buttons.erase(std::remove_if(buttons.begin(), buttons.end(), [](QAbstractButton *b) { return !b->isVisible(); }),
                  buttons.end());
    // The table has six check boxes, and Reload and Save make eight. A smaller number would mean
    // that the search missed some of them.
    QVERIFY(buttons.size() >= 8);
    // A Tab, so that the window shows focus rings from now on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    for (QAbstractButton *button : buttons) {
        // Tab focus, as the keyboard gives it: the styles draw rings only then.
        w.view->setFocus(Qt::TabFocusReason);
        // Lets the button before this one be drawn without its ring, so that the picture taken
        // next is truly the plain state.
        QApplication::processEvents();
        // Four pixels more on each side, because a ring may be drawn outside the button. The
        // button's geometry is relative to its parent, so it is moved by the parent's place in the
        // window.
        const QRect around =
            button->geometry().adjusted(-4, -4, 4, 4).translated(button->parentWidget()->mapTo(&w.window, QPoint()));
        // Taken from the window and not from the button alone, which would leave out everything
        // painted around it.
        const QImage plain = w.window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QVERIFY(button->hasFocus());
        const QImage ringed = w.window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        // The ring: what focus changed, each pixel against what it covers.
        int strong = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                // Each pixel is held against the same pixel without focus. A ratio of 3 to 1 is
                // what WCAG asks of the parts of a control that carry meaning.
                if (kit::contrast(ringed.pixelColor(x, y), plain.pixelColor(x, y)) >= 3.0)
                    ++strong;
            }
        }
        // At least a line under and over the whole label.
        const int needed = 2 * button->fontMetrics().horizontalAdvance(button->text());
        // The threshold grows with the label: a text 60 pixels wide asks for 120 strong pixels,
        // about one line above it and one below.
        QVERIFY2(strong >= needed,
                 qPrintable(QStringLiteral("%1: %2 of %3").arg(button->text()).arg(strong).arg(needed)));
    }
    // Checks the colour by itself as well, apart from how any one button draws it.
    QVERIFY(kit::contrast(kit::focusRingColor(QApplication::palette(), QApplication::palette().color(QPalette::Window)),
                          QApplication::palette().color(QPalette::Window))
            >= 3.0);
}

void TestSettingsView::largeTextIsNeverCut_data()
{
    QTest::addColumn<bool>("soundSettings");
    QTest::newRow("a sound settings program") << true;
    QTest::newRow("no sound settings program") << false;
}

// At 18 points the window keeps its opening size of 1040, so the texts have to find their room by
// wrapping and the setup cards by moving.
void TestSettingsView::largeTextIsNeverCut()
{
    QFETCH(bool, soundSettings);
    ApplicationFont large(18);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    FixedPaneOpener opener(soundSettings);
    auto *setup = w.view->findChild<OnboardingView *>();
    setup->setPaneOpener(&opener);
    // Checks again with the opener in place, so that the microphone row can take its answer into
    // account before anything is measured.
    setup->checkReadiness();
    QApplication::processEvents();
    QStringList cut = cutOff(w.view);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    // The sidebar keeps its width; its texts wrap inside it, between words: the name stands under its symbol.
    auto *sidebar = w.find<QWidget>(QStringLiteral("sidebar"));
    QCOMPARE(sidebar->width(), 245);
    for (QLabel *label : sidebar->findChildren<QLabel *>()) {
        // Texts must end before the right inset of the sidebar, at 245 - 22 = 223. At this size
        // they wrap rather than run into the margin.
        if (label->isVisible())
            QVERIFY2(label->mapTo(sidebar, QPoint(label->width(), 0)).x() <= 245 - 22, qPrintable(label->text()));
    }
    auto *name = w.find<QWidget>(QStringLiteral("brand"))->findChild<kit::WrappedLabel *>();
    QCOMPARE(name->text(), QStringLiteral("Murmex"));
    // One line high, so the program's name was not broken in two.
    QCOMPARE(name->height(), name->fontMetrics().lineSpacing());
    // Too narrow for the setup cards side by side: one above the other.
    auto *model = w.find<QWidget>(QStringLiteral("modelCard"));
    auto *permissions = w.find<QWidget>(QStringLiteral("permissionsCard"));
    // Comparing the edges shows that the second card begins below the end of the first, and not
    // merely a little lower beside it.
    QVERIFY(permissions->geometry().top() > model->geometry().bottom());
    QCOMPARE(permissions->width(), model->width());

    // At the narrowest the window goes, too.
    w.window.resize(980, 720);
    QTRY_COMPARE(w.view->width(), 980);
    cut = cutOff(w.view);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestSettingsView::largeTextReflowsInEveryReadinessState_data()
{
    using Hotkey = ReadinessCheck::Hotkey;
    using Typing = ReadinessCheck::Typing;
    QTest::addColumn<bool>("sideBySide");
    QTest::addColumn<bool>("soundSettings");
    // The answers, in the order they arrive; a need left out still reads "Checking…".
    QTest::addColumn<std::optional<Hotkey>>("hotkey");
    QTest::addColumn<std::optional<Typing>>("typing");
    QTest::addColumn<std::optional<std::optional<QString>>>("microphone");
    // The two levels mean different things. An empty outer optional says that the check has not
    // answered; a filled one with an empty inner one says that it has answered and found no
    // microphone; both filled give the microphone's name.
    const std::optional<std::optional<QString>> unasked;
    // The inner optional is written out, because a bare std::nullopt would empty the outer one and
    // mean that no answer has come.
    const std::optional<std::optional<QString>> noMicrophone{std::optional<QString>()};
    const std::optional<std::optional<QString>> headset{
        std::optional<QString>(QStringLiteral("USB Headset Analog Stereo"))};
    // Seven states for each of the two arrangements and the two kinds of machine make 28 rows.
    for (const bool wide : {false, true}) {
        for (const bool sound : {false, true}) {
            const char *where = wide ? "side by side" : "one above the other";
            const char *settings = sound ? "sound settings" : "no sound settings";
            // Starts a row with a name of its own and fills in the first two columns. The caller
            // adds the three answers to the row it gets back.
            const auto row = [where, settings, wide, sound](const char *state) -> QTestData & {
                return QTest::addRow("%s, %s, %s", state, where, settings) << wide << sound;
            };
            row("every need checking") << std::optional<Hotkey>() << std::optional<Typing>() << unasked;
            row("hotkey unmet, the rest checking")
                << std::optional(Hotkey::Unreadable) << std::optional<Typing>() << unasked;
            row("typing unmet, the rest checking")
                << std::optional<Hotkey>() << std::optional(Typing::Unwritable) << unasked;
            row("microphone checking") << std::optional(Hotkey::Unreadable) << std::optional(Typing::Missing) << unasked;
            row("every need unmet") << std::optional(Hotkey::Unreadable) << std::optional(Typing::Unwritable)
                                    << noMicrophone;
            row("no keyboard, typing ready")
                << std::optional(Hotkey::NoKeyboard) << std::optional(Typing::Ready) << headset;
            row("all ready") << std::optional(Hotkey::Ready) << std::optional(Typing::Ready) << headset;
        }
    }
}

// The checker's signals are sent by the test itself, so any answer can be tried whatever this
// machine has, and the layout can be examined after each single step.
void TestSettingsView::largeTextReflowsInEveryReadinessState()
{
    QFETCH(bool, sideBySide);
    QFETCH(bool, soundSettings);
    QFETCH(std::optional<ReadinessCheck::Hotkey>, hotkey);
    QFETCH(std::optional<ReadinessCheck::Typing>, typing);
    QFETCH(std::optional<std::optional<QString>>, microphone);
    ApplicationFont large(18);
    Scratch scratch;
    Window w(scratch.path, std::nullopt, kit::Platform::Linux);
    QVERIFY(w.ok);
    auto *setup = w.view->findChild<OnboardingView *>();
    // The checker is found as a child object of the panel. If it had another owner, it would be
    // null and the test would stop here.
    auto *checker = setup->findChild<ReadinessChecker *>();
    QVERIFY(checker);
    FixedPaneOpener opener(soundSettings);
    setup->setPaneOpener(&opener);
    // The view's size hint is the width at which the setup cards fit side by side with this text,
    // while 1040 is too narrow for that. The comparison below confirms both before any answer is
    // sent.
    const int width = sideBySide ? w.view->sizeHint().width() : 1040;
    w.window.resize(width, 760);
    QTRY_COMPARE(w.view->width(), width);
    auto *model = w.find<QWidget>(QStringLiteral("modelCard"));
    auto *permissions = w.find<QWidget>(QStringLiteral("permissionsCard"));
    QCOMPARE(model->y() == permissions->y(), sideBySide);

    // The answers come one by one, each with no event between it and the look: the layout is whole at once,
    // whatever the order and timing of the checks. The checks' own answers come only once events run again.
    setup->checkReadiness();
    // Gives an empty text when nothing is cut, and otherwise all findings behind the name of the
    // step, so a failure says after which answer it came.
    const auto whole = [&w](const char *after) {
        const QStringList cut = cutOff(w.view);
        return cut.isEmpty() ? QString() : QLatin1String(after) + QStringLiteral(": ") + cut.join(QStringLiteral("; "));
    };
    QCOMPARE(w.find<QPushButton>(QStringLiteral("soundSettingsButton"))->isVisible(), soundSettings);
    QCOMPARE(whole("all checking"), QString());
    // An answer that the row leaves out is not sent, and that need goes on being checked. The
    // layout is examined all the same.
    if (hotkey)
        Q_EMIT checker->hotkeyChecked(*hotkey);
    QCOMPARE(whole("the hotkey's answer"), QString());
    if (typing)
        Q_EMIT checker->typingChecked(*typing);
    QCOMPARE(whole("the typing answer"), QString());
    if (microphone)
        Q_EMIT checker->microphoneChecked(*microphone);
    QCOMPARE(whole("the microphone's answer"), QString());
    // A long fix to copy may need more room than the cards have side by side.
    QCOMPARE(model->y() == permissions->y(), setup->width() >= setup->sideBySideWidth());
}

void TestSettingsView::windowAsksForRoomForLargerText_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("larger");
    QTest::newRow("usual text") << 10.0 << false;
    QTest::newRow("18 pt") << 18.0 << true;
}

// The size hint has to follow the text: the usual size fits into 1040 by 760, and 18 points asks
// for more both ways.
void TestSettingsView::windowAsksForRoomForLargerText()
{
    QFETCH(qreal, points);
    QFETCH(bool, larger);
    ApplicationFont font(points);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    const QSize wanted = w.view->sizeHint();
    // At the usual text size the window opens at the size it always had.
    QCOMPARE(wanted.width() > 1040, larger);
    QCOMPARE(wanted.height() > 760, larger);
    // A window that opens at the size it asks for must not fall below its own minimum.
    QVERIFY(wanted.width() >= w.view->minimumWidth() && wanted.height() >= w.view->minimumHeight());
    // At the size asked for, the setup cards stand side by side and nothing is cut or scrolls sideways.
    w.window.resize(wanted.expandedTo(QSize(1040, 760)));
    // Takes the larger of the two in each direction, so with the usual text the window stays at
    // 1040 by 760.
    QTRY_COMPARE(w.view->size(), wanted.expandedTo(QSize(1040, 760)));
    QCOMPARE(w.find<QWidget>(QStringLiteral("modelCard"))->y(), w.find<QWidget>(QStringLiteral("permissionsCard"))->y());
    const QStringList cut = cutOff(w.view);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    // The header and the whole setup panel are in view.
    auto *setup = w.view->findChild<OnboardingView *>();
    auto *scroll = w.find<QScrollArea>(QStringLiteral("contentScroll"));
    // The lower edge of the panel, seen from the viewport, must not lie below it, so the user sees
    // the whole panel without scrolling.
    QVERIFY(setup->mapTo(scroll->viewport(), QPoint(0, setup->height())).y() <= scroll->viewport()->height());
}

// Walks the tree as a screen reader would and makes sure that symbols are told by what they mean,
// and that a label with its symbol counts as one element.
void TestSettingsView::screenReadersFindMeaningsNotIconNames()
{
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    const QStringList iconNames = kit::symbolNames();
    const QList<QAccessibleInterface *> tree = accessibleTree(QAccessible::queryAccessibleInterface(&w.window));
    // Guards against an almost empty tree, on which the loop below would pass without having
    // looked at anything.
    QVERIFY(tree.size() > 40);
    QStringList graphics;
    for (QAccessibleInterface *element : tree) {
        const QString name = element->text(QAccessible::Name);
        // Option texts may be words a symbol is named after ("cpu"); no element is named after an icon's file.
        QVERIFY2(!(iconNames.contains(name) && name.contains(QLatin1Char('.'))), qPrintable(name));
        if (element->role() == QAccessible::Graphic) {
            QVERIFY2(!name.isEmpty(), "an unnamed symbol");
            graphics << name;
        }
    }
    // The sidebar's labels are one element each, without their symbols; the brand's symbol alone is a graphic.
    QVERIFY(graphics.contains(QStringLiteral("Microphone")));
    QVERIFY(!graphics.contains(QStringLiteral("Keyboard")));
    // Kept for the whole test: the same element has to tell the new text after the failed reload.
    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(w.status());
    QCOMPARE(status->role(), QAccessible::Notification);
    // The symbol and the text inside are not offered as elements of their own, so the status is
    // read once and not in pieces.
    QCOMPARE(status->childCount(), 0);
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Loaded config.toml"));
    QCOMPARE(status->text(QAccessible::Description), QString());
    // A failure reads with its reason.
    QVERIFY(QFile::remove(scratch.path));
    // With a folder where the file was, the reload fails although something by that name exists.
    QVERIFY(QDir().mkdir(scratch.path));
    w.click(QStringLiteral("reloadButton"));
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Could not load config"));
    QCOMPARE(status->text(QAccessible::Description), *w.store.errorMessage());
    QCOMPARE(kit::symbolMeaning(QStringLiteral("exclamationmark.triangle.fill")), QStringLiteral("Warning"));
}

void TestSettingsView::slidersReadTheSettingsValue_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::newRow("VAD threshold") << "vadThresholdSlider" << 0.35 << 0.10 << 0.95;
    QTest::newRow("feedback volume") << "feedbackVolumeSlider" << 0.75 << 0.0 << 1.0;
}

// A screen reader has to hear the setting itself, such as 0.35, and not the slider's inner
// position of 2941.
void TestSettingsView::slidersReadTheSettingsValue()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(w.find<QSlider>(name));
    QCOMPARE(slider->role(), QAccessible::Slider);
    QAccessibleValueInterface *values = slider->valueInterface();
    QVERIFY(values);
    // Doubles are compared almost exactly here. The position alone would give 0.1 + 0.2941 * 0.85
    // = 0.349985, which is not close enough, so the value must not be worked out from the bare
    // position.
    QCOMPARE(values->currentValue().toDouble(), value);
    QCOMPARE(values->minimumValue().toDouble(), minimum);
    QCOMPARE(values->maximumValue().toDouble(), maximum);
    // Two decimals, as in the file: a volume of three quarters reads 0.75.
    QCOMPARE(slider->text(QAccessible::Value), QString::number(value, 'f', 2));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Orca 48 speaks the "valuetext" attribute, and without it the bare number ("0.35", but "0.5" for 0.50).
    QAccessibleAttributesInterface *attributes = slider->attributesInterface();
    QVERIFY(attributes);
    using Attributes = QHash<QString, QString>;
    const auto custom = attributes->attributeValue(QAccessible::Attribute::Custom).value<Attributes>();
    QCOMPARE(custom, Attributes({{QStringLiteral("valuetext"), QString::number(value, 'f', 2)}}));
#endif
    // Screen readers show as many decimals as the smallest step has (Orca: ceil(-log10(step))): two, as the file.
    const double step = values->minimumStepSize().toDouble();
    // A step of 0.01 gives -log10(0.01) = 2 and so two decimals. A step as small as the slider's
    // own would make a reader speak far more digits than the setting has.
    QCOMPARE(int(std::ceil(std::max(0.0, -std::log10(step)))), 2);
    QCOMPARE(QString::asprintf("%.*f", int(std::ceil(-std::log10(step))), values->currentValue().toDouble()),
             QString::number(value, 'f', 2));
    // A screen reader's user sets 0.50, and the draft follows.
    values->setCurrentValue(0.5);
    // Reads back as 0.50 exactly, although 0.5 does not fall on a whole step of the threshold
    // slider.
    QCOMPARE(values->currentValue().toDouble(), 0.5);
    const double stored = name == QLatin1String("vadThresholdSlider") ? w.store.draft().vadThreshold
                                                                      : w.store.draft().feedbackVolume;
    // The tolerance leaves room for rounding to a step: one of 10000 steps over a range of 0.85 is
    // 0.000085, well below 0.001.
    QVERIFY2(qAbs(stored - 0.5) < 1e-3, qPrintable(QString::number(stored)));
}

void TestSettingsView::wordsOfThePlatform_data()
{
    QTest::addColumn<kit::Platform>("platform");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("trayToggle");
    QTest::addColumn<QString>("permissionsTitle");

    QTest::newRow("macOS") << kit::Platform::MacOS
                           << "A lean native Mac control panel for local dictation. No browser tab, no webview."
                           << "Show menu-bar item"
                           << "2. Enable Mac permissions";
    QTest::newRow("Linux") << kit::Platform::Linux
                           << "A lean native control panel for local dictation. No browser tab, no webview."
                           << "Show tray icon"
                           << "2. Enable Linux permissions";
}

// The platform is handed to the view and not taken from the host, so both wordings are checked on
// whichever machine the tests run.
void TestSettingsView::wordsOfThePlatform()
{
    QFETCH(kit::Platform, platform);
    QFETCH(QString, explanation);
    QFETCH(QString, trayToggle);
    QFETCH(QString, permissionsTitle);

    Scratch scratch;
    Window w(scratch.path, std::nullopt, platform);
    QVERIFY(w.ok);
    QCOMPARE(w.find<QLabel>(QStringLiteral("heroExplanation"))->text(), explanation);
    auto *toggle = w.find<QCheckBox>(QStringLiteral("trayToggle"));
    QCOMPARE(toggle->text(), trayToggle);
    // The spoken name has to change together with the visible one, or a screen reader would talk
    // about the other platform's tray.
    QCOMPARE(toggle->accessibleName(), trayToggle);
    // The setup panel speaks the same platform's words.
    auto *permissions = w.find<QWidget>(QStringLiteral("permissionsCard"));
    QVERIFY(permissions);
    QCOMPARE(permissions->findChild<kit::SymbolLabel *>(QStringLiteral("cardTitle"))->text(), permissionsTitle);
}

void TestSettingsView::keysSaveAndReload_data()
{
    QTest::addColumn<QString>("focus"); // where the focus is when the keys are pressed
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("saves"); // else reloads

    // The platform's own keys for saving. If it has none, the sequence is empty, and the test
    // stops at its first check.
    const QKeySequence save = QKeySequence::keyBindings(QKeySequence::Save).value(0);
    QTest::newRow("Save keys in a text field") << "triggerField" << save << true;
    QTest::newRow("Save keys on a slider") << "vadThresholdSlider" << save << true;
    // The focus stands on the other button, so the keys have to go to the save and not to the
    // button that has the focus.
    QTest::newRow("Save keys on Reload") << "reloadButton" << save << true;
    // The letters come from the ampersands in the button texts and have to be changed together
    // with them.
    QTest::newRow("Save changes by its mnemonic") << "languageField" << QKeySequence(Qt::ALT | Qt::Key_S) << true;
    QTest::newRow("Reload by its mnemonic") << "triggerField" << QKeySequence(Qt::ALT | Qt::Key_R) << false;
}

// Keys act on the whole window: an edit is saved, or the file read again, wherever the focus stands.
void TestSettingsView::keysSaveAndReload()
{
    QFETCH(QString, focus);
    QFETCH(QKeySequence, keys);
    QFETCH(bool, saves);
    QVERIFY(!keys.isEmpty());

    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // Shortcuts are given to the active window only, so this has to happen before any keys are
    // pressed.
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto *language = w.find<QLineEdit>(QStringLiteral("languageField"));
    language->setFocus();
    language->selectAll();
    QTest::keyClicks(language, QStringLiteral("nl"));
    // The unsaved edit tells a save from a reload: a save puts nl into the file, and a reload puts
    // de back into the field.
    QCOMPARE(w.store.draft().language, QStringLiteral("nl"));
    // Meanwhile another program changes the file's trigger.
    QString outside = scratch.original;
    // Taken from the file as it is, so the replacement does not depend on how the fixture writes
    // its list.
    const QString triggerLine = lineUnder(outside, QStringLiteral("hotkeys"), QStringLiteral("trigger"));
    QVERIFY(!triggerLine.isEmpty());
    outside.replace(triggerLine, QStringLiteral("trigger = [\"ctrl+alt+m\"]"));
    QVERIFY(writeFile(scratch.path, outside.toUtf8()));

    QWidget *target = w.find<QWidget>(focus);
    QVERIFY(target);
    target->setFocus();
    // Sent to the window and not to a button, so the keys have to find their way as they do for a
    // user.
    QTest::keySequence(&w.window, keys);
    // A mnemonic clicks its button as a click with the mouse would show: a moment later.
    if (saves) {
        QTRY_COMPARE(w.store.status(), QStringLiteral("Saved"));
        QCOMPARE(lineUnder(readFile(scratch.path), QStringLiteral("model"), QStringLiteral("language")),
                 QStringLiteral("language = 'nl'"));
    } else {
        QTRY_COMPARE(w.store.draft().trigger, QStringLiteral("ctrl+alt+m"));
        QCOMPARE(language->text(), QStringLiteral("de"));
        // The reload has taken over the other program's change and left the file as that program
        // wrote it.
        QCOMPARE(readFile(scratch.path), outside);
    }
}

void TestSettingsView::closeWhileASaveWaits_data()
{
    QTest::addColumn<bool>("fileBroken"); // by the other save, before it lets go
    QTest::newRow("the save then writes the file") << false;
    QTest::newRow("the save then fails") << true;
}

// Another save of this user holds the file's lock while the window saves and is closed: the header tells that
// the save waits, and the window stays until the edit is in the file, or the reason it is not is shown.
void TestSettingsView::closeWhileASaveWaits()
{
    QFETCH(bool, fileBroken);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // Goes straight into the draft, as this test is about the save and the closing and not about
    // typing.
    w.store.setField(&ConfigDraft::language, QStringLiteral("nl"));

    // Two one-way channels to the other process: over the first it tells that it holds the lock,
    // and over the second it is told to end.
    int ready[2];
    int release[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(release), 0);
    const QByteArray path = QFile::encodeName(scratch.path);
    // A real second process, so the lock is contended in the way that two running programs would
    // do it.
    const pid_t pid = ::fork();
    // The child leaves by _exit on every path. A normal return would run the rest of the test a
    // second time, and the destructors would remove the temporary directory under the parent. The
    // codes 3, 4 and 5 tell which step failed. The lock is not released by hand, so it ends with
    // the process.
    if (pid == 0) {
        ConfigFile running(path);
        if (!running.locked())
            ::_exit(3);
        ::write(ready[1], "x", 1);
        char byte = 0;
        // Waits here, holding the lock, until the parent sends its byte.
        if (::read(release[0], &byte, 1) != 1)
            ::_exit(4);
        // A folder where the file was: no save can replace it, whoever runs it.
        if (byte == 'b' && (::unlink(path.constData()) != 0 || ::mkdir(path.constData(), 0700) != 0))
            ::_exit(5);
        ::_exit(0);
    }
    // Set up after the fork, in the parent only. It closes both ends of both pipes however the
    // test is left.
    const auto closePipes = qScopeGuard([&] {
        for (const int fd : {ready[0], ready[1], release[0], release[1]})
            ::close(fd);
    });
    char byte = 0;
    // The save must not start before the lock is held elsewhere, or it would simply succeed and
    // there would be no waiting to look at.
    QCOMPARE(::read(ready[0], &byte, 1), 1);

    QString waitingStatus;
    // What the timer sees is only noted and judged later. A failed check inside the lambda would
    // leave it before the other save is told to end, and the waiting save would go on waiting.
    bool stayedWhileWaiting = false;
    // Runs inside the waiting save: the user closes the window, then the other save ends.
    QTimer::singleShot(0, w.view, [&] {
        waitingStatus = w.status()->text();
        w.window.close();
        // Gives the close the chance to take effect, so that a window which wrongly went away
        // would be noticed on the next line.
        QCoreApplication::processEvents();
        stayedWhileWaiting = w.window.isVisible();
        ::write(release[1], fileBroken ? "b" : "x", 1);
    });
    // The click comes back only when the save has ended. The timer above fires in between, out of
    // the events that are handled while the save waits.
    w.click(QStringLiteral("saveButton"));
    int wstatus = 0;
    QCOMPARE(::waitpid(pid, &wstatus, 0), pid);
    // Shows that the other process took the lock and did its part; otherwise the results below
    // would mean something else.
    QVERIFY2(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0, qPrintable(QString::number(wstatus)));

    QCOMPARE(waitingStatus, QStringLiteral("Waiting for another save of this file…"));
    QVERIFY(stayedWhileWaiting);
    if (!fileBroken) {
        QCOMPARE(w.store.status(), QStringLiteral("Saved"));
        QVERIFY(readFile(scratch.path).contains(QStringLiteral("language = 'nl'")));
        // The close asked for during the save was put off, not forgotten, and is carried out once
        // the edit is in the file.
        QTRY_VERIFY(!w.window.isVisible());
    } else {
        QCOMPARE(w.store.status(), QStringLiteral("Save failed"));
        QVERIFY(w.showsFailure());
        QVERIFY(w.error()->isVisible());
        // Gives a close that was put off every chance to happen, because here it must not: the
        // window has to stay for the reason to be read.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(w.window.isVisible());
        // The user has seen why: the next close ends it.
        QVERIFY(w.window.close());
        QVERIFY(!w.window.isVisible());
        // Only an empty folder can be removed this way, so this also shows that the failed save
        // left nothing inside it.
        QVERIFY(QDir().rmdir(scratch.path));
    }
}

void TestSettingsView::captionedControlsOfACardInOneColumn_data()
{
    QTest::addColumn<qreal>("pointSize");
    QTest::newRow("usual text") << 10.0;
    QTest::newRow("large text") << 24.0;
}

// Pickers and sliders behind captions of different lengths start at one x within their card.
void TestSettingsView::captionedControlsOfACardInOneColumn()
{
    QFETCH(qreal, pointSize);
    const QFont before = QApplication::font();
    // Restores the application's font also when a check below fails, and after the window has been
    // destroyed.
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QFont font = before;
    font.setPointSizeF(pointSize);
    QApplication::setFont(font);
    Scratch scratch;
    Window w(scratch.path);
    QVERIFY(w.ok);
    // Each inner list names two controls of the same card. Controls of different cards are not
    // compared, so every card may have a column of its own.
    const QList<QStringList> cards{{QStringLiteral("modelPicker"), QStringLiteral("devicePicker")},
                                   {QStringLiteral("vadThresholdSlider"), QStringLiteral("feedbackVolumeSlider")}};
    for (const QStringList &names : cards) {
        QList<int> starts;
        for (const QString &name : names) {
            QWidget *control = w.find<QWidget>(name);
            QVERIFY2(control, qPrintable(name));
            // Measured in the view's coordinates, because each control sits in a row of its own
            // and its own x would say nothing about the others.
            starts << control->mapTo(w.view, QPoint()).x();
        }
        // Comparing the first with the last is enough for pairs; a longer list would need its
        // middle entries compared as well.
        QVERIFY2(starts.first() == starts.last(),
                 qPrintable(names.join(u' ') + u' ' + QString::number(starts.first()) + u' '
                            + QString::number(starts.last())));
    }
}

// Supplies the main function with a QApplication. The generated file has to be included after the
// class, because it defines the meta-object code for a class declared in this source file.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
