#include "ui/setup/OnboardingView.h"

#include "config/ConfigStore.h"
#include "download/ModelDownloadRunner.h"
#include "readiness/ReadinessChecker.h"
#include "ui/kit/Kit.h"
#include "ui/setup/ReadinessRow.h"
#include "ui/setup/SystemPaneOpener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermissions>
#endif

namespace {

// Shared by the constructor and showModelSize(), so the subtitle keeps its wording when the draft
// changes.
QString modelSubtitle(const QString &modelSize)
{
    return QStringLiteral("Recommended: ") + modelSize
        + QStringLiteral(". This can be a large download, but stays local after it finishes.");
}

kit::WrappedLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new kit::WrappedLabel(text, parent);
    kit::setTextColor(label, kit::SemanticColor::SecondaryText);
    return label;
}

// A symbol beside a text that wraps: a setup error can be long, and must never widen the window.
QWidget *warningLabel(const QString &text, QWidget *parent)
{
    auto *warning = new QWidget(parent);
    warning->setObjectName(QStringLiteral("setupErrorWarning"));
    kit::setTextColor(warning, kit::SemanticColor::Orange);
    auto *layout = new QHBoxLayout(warning);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kit::defaultSpacing);
    auto *symbol = new kit::SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), warning);
    symbol->setObjectName(QStringLiteral("setupErrorSymbol"));
    auto *label = new kit::WrappedLabel(text, warning);
    label->setObjectName(QStringLiteral("setupErrorText"));
    label->setWrapAnywhere(true);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return warning;
}

// The button starts without a parent and gets one from addWidget(), so layout must already sit
// inside a card. Returning the button lets callers connect it in the same expression.
QPushButton *leadingButton(const QString &objectName, const QString &text, QVBoxLayout *layout)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

