#include "ui/settings/SettingsView.h"

#include "config/ConfigStore.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Card.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Divider.h"
#include "ui/kit/ReflowLayout.h"
#include "ui/kit/Style.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/kit/WrappedLabel.h"
#include "ui/setup/OnboardingView.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using kit::SemanticColor;
using kit::TextStyle;

namespace {

constexpr int sidebarWidth = 245;
constexpr int dividerWidth = 1;
constexpr int columnInset = 28;
// A Linux desktop may give the window half a small screen, or a tile at a scale of 2: the window goes down to
// that, and its content reflows and scrolls. The Mac window keeps its own least size.
constexpr QSize macMinimum{980, 720};
constexpr QSize linuxMinimum{336, 240};
// Folded, the column keeps this inset and the sidebar gives its room to the cards.
constexpr int foldedInset = 8;
// The least width of the column beside the sidebar, in average characters; narrower, the sidebar folds.
constexpr int columnBesideSidebar = 40;

// Makes a label that shows its content literally: with PlainText, QLabel does not look for markup
// in it. Without a color the label keeps the one from its palette. The text stays on one line
// unless the caller turns word wrap on, so its full length counts towards the label's minimum
// width.
QLabel *text(const QString &content, QWidget *parent, const QFont &font, std::optional<SemanticColor> color = std::nullopt)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (color)
        kit::setTextColor(label, *color);
    return label;
}

QFont bold(QFont font)
{
    font.setWeight(QFont::Bold);
    return font;
}

// A control with its label in front: the label keeps its natural width, the control takes the rest.
QWidget *labelled(const QString &label, QWidget *control, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kit::defaultSpacing);
    auto *caption = text(label, row, kit::font(TextStyle::Body));
    caption->setObjectName(QStringLiteral("controlCaption"));
    caption->setBuddy(control);
    control->setParent(row);
    layout->addWidget(caption);
    layout->addWidget(control, 1);
    return row;
}

// Keeps the captions in front of a card's controls as wide as the widest of them, so that the controls start
// in one column, at any text size.
class CaptionColumn : public QObject {
public:
    CaptionColumn(QWidget *card, QList<QLabel *> captions)
        : QObject(card)
        , m_captions(std::move(captions))
    {
        card->installEventFilter(this);
        align();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const auto type = event->type();
        if (type == QEvent::Polish || type == QEvent::FontChange || type == QEvent::StyleChange
            || type == QEvent::ApplicationFontChange)
            align();
        return false;
    }

private:
    void align()
    {
        int widest = 0;
        for (QLabel *caption : m_captions) {
            caption->setMinimumWidth(0);
            widest = std::max(widest, caption->sizeHint().width());
        }
        for (QLabel *caption : m_captions)
            caption->setMinimumWidth(widest);
    }

    QList<QLabel *> m_captions;
};

} // namespace

