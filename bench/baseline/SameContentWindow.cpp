// Same-content floor: the settings window's kinds and numbers of widgets in its arrangement (sidebar, divider,
// scroll area with header, setup panel and five cards of pickers, toggles, sliders and text fields), with none
// of the program's logic: no configuration file, no store, no bindings, no download runner. Icons are themed
// icons with the same SVG files as fallback, and the window has the same icon, each done the plain Qt way.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Paints a rounded, filled rectangle in place of QFrame's own drawing: paintEvent() does not call
// the base class, so a frame style set on a Card would not show. It has no Q_OBJECT, so its
// meta-object is QFrame's and the widget census counts it under that name.
class Card : public QFrame {
public:
    // The colours are copied here and have no setter, so a card keeps the palette it was built
    // with even if the theme changes later.
    Card(qreal radius, QColor fill, QColor outline, QWidget *parent)
        : QFrame(parent)
        , m_radius(radius)
        , m_fill(fill)
        , m_outline(outline)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The path is inset by half a pixel because a pen 1 wide is centred on it. For a card 200
        // wide the path runs from 0.5 to 199.5, and the stroke covers 0 to 1 and 199 to 200
        // instead of being cut in half at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
        // The fill comes first so that the outline lies on top of it. A translucent fill, as in
        // setupPanel(), lets the parent's background show through.
        painter.fillPath(path, m_fill);
        // setupCard() passes Qt::transparent, whose alpha is 0, to get a card with no outline.
        if (m_outline.alpha() > 0) {
            painter.setPen(QPen(m_outline, 1));
            painter.drawPath(path);
        }
    }

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_outline;
};

// The label belongs to the given parent, but the caller still has to put it into a layout. Without
// wrapping, a long text widens the label's minimum size, so the longer sentences pass true.
QLabel *text(const QString &content, QWidget *parent, bool wrap = false)
{
    auto *label = new QLabel(content, parent);
    label->setWordWrap(wrap);
    return label;
}

// A themed icon by its freedesktop name, else the bundled SVG of the same symbol.
QPixmap symbol(const char *themeName, const char *fallback, int side)
{
    // The fallback icon is an argument, so it is constructed on each call, even when the theme has
    // the name. "cpu" gives the resource path ":/bench/icons/cpu.svg".
    const QIcon icon = QIcon::fromTheme(
        QLatin1String(themeName),
        QIcon(QStringLiteral(":/bench/icons/") + QLatin1String(fallback) + QStringLiteral(".svg")));
    // The side is an upper limit in logical pixels: QIcon may return a smaller pixmap, and returns
    // a null one if neither source can be drawn.
    return icon.pixmap(side, side);
}

// Builds a row widget with a 16-pixel symbol and a text. An empty text still creates its label, so
// the number of widgets does not depend on the content.
QWidget *symbolLabel(const char *themeName, const char *fallback, const QString &content, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(symbol(themeName, fallback, 16));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(content, row));
    // The stretch takes the spare width and keeps symbol and text together at the left.
    layout->addStretch();
    return row;
}

// Puts a caption before a control and takes the control over: the row becomes its parent and
// deletes it.
QWidget *labelled(const QString &label, QWidget *control, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label, row));
    // picker() and slider() return controls without a parent, and this is where they get an owner.
    control->setParent(row);
    // The caption has stretch 0 and the control 1, so the control receives the extra width.
    layout->addWidget(control, 1);
    return row;
}

// The result has no parent; the caller must hand it on, as addCards() does through labelled(). The
// first option is the one selected, since adding items to an empty combo box makes the first
// current.
QComboBox *picker(const QStringList &options)
{
    auto *combo = new QComboBox;
    combo->addItems(options);
    // StrongFocus accepts Tab and clicks but not the wheel, so scrolling the page over a picker
    // does not move the focus to it.
    combo->setFocusPolicy(Qt::StrongFocus);
    return combo;
}

QSlider *slider()
{
    auto *control = new QSlider(Qt::Horizontal);
    // QSlider works in whole numbers, so the range sets how fine its steps are. No value is set,
    // so the handle stays at 0.
    control->setRange(0, 10000);
    control->setFocusPolicy(Qt::StrongFocus);
    return control;
}