// Holds the download's status line and lays it out itself. A new text that needs the height the line has
// repaints the line alone: held in the card's layout, each one would lay the whole window out again, and a
// flood of output brings one a frame.
class StatusLine : public QWidget {
public:
    StatusLine(kit::WrappedLabel *label, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_label(label)
    {
        label->setParent(this);
        setSizePolicy(label->sizePolicy());
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::max(m_label->heightForWidth(width), m_label->minimumHeight());
    }
    QSize sizeHint() const override { return m_label->sizeHint().expandedTo(m_label->minimumSize()); }
    QSize minimumSizeHint() const override { return m_label->minimumSizeHint().expandedTo(m_label->minimumSize()); }

protected:
    bool event(QEvent *event) override
    {
        // The label's own requests end here; the layouts above hear of what changes for them.
        if (event->type() == QEvent::LayoutRequest) {
            settle();
            return true;
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *) override
    {
        m_label->setGeometry(rect());
        // At another width the layouts may have answered from what they learnt of an earlier text.
        settle();
    }

private:
    void settle()
    {
        const QSize least = minimumSizeHint();
        if (heightForWidth(width()) != height() || least != m_least) {
            m_least = least;
            updateGeometry();
        }
    }

    kit::WrappedLabel *m_label;
    QSize m_least;
};

constexpr QLatin1String microphoneAnchor("Privacy_Microphone");

// The least width of a setup card beside the other, in average characters.
constexpr int cardLeastColumn = 24;

} // namespace

OnboardingView::OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent,
                               kit::Platform platform)
    : QWidget(parent)
    , m_store(store)
    , m_setupError(std::move(setupError))
    , m_platform(platform)
    , m_systemOpener(std::make_unique<SystemPaneOpener>())
    , m_opener(m_systemOpener.get())
    , m_runner(new ModelDownloadRunner(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    kit::Card::Look panelLook;
    panelLook.radius = 22;
    panelLook.fill = kit::Tone{kit::SemanticColor::Accent, 0.08};
    panelLook.outline = kit::Tone{kit::SemanticColor::Accent, 0.25};
    panelLook.outlineWidth = 1;
    panelLook.padding = 20;
    panelLook.spacing = 14;
    auto *panel = new kit::Card(panelLook, this);
    panel->setObjectName(QStringLiteral("onboardingPanel"));
    m_panel = panel;
    // The frame hugs its content; a taller place leaves the room below it.
    outer->addWidget(panel, 0, Qt::AlignTop);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *title = new QLabel(tr("First-run setup"), panel);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = kit::font(kit::TextStyle::Title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    auto *explanation = secondaryText(
        tr("Finish these one-time steps before Murmex can listen globally and type into other apps."), panel);
    explanation->setObjectName(QStringLiteral("onboardingExplanation"));
    header->addWidget(explanation);
    if (m_setupError && !m_setupError->isEmpty())
        header->addWidget(warningLabel(*m_setupError, panel));
    panel->contentLayout()->addLayout(header);

    // Side by side where both cards have room, one above the other below that.
    auto *cards = new kit::ReflowLayout(kit::ReflowLayout::Columns::Equal);
    cards->setSpacing(12);
    cards->setLeastColumn(cardLeastColumn);
    kit::Card *modelCard = setupCard(
        QStringLiteral("1. Download the local model"), modelSubtitle(m_store.draft().modelSize),
        QStringLiteral("arrow.down.circle"), [this](QVBoxLayout *content) {
            m_downloadButton = leadingButton(QStringLiteral("downloadButton"), tr("&Download recommended model"),
                                             content);
            connect(m_downloadButton, &QPushButton::clicked, this, &OnboardingView::downloadRecommendedModel);
            m_statusLabel = secondaryText(m_modelStatus, nullptr);
            m_statusLabel->setObjectName(QStringLiteral("modelStatus"));
            // The tool's output may hold words longer than any card.
            m_statusLabel->setWrapAnywhere(true);
            m_statusLabel->setFont(kit::font(kit::TextStyle::Caption));
            kit::setLive(m_statusLabel);
            content->addWidget(new StatusLine(m_statusLabel));
        });
    modelCard->setObjectName(QStringLiteral("modelCard"));
    m_modelSubtitle = modelCard->findChild<kit::WrappedLabel *>(QStringLiteral("cardSubtitle"));
    kit::Card *permissionsCard = m_platform == kit::Platform::MacOS
        ? setupCard(QStringLiteral("2. Enable Mac permissions"),
                    QStringLiteral("macOS requires explicit trust for the global hotkey, text injection, "
                                   "and microphone."),
                    QStringLiteral("lock.shield"), [this](QVBoxLayout *content) { macPermissions(content); })
        : setupCard(tr("2. Enable Linux permissions"),
                    tr("Murmex needs access to the input devices for the global hotkey and for typing into other apps, "
                       "and a microphone."),
                    QStringLiteral("lock.shield"), [this](QVBoxLayout *content) { linuxReadiness(content); });
    permissionsCard->setObjectName(QStringLiteral("permissionsCard"));
    panel->contentLayout()->addLayout(cards);
    cards->addWidget(modelCard);
    cards->addWidget(permissionsCard);
    m_cards = cards;

    connect(&m_store, &ConfigStore::draftChanged, this, &OnboardingView::showModelSize);
    connect(m_runner, &ModelDownloadRunner::runningChanged, this, &OnboardingView::setDownloading);
    connect(m_runner, &ModelDownloadRunner::statusChanged, this, &OnboardingView::setModelStatus);
}

// Defined here rather than in the header, which only forward-declares PaneOpener: the unique_ptr
// needs the complete type to delete it.
OnboardingView::~OnboardingView() = default;

// The cards' layout knows only the width it needs itself, so the panel's side margins are added.
// If the cards need 600 and each margin is 20, the result is 640. The outer layout has no margins
// and adds nothing.
int OnboardingView::sideBySideWidth() const
{
    const QMargins padding = m_panel->contentLayout()->contentsMargins();
    return m_cards->sideBySideWidth() + padding.left() + padding.right();
}

void OnboardingView::macPermissions(QVBoxLayout *content)
{
    connect(leadingButton(QStringLiteral("inputMonitoringButton"), tr("Open &Input Monitoring"), content),
            &QPushButton::clicked, this, [this] { openPrivacyPane(QStringLiteral("Privacy_ListenEvent")); });
    connect(leadingButton(QStringLiteral("accessibilityButton"), tr("Open &Accessibility"), content),
            &QPushButton::clicked, this, [this] { openPrivacyPane(QStringLiteral("Privacy_Accessibility")); });
    connect(leadingButton(QStringLiteral("microphoneButton"), tr("Request &Microphone"), content),
            &QPushButton::clicked, this, &OnboardingView::requestMicrophone);
}

void OnboardingView::linuxReadiness(QVBoxLayout *content)
{
    m_hotkeyRow = new ReadinessRow(tr("Global hotkey"));
    m_hotkeyRow->setObjectName(QStringLiteral("hotkeyRow"));
    content->addWidget(m_hotkeyRow);
    m_typingRow = new ReadinessRow(tr("Typing into other apps"));
    m_typingRow->setObjectName(QStringLiteral("typingRow"));
    content->addWidget(m_typingRow);
    m_microphoneRow = new ReadinessRow(tr("Microphone"));
    m_microphoneRow->setObjectName(QStringLiteral("microphoneRow"));
    content->addWidget(m_microphoneRow);
    m_soundSettingsButton = new QPushButton(tr("&Open Sound Settings"), m_microphoneRow);
    m_soundSettingsButton->setObjectName(QStringLiteral("soundSettingsButton"));
    m_soundSettingsButton->hide();
    m_microphoneRow->extras()->addWidget(m_soundSettingsButton, 0, Qt::AlignLeft);
    connect(m_soundSettingsButton, &QPushButton::clicked, this, [this] { openPrivacyPane(microphoneAnchor); });
    auto *checkAgain = leadingButton(QStringLiteral("checkAgainButton"), tr("&Check again"), content);
    connect(checkAgain, &QPushButton::clicked, this, &OnboardingView::checkReadiness);
    m_readinessNews = new kit::Announcer(m_hotkeyRow->parentWidget());
    m_readinessNews->setObjectName(QStringLiteral("readinessNews"));

    m_checker = new ReadinessChecker(this);
    connect(m_checker, &ReadinessChecker::hotkeyChecked, this, &OnboardingView::showHotkey);
    connect(m_checker, &ReadinessChecker::typingChecked, this, &OnboardingView::showTyping);
    connect(m_checker, &ReadinessChecker::microphoneChecked, this, &OnboardingView::showMicrophone);
}

void OnboardingView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The first checks start once the window has been drawn, so that they never hold up its first drawing.
    if (m_checker && !m_checkedOnce) {
        // Set before the call is queued: another paint may arrive before the queued check runs,
        // and would otherwise queue a second one.
        m_checkedOnce = true;
        // Queued, so that the rows are changed from the event loop and not in the middle of
        // painting.
        QMetaObject::invokeMethod(this, &OnboardingView::checkReadiness, Qt::QueuedConnection);
    }
}

// Without a checker, as on macOS, the sources are dropped.
void OnboardingView::setReadinessSources(ReadinessSources sources)
{
    if (m_checker)
        m_checker->setSources(std::move(sources));
}

void OnboardingView::checkReadiness()
{
    if (!m_checker)
        return;
    m_checkedOnce = true;
    // Before the rows change: each row lays out the window at once, the button's room included. Shown after
    // them, where a sound settings program is installed, it would wait for a layout pass of its own.
    m_soundSettingsButton->setVisible(m_opener->canOpenPrivacyPane(microphoneAnchor));
    for (ReadinessRow *row : {m_hotkeyRow, m_typingRow, m_microphoneRow})
        row->showChecking();
    m_changes.clear();
    m_awaitedAnswers = 3;
    m_checker->check();
}

// The row is updated before answered() is called, because answered() reads the row's summary,
// which is empty while the row still shows "Checking…". showTyping() and showMicrophone() keep the
// same order.
void OnboardingView::showHotkey(ReadinessCheck::Hotkey state)
{
    switch (state) {
    case ReadinessCheck::Hotkey::Ready:
        m_hotkeyRow->showMet(tr("Keyboard devices can be read."));
        break;
    case ReadinessCheck::Hotkey::Unreadable:
        // The command stays out of tr(), as a translation could break it. The note is needed
        // because a new group membership only counts from the next login.
        m_hotkeyRow->showUnmet(tr("Keyboard devices in /dev/input cannot be read."),
                               QStringLiteral("sudo usermod -aG input $USER"), tr("Then log out and back in."));
        break;
    case ReadinessCheck::Hotkey::NoKeyboard:
        // No fix is passed, so the row hides both its command and its note.
        m_hotkeyRow->showUnmet(tr("No keyboard device was found in /dev/input."));
        break;
    }
    answered(m_hotkeyRow);
}

void OnboardingView::showTyping(ReadinessCheck::Typing state)
{
    switch (state) {
    case ReadinessCheck::Typing::Ready:
        m_typingRow->showMet(tr("/dev/uinput can be written."));
        break;
    case ReadinessCheck::Typing::Missing:
        m_typingRow->showUnmet(tr("/dev/uinput is missing."), QStringLiteral("sudo modprobe uinput"));
        break;
    case ReadinessCheck::Typing::Unwritable:
        // The two literals join into one shell line. It writes a udev rule that tags the device
        // with uaccess, which gives the user at the seat access to it, and then triggers udev. The
        // number in the file name has to sort before systemd's 73-seat-late.rules, where that tag
        // is acted on.
        m_typingRow->showUnmet(
            tr("/dev/uinput cannot be written."),
            QStringLiteral(
                "echo 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"' "
                "| sudo tee /etc/udev/rules.d/60-murmex-uinput.rules && sudo udevadm trigger"));
        break;
    }
    answered(m_typingRow);
}

void OnboardingView::showMicrophone(const std::optional<QString> &description, bool soundServer)
{
    if (description)
        m_microphoneRow->showMet(tr("Found: %1").arg(*description));
    else if (!soundServer)
        m_microphoneRow->showUnmet(tr("No sound server is running, so no microphone can be found."));
    else
        m_microphoneRow->showUnmet(tr("No microphone was found."));
    answered(m_microphoneRow);
}

// Compares a row's new summary with its previous one and collects the differences. Say all three
// rows have answered once, and on "Check again" only typing changes from missing to ready: hotkey
// takes the count from 3 to 2, typing adds its summary and takes it to 1, and the microphone takes
// it to 0, which announces the typing line alone. m_answers outlives a check, while m_changes
// starts empty with each.
void OnboardingView::answered(ReadinessRow *row)
{
    // The first answers are what the window opens with, not news; a later one is news where it differs.
    const QString summary = row->summary();
    const auto last = m_answers.constFind(row);
    if (last != m_answers.cend() && *last != summary)
        m_changes << summary;
    // Stored only after the comparison: insert() overwrites the old summary and may invalidate the
    // iterator.
    m_answers.insert(row, summary);
    // One announcement when the check is over: each would cut the one before it short.
    if (--m_awaitedAnswers == 0 && !m_changes.isEmpty())
        m_readinessNews->announce(m_changes.join(u'\n'));
}

// Lays out heading, subtitle and then whatever content adds. The callback runs before this returns
// and is not kept, so it may fill members that the caller uses straight afterwards.
kit::Card *OnboardingView::setupCard(const QString &title, const QString &subtitle, const QString &systemImage,
                                     const std::function<void(QVBoxLayout *)> &content)
{
    kit::Card::Look look;
    look.radius = 16;
    look.fill = kit::Tone{kit::SemanticColor::ControlBackground};
    look.outline = std::nullopt;
    look.padding = 16;
    look.spacing = 10;
    auto *card = new kit::Card(look, this);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *heading = new kit::SymbolLabel(systemImage, title, card);
    heading->setObjectName(QStringLiteral("cardTitle"));
    heading->setFont(kit::font(kit::TextStyle::Headline));
    card->contentLayout()->addWidget(heading, 0, Qt::AlignLeft);
    auto *subtitleLabel = secondaryText(subtitle, card);
    // The constructor finds the model card's subtitle by this name.
    subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
    card->contentLayout()->addWidget(subtitleLabel);

    auto *contentLayout = new QVBoxLayout;
    contentLayout->setSpacing(8);
    // Added before it is filled, so that every control has its card as parent from the start.
    card->contentLayout()->addLayout(contentLayout);
    content(contentLayout);
    // Takes up the spare height, so that the controls stay at the top when the card is made taller
    // than its content.
    card->contentLayout()->addStretch(1);
    return card;
}

// The system opener is kept alive even while another is in use, so nullptr can always switch back
// to it. A given opener must stay alive as long as it is set here. The sound settings button
// follows the new opener at the next check.
void OnboardingView::setPaneOpener(PaneOpener *opener)
{
    m_opener = opener ? opener : m_systemOpener.get();
}

void OnboardingView::setToolPath(const QString &path)
{
    m_runner->setToolPath(path);
}

// Reads the same draft value as the subtitle, so the model downloaded is the one the card names.
void OnboardingView::downloadRecommendedModel()
{
    m_runner->start(m_store.draft().modelSize);
}

void OnboardingView::openPrivacyPane(const QString &anchor)
{
    m_opener->openPrivacyPane(anchor);
}

// Opens the pane at once, without waiting for the user to answer the request. With a Qt older than
// 6.5 the pane is all there is.
void OnboardingView::requestMicrophone()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The answer changes nothing here: the user grants the right in the system settings.
    qApp->requestPermission(QMicrophonePermission{}, this, [](const QPermission &) {});
#endif
    openPrivacyPane(QStringLiteral("Privacy_Microphone"));
}