SettingsView::SettingsView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent,
                           kit::Platform platform, Build build)
    : QWidget(parent)
    , m_store(store)
    , m_setupError(std::move(setupError))
    , m_platform(platform)
{
    setMinimumSize(platform == kit::Platform::MacOS ? macMinimum : linuxMinimum);
    // The first focus rests on the view itself, which no Tab reaches, so the first Tab lands on "Reload".
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(tr("Settings"));
    setFocus();

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_sidebar = sidebar();
    root->addWidget(m_sidebar);
    m_divider = new kit::Divider(Qt::Vertical, this);
    root->addWidget(m_divider);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("contentScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Content wider than the window (large text, a narrow screen) scrolls sideways rather than being cut.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own: Tab goes through the controls, and the area follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    scroll->viewport()->setAutoFillBackground(true);
    root->addWidget(scroll, 1);

    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("content"));
    // Its own drawing is a flat fill, so a change of height (a setup row that gains a line) repaints what moved,
    // not the texts above it.
    content->setAttribute(Qt::WA_StaticContents);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
    column->setSpacing(18);
    m_scroll = scroll;
    m_column = column;
    m_hero = hero();
    column->addWidget(m_hero);
    m_onboarding = new OnboardingView(m_store, m_setupError, content, m_platform);
    column->addWidget(m_onboarding);

    const QList<settings::Option> modes{{QStringLiteral("Push to talk"), QStringLiteral("push_to_talk")},
                                        {QStringLiteral("Toggle"), QStringLiteral("toggle")}};
    column->addWidget(section(QStringLiteral("Dictation"), QStringLiteral("How Murmex listens and cancels."),
                              {
                                  picker(tr("Mode"), QStringLiteral("modePicker"), &ConfigDraft::hotkeyMode, modes),
                                  textField(tr("Trigger hotkey"), QStringLiteral("triggerField"), &ConfigDraft::trigger),
                                  textField(tr("Cancel hotkey"), QStringLiteral("cancelField"), &ConfigDraft::cancel),
                              }));
    if (build == Build::AtOnce) {
        addCardsBelowTheFold(column, column->count());
    } else {
        // Room for the cards to come, so that the first drawing scrolls as the finished window does.
        m_pendingColumn = column;
        m_placeholderIndex = column->count();
        column->addSpacing(4 * (column->itemAt(m_placeholderIndex - 1)->sizeHint().height() + column->spacing()));
    }
    // Short content stays at the top instead of spreading over a tall window.
    column->addStretch(1);
    scroll->setWidget(content);

    connect(&m_store, &ConfigStore::statusChanged, this, &SettingsView::showStatus);
    connect(&m_store, &ConfigStore::errorMessageChanged, this, &SettingsView::showStatus);
    connect(&m_store, &ConfigStore::saveEnded, this, &SettingsView::saveEnded);
    showStatus();
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWidget *top = window(); top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
}