// The placeholder is also the field's visible name, because addCards() adds these fields without a
// caption.
QLineEdit *field(const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Builds a card with a heading and returns it for the caller to lay out. The reference parameter
// is overwritten with the card's empty column for controls. The parent must not be null, as its
// palette is read.
Card *section(const QString &title, const QString &subtitle, QWidget *parent, QVBoxLayout *&controls)
{
    const QPalette palette = parent->palette();
    auto *card = new Card(20, palette.color(QPalette::Base), palette.color(QPalette::Mid), parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(3);
    auto *titleLabel = text(title, card);
    QFont titleFont = titleLabel->font();
    // Scales the style's own size instead of fixing one: a 13-point font becomes 17 points, a
    // 10-point font about 13.1. The font has to be sized in points, since pointSizeF() is -1 for
    // one sized in pixels.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 17.0 / 13.0);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    heading->addWidget(titleLabel);
    heading->addWidget(text(subtitle, card));
    layout->addLayout(heading);
    controls = new QVBoxLayout;
    controls->setSpacing(12);
    // Once this column belongs to the card's layout, widgets added to it are reparented to the
    // card, whatever parent they were created with. addCards() relies on this.
    layout->addLayout(controls);
    return card;
}

QWidget *sidebar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    // With margins of 22 on both sides, 201 pixels remain for the contents. The width stays the
    // same when the window grows.
    bar->setFixedWidth(245);
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(12);
    auto *mic = new QLabel(bar);
    mic->setPixmap(symbol("audio-input-microphone", "mic.circle.fill", 40));
    brand->addWidget(mic);
    auto *names = new QVBoxLayout;
    names->addWidget(text(QStringLiteral("Murmex"), bar));
    names->addWidget(text(QStringLiteral("Native settings"), bar));
    brand->addLayout(names);
    layout->addLayout(brand);
    auto *line = new QFrame(bar);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    struct Item {
        const char *name, *themeName, *fallback;
    };
    // The rows are plain labels without click handling. Each entry holds the text, the theme's
    // icon name and the name of the bundled SVG.
    const Item items[] = {{"Dictation", "input-keyboard", "keyboard"},
                          {"Model", "cpu", "cpu"},
                          {"Output", "insert-text", "text.cursor"},
                          {"Audio", "audio-x-generic", "waveform"},
                          {"Advanced", "preferences-system", "gearshape"}};
    for (const Item &item : items)
        layout->addWidget(symbolLabel(item.themeName, item.fallback, QLatin1String(item.name), bar));
    // Pushes the path below it to the bottom of the bar.
    layout->addStretch();
    auto *path = text(QStringLiteral("/root/.config/murmex/config.toml"), bar, true);
    layout->addWidget(path);
    return bar;
}

QWidget *hero(QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *title = text(QStringLiteral("Settings"), header);
    QFont titleFont = title->font();
    // An absolute size, unlike the card titles in section(), which follow the style's font.
    titleFont.setPointSize(26);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(text(
        QStringLiteral("A lean native control panel for local dictation. No browser tab, no webview."), header, true));
    auto *actions = new QHBoxLayout;
    actions->addWidget(symbolLabel("emblem-default", "checkmark.seal.fill", QStringLiteral("Loaded config.toml"), header));
    auto *error = text(QString(), header, true);
    // An explicit hide() persists when the window is shown, and a hidden widget takes no room in
    // its layout. It still exists, so the census counts it.
    error->hide();
    actions->addWidget(error);
    // Separates the status at the left from the two buttons at the right.
    actions->addStretch();
    actions->addWidget(new QPushButton(QStringLiteral("Reload"), header));
    auto *save = new QPushButton(QStringLiteral("Save changes"), header);
    // Here this affects how the button is drawn; pressing Enter for a default button is handled by
    // QDialog, and the window is a plain QWidget.
    save->setDefault(true);
    actions->addWidget(save);
    layout->addLayout(actions);
    return header;
}

// Works like section(), with the reference parameter set to the new card's column, but has a
// symbol in its heading and no outline.
Card *setupCard(const QString &title, const QString &subtitle, const char *themeName, const char *fallback,
                QWidget *parent, QVBoxLayout *&content)
{
    auto *card = new Card(16, parent->palette().color(QPalette::Base), Qt::transparent, parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(themeName, fallback, title, card));
    layout->addWidget(text(subtitle, card, true));
    content = new QVBoxLayout;
    content->setSpacing(8);
    layout->addLayout(content);
    // The two setup cards share a row and its height, so the stretch keeps the shorter one's
    // contents at the top.
    layout->addStretch();
    return card;
}

// A need of the dictation tool as the first drawing shows it, before its check has answered: a symbol's room,
// the need, "Checking…", and the fix and its note hidden.
QWidget *readinessRow(const QString &need, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(symbol("emblem-ok-symbolic", "checkmark.circle.fill", 16));
    QSizePolicy policy = icon->sizePolicy();
    // The hidden symbol keeps its space, so the need's text starts at the same place whether or
    // not it is visible. The policy is a copy and has to be set back on the label.
    policy.setRetainSizeWhenHidden(true);
    icon->setSizePolicy(policy);
    icon->hide();
    layout->addWidget(icon);
    layout->addWidget(new QLabel(need, row));
    layout->addWidget(text(QStringLiteral("Checking\u2026"), row, true));
    auto *fix = new QLabel(row);
    fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Unlike the symbol, the fix and the note do not retain their size, so the row gives them no
    // width while hidden.
    fix->hide();
    layout->addWidget(fix);
    auto *note = text(QString(), row, true);
    note->hide();
    layout->addWidget(note);
    return row;
}

QWidget *setupPanel(QWidget *parent)
{
    QColor accent = parent->palette().color(QPalette::Highlight);
    QColor fill = accent, outline = accent;
    // Both colours start as the palette's highlight and differ in opacity: 8% for the fill, 25%
    // for the outline.
    fill.setAlphaF(0.08);
    outline.setAlphaF(0.25);
    auto *panel = new Card(22, fill, outline, parent);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(text(QStringLiteral("First-run setup"), panel));
    header->addWidget(
        text(QStringLiteral("Finish these one-time steps before Murmex can listen globally and type into other apps."),
             panel, true));
    auto *warning = symbolLabel("dialog-warning", "exclamationmark.triangle.fill", QString(), panel);
    // Hiding the row hides the symbol and text inside it too.
    warning->hide();
    header->addWidget(warning);
    layout->addLayout(header);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // One pointer serves both cards. Each setupCard() call redirects it, so a card's contents must
    // be added before the next call.
    QVBoxLayout *content = nullptr;
    row->addWidget(
        setupCard(QStringLiteral("1. Download the local model"),
                  QStringLiteral(
                      "Recommended: distil-small.en. This can be a large download, but stays local after it finishes."),
                  "folder-download", "arrow.down.circle", panel, content),
        1);
    content->addWidget(new QPushButton(QStringLiteral("Download recommended model"), panel));
    content->addWidget(text(QStringLiteral("Not downloaded yet"), panel));
    row->addWidget(
        setupCard(QStringLiteral("2. Enable Linux permissions"),
                  QStringLiteral(
                      "Linux needs access to the input devices for the global hotkey and for typing into other apps, "
                      "and a microphone."),
                  "security-high", "lock.shield", panel, content),
        1);
    // Declared outside the loop because it must still point at the last row, "Microphone",
    // afterwards: the sound settings button goes there. Reordering the needs would move the
    // button.
    QWidget *needRow = nullptr;
    for (const char *need : {"Global hotkey", "Typing into other apps", "Microphone"}) {
        needRow = readinessRow(QLatin1String(need), panel);
        content->addWidget(needRow);
    }
    auto *soundSettings = new QPushButton(QStringLiteral("Open Sound Settings"), needRow);
    soundSettings->hide();
    needRow->layout()->addWidget(soundSettings);
    content->addWidget(new QPushButton(QStringLiteral("Check again"), panel));
    // The hidden widget through which the panel tells a screen reader what a check changed.
    auto *news = new QWidget(panel);
    // This widget is in no layout, so nothing else gives it a geometry.
    news->setGeometry(0, 0, 0, 0);
    news->hide();
    layout->addLayout(row);
    return panel;
}

void addCards(QWidget *parent, QVBoxLayout *column)
{
    // Each section() call points this at the new card's column, so the lines after a call fill
    // that card. Moving a control past the next call would put it in another card.
    QVBoxLayout *controls = nullptr;
    column->addWidget(
        section(QStringLiteral("Dictation"), QStringLiteral("How Murmex listens and cancels."), parent, controls));
    controls->addWidget(
        labelled(QStringLiteral("Mode"), picker({QStringLiteral("Push to talk"), QStringLiteral("Toggle")}), parent));
    controls->addWidget(field(QStringLiteral("Trigger hotkey"), parent));
    controls->addWidget(field(QStringLiteral("Cancel hotkey"), parent));

    column->addWidget(section(QStringLiteral("Model & performance"),
                              QStringLiteral("Local Whisper model and compute defaults."), parent, controls));
    controls->addWidget(
        labelled(QStringLiteral("Model"),
                 picker({QStringLiteral("tiny.en"), QStringLiteral("base.en"), QStringLiteral("small.en"),
                         QStringLiteral("distil-small.en"), QStringLiteral("medium.en"), QStringLiteral("large-v3")}),
                 parent));
    controls->addWidget(labelled(QStringLiteral("Device"),
                                 picker({QStringLiteral("auto"), QStringLiteral("cpu"), QStringLiteral("cuda")}), parent));
    controls->addWidget(field(QStringLiteral("Language"), parent));

    column->addWidget(section(QStringLiteral("Output"), QStringLiteral("Where dictated text goes after transcription."),
                              parent, controls));
    controls->addWidget(new QCheckBox(QStringLiteral("Auto paste"), parent));
    controls->addWidget(new QCheckBox(QStringLiteral("Also copy to clipboard"), parent));
    controls->addWidget(labelled(QStringLiteral("Method"),
                                 picker({QStringLiteral("Inject text"), QStringLiteral("Clipboard")}), parent));

    column->addWidget(section(QStringLiteral("Audio & feedback"),
                              QStringLiteral("Noise handling and confirmation sounds."), parent, controls));
    controls->addWidget(new QCheckBox(QStringLiteral("Voice activity detection"), parent));
    controls->addWidget(labelled(QStringLiteral("VAD threshold"), slider(), parent));
    controls->addWidget(new QCheckBox(QStringLiteral("Mute other apps while recording"), parent));
    controls->addWidget(new QCheckBox(QStringLiteral("Feedback sounds"), parent));
    controls->addWidget(labelled(QStringLiteral("Feedback volume"), slider(), parent));

    column->addWidget(section(QStringLiteral("Advanced"), QStringLiteral("Tray and logging."), parent, controls));
    controls->addWidget(new QCheckBox(QStringLiteral("Show tray icon"), parent));
    controls->addWidget(labelled(QStringLiteral("Log level"),
                                 picker({QStringLiteral("trace"), QStringLiteral("debug"), QStringLiteral("info"),
                                         QStringLiteral("warn"), QStringLiteral("error")}),
                                 parent));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Declared after the application object and so destroyed before it, together with the child
    // widgets it owns.
    QWidget window;
    // The census selects widgets by this exact window title; with another one it would count none.
    window.setWindowTitle(QStringLiteral("Murmex Settings"));
    window.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("murmex-settings"), QIcon(QStringLiteral(":/bench/murmex-settings.svg"))));
    window.setMinimumSize(980, 720);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar(&window));
    auto *divider = new QFrame(&window);
    divider->setFrameShape(QFrame::VLine);
    row->addWidget(divider);
    auto *scroll = new QScrollArea(&window);
    // Lets the page follow the viewport's width. Otherwise it would stay at its own size and not
    // use the room a wider window gives.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget() below hands it to the scroll area.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(hero(content));
    column->addWidget(setupPanel(content));
    addCards(content, column);
    // Takes up spare height, so the cards are not stretched when the viewport is taller than the
    // page.
    column->addStretch();
    // The page's layout must exist before this call, or QScrollArea would not show the page.
    scroll->setWidget(content);
    // The sole item with a stretch factor, so the area beside the sidebar and divider takes the
    // remaining width.
    row->addWidget(scroll, 1);
    window.resize(1040, 760);
    // The whole tree is built by now, so showing the window also shows its children, apart from
    // those hidden explicitly.
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