void OnboardingView::showModelSize()
{
    m_modelSubtitle->setText(modelSubtitle(m_store.draft().modelSize));
}

void OnboardingView::setModelStatus(const QString &status)
{
    m_modelStatus = status;
    m_statusLabel->setText(status);
    // A chunk of output may end inside a progress redraw, so the lines shown alternate between short and full
    // ones: the line keeps the tallest height of the run, so that the card is not laid out and drawn again
    // at each of them.
    if (m_isDownloading && m_statusLabel->isVisible()) {
        const int needed = m_statusLabel->heightForWidth(m_statusLabel->width());
        if (needed > m_statusLabel->minimumHeight())
            m_statusLabel->setMinimumHeight(needed);
    }
    // The run's end is news; its progress is not, a reader would hear little else.
    if (!m_isDownloading)
        kit::announce(m_statusLabel);
}

void OnboardingView::setDownloading(bool downloading)
{
    m_isDownloading = downloading;
    if (!downloading)
        m_statusLabel->setMinimumHeight(0);
    m_downloadButton->setText(downloading ? tr("Downloading…") : tr("&Download recommended model"));
    // A focused button that disables itself hands the focus on to the next action, where a key press meant
    // for the download would land. The status line that tells of the run holds it meanwhile.
    QWidget *focused = window()->focusWidget();
    if (downloading && focused == m_downloadButton)
        m_statusLabel->setFocus(Qt::OtherFocusReason);
    m_downloadButton->setEnabled(!downloading);
    if (!downloading && focused == m_statusLabel)
        m_downloadButton->setFocus(Qt::OtherFocusReason);
}