bool SettingsView::eventFilter(QObject *watched, QEvent *event)
{
    // A save that waits for another one runs the event loop, where a close (the window's, or the desktop's quit)
    // would end the program before the edit is in the file; the window stays until the save has ended.
    if (watched == m_watchedWindow && event->type() == QEvent::Close && m_store.isSaving()) {
        event->ignore();
        m_closeAfterSave = true;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::saveEnded()
{
    if (!std::exchange(m_closeAfterSave, false))
        return;
    // A failed save keeps the window, and the edit in it, with the reason in the header; the next close ends it.
    if (m_store.statusKind() == ConfigStore::StatusKind::Saved && m_watchedWindow)
        QMetaObject::invokeMethod(m_watchedWindow, &QWidget::close, Qt::QueuedConnection);
}

// Inserts four cards starting at index, which moves on by one after each so that they keep the
// order written here. Given 3, they land at 3, 4, 5 and 6, and whatever stood at 3, such as the
// final stretch, moves behind them. Each call adds a fresh set, so it must run just once per view.
void SettingsView::addCardsBelowTheFold(QVBoxLayout *column, int index)
{
    // For settings whose stored value doubles as the text in the menu.
    auto same = [](std::initializer_list<const char *> values) {
        QList<settings::Option> options;
        for (const char *value : values)
            options.append({QLatin1String(value), QLatin1String(value)});
        return options;
    };
    const QList<settings::Option> methods{{QStringLiteral("Inject text"), QStringLiteral("inject")},
                                          {QStringLiteral("Clipboard"), QStringLiteral("clipboard")}};

    column->insertWidget(
        index++,
        section(QStringLiteral("Model & performance"), QStringLiteral("Local Whisper model and compute defaults."),
                {
                    picker(tr("Model"), QStringLiteral("modelPicker"), &ConfigDraft::modelSize,
                           same({"tiny.en", "base.en", "small.en", "distil-small.en", "medium.en", "large-v3"})),
                    picker(tr("Device"), QStringLiteral("devicePicker"), &ConfigDraft::modelDevice,
                           same({"auto", "cpu", "cuda"})),
                    textField(tr("Language"), QStringLiteral("languageField"), &ConfigDraft::language),
                }));
    column->insertWidget(
        index++,
        section(QStringLiteral("Output"), QStringLiteral("Where dictated text goes after transcription."),
                {
                    toggle(tr("Auto paste"), QStringLiteral("autoPasteToggle"), &ConfigDraft::autoPaste),
                    toggle(tr("Also copy to clipboard"), QStringLiteral("copyToClipboardToggle"),
                           &ConfigDraft::copyToClipboard),
                    picker(tr("Method"), QStringLiteral("methodPicker"), &ConfigDraft::outputMethod, methods),
                }));
    // The limits given to slider() are the values at the two ends of the knob's travel. For the
    // VAD threshold, the middle position gives 0.1 + 0.85 * 0.5 = 0.525, and an arrow key moves it
    // by a hundredth of the span, 0.0085.
    column->insertWidget(
        index++,
        section(
            QStringLiteral("Audio & feedback"), QStringLiteral("Noise handling and confirmation sounds."),
            {
                toggle(tr("Voice activity detection"), QStringLiteral("vadToggle"), &ConfigDraft::vadEnabled),
                slider(tr("VAD threshold"), QStringLiteral("vadThresholdSlider"), &ConfigDraft::vadThreshold, 0.1, 0.95),
                toggle(tr("Mute other apps while recording"), QStringLiteral("muteOtherAppsToggle"),
                       &ConfigDraft::muteOtherApps),
                toggle(tr("Feedback sounds"), QStringLiteral("feedbackToggle"), &ConfigDraft::feedbackEnabled),
                slider(tr("Feedback volume"), QStringLiteral("feedbackVolumeSlider"), &ConfigDraft::feedbackVolume, 0.0,
                       1.0),
            }));
    // The platform changes only the wording of the first toggle; both wordings write the same
    // trayEnabled field.
    column->insertWidget(
        index++,
        section(QStringLiteral("Advanced"), QStringLiteral("Tray and logging."),
                {
                    toggle(m_platform == kit::Platform::MacOS ? tr("Show menu-bar item") : tr("Show tray icon"),
                           QStringLiteral("trayToggle"), &ConfigDraft::trayEnabled),
                    picker(tr("Log level"), QStringLiteral("logLevelPicker"), &ConfigDraft::logLevel,
                           same({"trace", "debug", "info", "warn", "error"})),
                }));
}

int SettingsView::foldWidth() const
{
    if (m_platform == kit::Platform::MacOS)
        return 0;
    return sidebarWidth + dividerWidth + 2 * columnInset + fontMetrics().averageCharWidth() * columnBesideSidebar;
}

bool SettingsView::isSidebarFolded() const
{
    return m_sidebar->isHidden();
}

void SettingsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Decided by the width alone, so a fold never changes its own outcome.
    const bool fold = width() < foldWidth();
    if (fold == isSidebarFolded())
        return;
    m_sidebar->setHidden(fold);
    m_divider->setHidden(fold);
    m_headerPath->setVisible(fold);
    const int inset = fold ? foldedInset : columnInset;
    m_column->setContentsMargins(inset, inset, inset, inset);
}

// Starts the second half of a split build. With Build::AtOnce, m_pendingColumn is null and this
// only paints. A view that is never painted keeps its spacer, and isComplete() stays false.
void SettingsView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Queued, so that it runs once this drawing has reached the screen.
    if (m_pendingColumn && !m_completionQueued) {
        // Further paints can arrive before the queued call runs; the flag keeps them from queuing
        // it again.
        m_completionQueued = true;
        QMetaObject::invokeMethod(this, &SettingsView::completeBuild, Qt::QueuedConnection);
    }
}

// Replaces the spacer with the real cards and reports it. It is reached only through paintEvent(),
// so completed() is not emitted for a view built with Build::AtOnce; ask isComplete() before
// waiting for the signal.
void SettingsView::completeBuild()
{
    if (!m_pendingColumn)
        return;
    // Cleared first, so isComplete() is already true when completed() is emitted and later paints
    // no longer ask for a build.
    QVBoxLayout *column = std::exchange(m_pendingColumn, nullptr);
    // takeAt() hands the item over to the caller, so it is deleted here. Removing it first frees
    // its index for the first card.
    delete column->takeAt(m_placeholderIndex);
    addCardsBelowTheFold(column, m_placeholderIndex);
    Q_EMIT completed();
}

// Settles the width first, then asks the header and the setup panel how tall they are at that
// width, since wrapped text gets shorter as it gets wider. The cards below are left out of the
// height on purpose of scrolling: they are reached through the scroll area.
QSize SettingsView::sizeHint() const
{
    // heightForWidth() may answer -1 when a widget has no height that depends on its width; the
    // plain size hint stands in then.
    const auto heightAt = [](const QWidget *widget, int width) {
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
        return height >= 0 ? height : widget->sizeHint().height();
    };
    const QMargins margins = m_column->contentsMargins();
    // The content's minimum width includes the column's margins. They are taken off here to
    // compare bare column widths and added back in the sum below: a minimum of 700 leaves 700 - 28
    // - 28 = 644, and if the setup cards want 720 side by side, 720 wins.
    const int least = m_scroll->widget()->minimumSizeHint().width() - margins.left() - margins.right();
    const int column = qMax(least, m_onboarding->sideBySideWidth());
    // The column is always longer than the window, so its scroll bar takes its room beside it.
    const int bar = m_scroll->verticalScrollBar()->sizeHint().width();
    const int width = sidebarWidth + dividerWidth + margins.left() + column + margins.right() + bar;
    const int height = margins.top() + heightAt(m_hero, column) + m_column->spacing() + heightAt(m_onboarding, column)
        + margins.bottom();
    // Width and height are raised separately: 900 x 800 becomes 980 x 800.
    return QSize(width, height).expandedTo(minimumSize());
}

// Builds the fixed left panel from top to bottom: brand, divider, section names, then the path of
// the config file. The path is read from the store once, while building.
QWidget *SettingsView::sidebar()
{
    auto *bar = new kit::Card(kit::Card::Look{.radius = 0,
                                              .fill = kit::Tone{SemanticColor::ThinMaterial},
                                              .outline = std::nullopt,
                                              .padding = 22,
                                              .spacing = 18},
                              this);
    bar->setObjectName(QStringLiteral("sidebar"));
    bar->setFixedWidth(sidebarWidth);
    QVBoxLayout *items = bar->contentLayout();
    items->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *brand = new QWidget(bar);
    brand->setObjectName(QStringLiteral("brand"));
    // Large text wraps within the sidebar's width, between words; where the name no longer fits beside the
    // symbol, it goes under it.
    auto *brandRow = new kit::ReflowLayout(kit::ReflowLayout::Columns::Natural, brand);
    brandRow->setSpacing(12);
    auto *mark = new kit::SymbolIcon(QStringLiteral("mic.circle.fill"), brand);
    mark->setFont(kit::systemFont(34, QFont::Normal, kit::FontDesign::Default));
    kit::setTextColor(mark, SemanticColor::Blue);
    brandRow->addWidget(mark);
    auto *names = new QVBoxLayout;
    names->setSpacing(kit::defaultSpacing / 2);
    auto *name = new kit::WrappedLabel(QStringLiteral("Murmex"), brand);
    name->setFont(bold(kit::font(TextStyle::Title3)));
    names->addWidget(name);
    auto *tagline = new kit::WrappedLabel(tr("Native settings"), brand);
    tagline->setObjectName(QStringLiteral("brandTagline"));
    tagline->setFont(kit::font(TextStyle::Body));
    kit::setTextColor(tagline, SemanticColor::SecondaryText);
    names->addWidget(tagline);
    brandRow->addItem(names);
    items->addWidget(brand);

    items->addWidget(new kit::Divider(Qt::Horizontal, bar));

    const std::pair<QString, const char *> sections[]{
        {tr("Dictation"), "keyboard"}, {tr("Model"), "cpu"},          {tr("Output"), "text.cursor"},
        {tr("Audio"), "waveform"},     {tr("Advanced"), "gearshape"},
    };
    for (const auto &[label, symbol] : sections) {
        auto *item = new kit::SymbolLabel(QLatin1String(symbol), label, bar);
        item->setFont(kit::font(TextStyle::Body));
        items->addWidget(item);
    }
    // Takes up the spare height, which pushes the path to the bottom edge.
    items->addStretch(1);

    auto *path = new kit::WrappedLabel(m_store.configPath(), bar);
    path->setObjectName(QStringLiteral("configPathLabel"));
    path->setWrapAnywhere(true);
    // Keeps a long path from eating into the room of the section names; the tooltip set below
    // still holds it in full.
    path->setMaxLines(4);
    path->setFont(kit::font(TextStyle::Caption2));
    path->setToolTip(m_store.configPath());
    kit::setTextColor(path, SemanticColor::SecondaryText);
    items->addWidget(path);
    return bar;
}

QWidget *SettingsView::hero()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("hero"));
    auto *stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto *title = text(tr("Settings"), header, kit::systemFont(34, QFont::Bold, kit::FontDesign::Rounded));
    title->setObjectName(QStringLiteral("heroTitle"));
    stack->addWidget(title);
    const QString explanationText = m_platform == kit::Platform::MacOS
        ? tr("A lean native Mac control panel for local dictation. No browser tab, no webview.")
        : tr("A lean native control panel for local dictation. No browser tab, no webview.");
    auto *explanation = text(explanationText, header, kit::font(TextStyle::Body), SemanticColor::SecondaryText);
    explanation->setObjectName(QStringLiteral("heroExplanation"));
    explanation->setWordWrap(true);
    stack->addWidget(explanation);
    // The sidebar's path, shown here while the sidebar is folded away.
    m_headerPath = new kit::WrappedLabel(m_store.configPath(), header);
    m_headerPath->setObjectName(QStringLiteral("headerConfigPathLabel"));
    m_headerPath->setWrapAnywhere(true);
    m_headerPath->setMaxLines(4);
    m_headerPath->setFont(kit::font(TextStyle::Caption2));
    m_headerPath->setToolTip(m_store.configPath());
    kit::setTextColor(m_headerPath, SemanticColor::SecondaryText);
    m_headerPath->hide();
    stack->addWidget(m_headerPath);

    // The buttons stand at the row's end, or under the status where the width is short of both, so that "Save
    // changes" is never cut off.
    auto *actions = new kit::ReflowLayout(kit::ReflowLayout::Columns::Natural);
    actions->setSpacing(kit::defaultSpacing);
    auto *statusPart = new QWidget(header);
    statusPart->setObjectName(QStringLiteral("statusPart"));
    auto *statusRow = new QHBoxLayout(statusPart);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(kit::defaultSpacing);
    m_statusLabel = new kit::SymbolLabel(QStringLiteral("checkmark.seal.fill"), QString(), statusPart);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setFont(kit::font(TextStyle::Body));
    m_statusLabel->setSpacing(kit::defaultSpacing / 2 + 1);
    m_statusLabel->setLive(true);
    statusRow->addWidget(m_statusLabel, 0, Qt::AlignVCenter);

    m_errorLabel = new kit::WrappedLabel(QString(), statusPart);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWrapAnywhere(true);
    m_errorLabel->setFont(kit::font(TextStyle::Body));
    kit::setTextColor(m_errorLabel, SemanticColor::Red);
    statusRow->addWidget(m_errorLabel, 1, Qt::AlignVCenter);
    actions->addWidget(statusPart);

    auto *buttonPart = new QWidget(header);
    buttonPart->setObjectName(QStringLiteral("buttonPart"));
    auto *buttonRow = new QHBoxLayout(buttonPart);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(kit::defaultSpacing);
    buttonRow->addStretch(1);
    auto *reload = new QPushButton(tr("&Reload"), buttonPart);
    reload->setObjectName(QStringLiteral("reloadButton"));
    reload->setAutoDefault(false);
    connect(reload, &QPushButton::clicked, this, [this] { m_store.load(); });
    buttonRow->addWidget(reload, 0, Qt::AlignVCenter);

    auto *save = new kit::ProminentButton(tr("&Save changes"), buttonPart);
    save->setObjectName(QStringLiteral("saveButton"));
    connect(save, &QPushButton::clicked, this, [this] { m_store.save(); });
    // The desktop's Save keys, wherever the focus is in the window.
    auto *saveKeys = new QShortcut(QKeySequence::Save, this);
    saveKeys->setObjectName(QStringLiteral("saveShortcut"));
    saveKeys->setContext(Qt::WindowShortcut);
    connect(saveKeys, &QShortcut::activated, save, &QPushButton::click);
    buttonRow->addWidget(save, 0, Qt::AlignVCenter);
    actions->addWidget(buttonPart);
    stack->addLayout(actions);
    return header;
}

QWidget *SettingsView::section(const QString &title, const QString &subtitle, const QList<QWidget *> &content)
{
    auto *card = new kit::Card(kit::Card::Look{.radius = 20, .padding = 20, .spacing = 14}, this);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(3);
    heading->addWidget(text(title, card, bold(kit::font(TextStyle::Title2))));
    // Wraps between words in a narrow window.
    auto *subtitleLabel = new kit::WrappedLabel(subtitle, card);
    subtitleLabel->setFont(kit::font(TextStyle::Body));
    kit::setTextColor(subtitleLabel, SemanticColor::SecondaryText);
    heading->addWidget(subtitleLabel);
    card->contentLayout()->addLayout(heading);

    auto *controls = new QVBoxLayout;
    controls->setSpacing(12);
    QList<QLabel *> captions;
    for (QWidget *control : content) {
        control->setParent(card);
        controls->addWidget(control);
        if (auto *caption = control->findChild<QLabel *>(QStringLiteral("controlCaption"), Qt::FindDirectChildrenOnly))
            captions << caption;
    }
    card->contentLayout()->addLayout(controls);
    if (captions.size() > 1)
        new CaptionColumn(card, captions);
    return card;
}

// The member pointer names the draft field that bindPicker() both shows and writes. The object
// name is passed apart from the label, so the visible text can be translated without changing the
// name the widget is found by.
QWidget *SettingsView::picker(const QString &label, const QString &name, QString ConfigDraft::*field,
                              const QList<settings::Option> &options)
{
    auto *menu = new kit::Picker;
    menu->setObjectName(name);
    menu->setAccessibleName(label);
    // Lets the menu fill the width that labelled() leaves beside the caption.
    menu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settings::bindPicker(menu, m_store, field, options);
    return labelled(label, menu, this);
}

// A check box draws its own label, so it is returned directly instead of in a labelled() row.
QWidget *SettingsView::toggle(const QString &label, const QString &name, bool ConfigDraft::*field)
{
    auto *box = new QCheckBox(label, this);
    box->setObjectName(name);
    box->setAccessibleName(label);
    settings::bindToggle(box, m_store, field);
    return box;
}

// minimum must be below maximum, because bindSlider() divides by their difference. With 0.0 to
// 1.0, position 2500 of 10000 writes 0.25.
QWidget *SettingsView::slider(const QString &label, const QString &name, double ConfigDraft::*field, double minimum,
                              double maximum)
{
    auto *knob = new kit::Slider;
    knob->setObjectName(name);
    knob->setAccessibleName(label);
    settings::bindSlider(knob, m_store, field, minimum, maximum);
    return labelled(label, knob, this);
}

QWidget *SettingsView::textField(const QString &label, const QString &name, QString ConfigDraft::*field)
{
    // Before the field exists, so that screen readers get the kit's interface for it.
    kit::installAccessibleInterfaces();
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    edit->setPlaceholderText(label);
    settings::bindTextField(edit, m_store, field);
    return edit;
}

void SettingsView::showStatus()
{
    const QString &status = m_store.status();
    const ConfigStore::StatusKind kind = m_store.statusKind();
    const bool failed = kind == ConfigStore::StatusKind::LoadFailed || kind == ConfigStore::StatusKind::SaveFailed;
    const bool waiting = kind == ConfigStore::StatusKind::Waiting;
    m_statusLabel->symbol()->setSymbolName(failed        ? QStringLiteral("exclamationmark.triangle.fill")
                                               : waiting ? QStringLiteral("clock")
                                                         : QStringLiteral("checkmark.seal.fill"));
    kit::setTextColor(m_statusLabel,
                      failed        ? SemanticColor::Red
                          : waiting ? SemanticColor::SecondaryText
                                    : SemanticColor::Green);
    m_statusLabel->setText(status);
    const std::optional<QString> &error = m_store.errorMessage();
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
    m_statusLabel->setAccessibleDescription(error.value_or(QString()));
    // The store changes status and error text one after the other; a screen reader hears both once.
    if (!m_announcing) {
        m_announcing = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_announcing = false;
                kit::announce(m_statusLabel);
            },
            Qt::QueuedConnection);
    }
}
