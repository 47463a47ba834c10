// Same-content floor: the settings window's widgets, of the same kinds in the same arrangement (sidebar, divider,
// scroll area with header, setup panel and five cards of pickers, toggles, sliders and text fields), in the same
// fonts and colours, with the same symbols drawn as tinted pixmaps and the same cards, with none of the program's
// logic: no configuration file, no store, no bindings, no readiness checks, no download runner. The controls hold
// the values of examples/config.toml, the file the benchmark opens the window with. Icons are themed icons with
// the same SVG files as fallback, and the window has the same icon, each done the plain Qt way.
//
// Like the window, it shows its setup rows at "Checking…" in the first drawing and answered once that drawing is
// out; the answers are those the window gives on this machine (a fix command where /dev/uinput cannot be written,
// another where no keyboard can be read), taken here from one open() each.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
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

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <glob.h>
#include <unistd.h>

namespace {

// The window's text styles: sizes relative to a body text of 13, scaled from the application font.
QFont styled(qreal size, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    // Scales in points, so the application font needs a point size; a font set in pixels reports
    // -1 here. With a 10 pt application font, styled(34) gives 10 * 34 / 13 = 26.2 pt and
    // styled(13) gives 10 pt back.
    font.setPointSizeF(font.pointSizeF() * size / 13.0);
    font.setWeight(weight);
    return font;
}

// Dimmed by transparency and not by a fixed grey, so the text keeps its contrast on light and dark
// palettes alike. The palette is read on each call, which therefore needs the application object
// to exist.
QColor secondaryText()
{
    QColor ink = QApplication::palette().color(QPalette::WindowText);
    ink.setAlphaF(0.58f);
    return ink;
}

// Starts from a copy of the widget's own palette, so its other colour roles stay as they are.
// Child widgets inherit the change, so one call on a row tints both its symbol and its label.
void setInk(QWidget *widget, const QColor &ink)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    widget->setPalette(palette);
}

QColor separator()
{
    QColor line = QApplication::palette().color(QPalette::WindowText);
    line.setAlphaF(0.13f);
    return line;
}

// A rounded rectangle whose corners ease out of the straight edges (1.528 radii long), as the window's cards.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    // How far a corner reaches along each of its two edges, in radii. Two corners share an edge,
    // so the radius is capped at the shorter side divided by twice this: a rectangle 40 high
    // allows 40 / 3.057 = 13.1, and a radius of 16 is cut down to that. A radius of 0 or an empty
    // rectangle gives r = 0 and a plain rectangle.
    constexpr qreal extent = 1.52866483;
    QPainterPath path;
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / (2 * extent));
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Draws one corner at any orientation. "in" points from the corner back along the edge just
    // drawn, "out" along the edge that follows, and p(a, b) is a radii along the first plus b
    // radii along the second. For a top right corner at (100, 0) with r = 10, the straight edge
    // ends at (84.7, 0) and the next one begins at (100, 15.3).
    const auto corner = [&](const QPointF &at, const QPointF &in, const QPointF &out) {
        const auto p = [&](qreal a, qreal b) { return at + in * (a * r) + out * (b * r); };
        path.lineTo(p(extent, 0));
        // The first two control points lie on the edge itself, so the curve leaves it without a
        // kink. The third curve holds the same numbers with a and b swapped, and the middle one is
        // its own mirror image, so a change to one number needs its twin changed too.
        path.cubicTo(p(1.08849296, 0), p(0.86840694, 0), p(0.63149379, 0.07491139));
        path.cubicTo(p(0.37282383, 0.16905956), p(0.16905956, 0.37282383), p(0.07491139, 0.63149379));
        path.cubicTo(p(0, 0.86840694), p(0, 1.08849296), p(0, extent));
    };
    // Begins where the top left corner will end and goes round clockwise. The order of the calls
    // matters: each corner begins with a line from wherever the path stands, and that line is the
    // straight edge between two corners.
    path.moveTo(rect.left() + extent * r, rect.top());
    corner(rect.topRight(), {-1, 0}, {0, 1});
    corner(rect.bottomRight(), {0, -1}, {-1, 0});
    corner(rect.bottomLeft(), {1, 0}, {0, -1});
    corner(rect.topLeft(), {0, 1}, {1, 0});
    path.closeSubpath();
    return path;
}

// A container that paints its own surface and lays its children out in one column. Callers create
// children with the card as parent and add them through content(). The parent must not be null,
// since the constructor reads its palette.
class Card : public QWidget {
public:
    Card(qreal radius, QColor fill, QColor outline, int padding, int spacing, QWidget *parent)
        : QWidget(parent)
        , m_radius(radius)
        , m_fill(fill)
        , m_outline(outline)
        , m_layout(new QVBoxLayout(this))
    {
        m_layout->setContentsMargins(padding, padding, padding, padding);
        m_layout->setSpacing(spacing);
        // The card's surface is its children's window colour, so that the style draws their edges against it.
        QPalette palette = this->palette();
        // Works out the opaque colour that a translucent fill shows over the parent: each channel
        // moves from the parent's towards the fill's by the fill's alpha. A black fill at 0.08 on
        // white gives 1 + (0 - 1) * 0.08 = 0.92. Painting still uses the translucent fill, so the
        // two agree where the parent shows its window colour. The mix is made once, so a later
        // change of the parent's palette does not reach it.
        const QColor behind = parent->palette().color(QPalette::Window);
        const qreal a = fill.alphaF();
        palette.setColor(QPalette::Window,
                         QColor::fromRgbF(float(behind.redF() + (fill.redF() - behind.redF()) * a),
                                          float(behind.greenF() + (fill.greenF() - behind.greenF()) * a),
                                          float(behind.blueF() + (fill.blueF() - behind.blueF()) * a)));
        setPalette(palette);
    }

    QVBoxLayout *content() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one pixel pen is centred on its path, so the path runs half a pixel inside the widget.
        // On the very edge, the outer half of the line would be clipped and the rest blurred over
        // two pixels. Cards without an outline fill their whole rectangle.
        const qreal inset = m_outline.alpha() > 0 ? 0.5 : 0;
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius);
        painter.fillPath(shape, m_fill);
        if (m_outline.alpha() > 0) {
            QPen pen(m_outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter.strokePath(shape, pen);
        }
    }

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_outline;
    QVBoxLayout *m_layout;
};

// A line one pixel thick that runs in the given orientation. The size hint is 1 by 1 both ways;
// the fixed policy holds the thickness to that hint, and the expanding one lets the length fill
// the layout.
class Divider : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget *parent)
        : QWidget(parent)
    {
        if (orientation == Qt::Horizontal)
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        else
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {1, 1}; }

protected:
    // The colour is asked for at each painting, so the line follows a palette change without
    // keeping any state.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), separator()); }
};

// A symbol: the themed icon by its freedesktop name, else the bundled SVG of the same symbol, drawn in the ink
// of its text a little taller than the font's em.
class Symbol : public QWidget {
public:
    Symbol(const char *themeName, const char *fallback, QWidget *parent)
        : QWidget(parent)
        , m_icon(QIcon::fromTheme(
              QLatin1String(themeName),
              QIcon(QStringLiteral(":/bench/icons/") + QLatin1String(fallback) + QStringLiteral(".svg"))))
    {
        // Fixed both ways, so the layout gives the symbol the square that sizeHint() works out
        // from the font. To resize a symbol, set its font.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Changes the drawing and its colour together. The cached pixmap holds both, so it is emptied
    // here to make the next painting build it again. Calling setInk() alone on a symbol that has
    // already been painted would leave the old tint on screen.
    void setSymbol(const char *themeName, const char *fallback, const QColor &ink)
    {
        m_icon = QIcon::fromTheme(
            QLatin1String(themeName),
            QIcon(QStringLiteral(":/bench/icons/") + QLatin1String(fallback) + QStringLiteral(".svg")));
        setInk(this, ink);
        m_pixmap = QPixmap();
        update();
    }

    QSize sizeHint() const override
    {
        // Turns points into pixels at the screen's logical resolution: 10 pt at 96 dpi is 13.3,
        // rounded to 13, and 13 * 1.15 = 14.95 gives a side of 15. The floor of 8 keeps a symbol
        // visible beside very small text.
        const int pixels = qRound(font().pointSizeF() * logicalDpiY() / 72.0);
        const int side = std::max(8, qRound(pixels * 1.15));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const int side = sizeHint().width();
        // The icon is rendered and tinted at the first painting after a change; later paintings
        // just copy the pixmap.
        if (m_pixmap.isNull()) {
            m_pixmap = QPixmap(side, side);
            m_pixmap.fill(Qt::transparent);
            QPainter painter(&m_pixmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            m_icon.paint(&painter, m_pixmap.rect());
            // SourceIn keeps the opacity of what is already drawn and replaces its colour, so the
            // fill turns the icon's shape into plain ink. The icon has to be drawn first, on a
            // transparent pixmap; on an opaque one the result would be a solid square.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(m_pixmap.rect(), palette().color(QPalette::WindowText));
        }
        // Centred, in case the widget is given more room than its hint.
        QPainter(this).drawPixmap((width() - side) / 2, (height() - side) / 2, m_pixmap);
    }

private:
    QIcon m_icon;
    // Null means that the symbol must be drawn afresh at the next painting.
    QPixmap m_pixmap;
};

// A label that wraps between words and keeps its height for each width asked, as the window's wrapping texts do:
// nested layouts ask a label for its height at the same few widths many times over.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(const QString &content, QWidget *parent = nullptr)
        : QLabel(content, parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }

    // Text changes must come through here. QLabel::setText() is not virtual and knows nothing of
    // the kept heights, so calling it directly would leave the heights of the old text in use.
    void setContent(const QString &content)
    {
        m_heights.clear();
        setText(content);
    }

    int heightForWidth(int width) const override
    {
        // A width not seen before is measured by QLabel and stored; after that the layout gets its
        // answer from the hash. For a given width, the height depends on the text, font and style,
        // which is why setContent() and changeEvent() empty the hash.
        const auto known = m_heights.constFind(width);
        if (known != m_heights.cend())
            return *known;
        return *m_heights.insert(width, QLabel::heightForWidth(width));
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // Cleared before QLabel handles the event, so that a height asked for while it does so is
        // measured afresh.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_heights.clear();
        QLabel::changeEvent(event);
    }

private:
    // Height by width, both in pixels. Mutable because heightForWidth() is const and fills it.
    mutable QHash<int, int> m_heights;
};

// With wrap set, the object returned is a WrapLabel behind a QLabel pointer. NeedRow relies on
// this and casts it back, so the two must change together. The secondary colour is taken when the
// label is made and does not follow later palette changes.
QLabel *text(const QString &content, QWidget *parent, const QFont &font, bool wrap = false, bool secondary = false)
{
    auto *label = wrap ? new WrapLabel(content, parent) : new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary)
        setInk(label, secondaryText());
    return label;
}

QWidget *symbolLabel(const char *themeName, const char *fallback, const QString &content, QWidget *parent,
                     const QFont &font, Symbol **symbol = nullptr)
{
    auto *row = new QWidget(parent);
    // Set on the row and not on its parts: the symbol and the label inherit the font as children,
    // so the symbol's size always comes from the same font as the text beside it.
    row->setFont(font);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *icon = new Symbol(themeName, fallback, row);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *label = new QLabel(content, row);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (symbol)
        *symbol = icon;
    return row;
}

// The accent-filled button, drawn as the window draws it: a rounded fill inside a gap kept for the focus ring.
class ProminentButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Room for the gap around the fill. A plain hint of 80 by 28 becomes 84 by 32, and the fill,
    // 3.5 pixels in from each side, is then 77 by 25.
    QSize sizeHint() const override { return QPushButton::sizeHint() + QSize(4, 4); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // This is the application's palette for this class of widget, not the button's own, so
        // colours set on a single button have no effect on the painting.
        const QPalette p = QApplication::palette(this);
        painter.fillPath(continuousRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 5),
                         p.color(QPalette::Highlight));
        painter.setPen(p.color(QPalette::HighlightedText));
        // The mnemonic flag turns the "&" of the button's text into an underlined letter; without
        // it the ampersand itself would be drawn.
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
};

// Puts a caption before a control and adds that caption to captions, from which section() later
// evens out the widths. The control may come without a parent, as those from picker() and slider()
// do; the row takes it over.
QWidget *labelled(const QString &label, QWidget *control, QWidget *parent, QList<QLabel *> &captions)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *caption = text(label, row, styled(13));
    control->setParent(row);
    layout->addWidget(caption);
    layout->addWidget(control, 1);
    captions << caption;
    return row;
}

// The combo box has no parent yet, so the caller must hand it to one, as labelled() does. The
// chosen value is an index into options, counted from 0.
QComboBox *picker(const QStringList &options, int chosen = 0)
{
    auto *combo = new QComboBox;
    combo->addItems(options);
    combo->setCurrentIndex(chosen);
    // Takes focus by Tab and by click but not by the wheel, unlike a combo box's usual policy, so
    // scrolling the page across it does not move the focus there.
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

QSlider *slider(int value)
{
    auto *control = new QSlider(Qt::Horizontal);
    // Positions are whole steps of one ten-thousandth of the track, so 4706 puts the handle 47.06
    // % of the way along and 3000 puts it at 30 %.
    control->setRange(0, 10000);
    control->setValue(value);
    control->setFocusPolicy(Qt::StrongFocus);
    return control;
}

QLineEdit *field(const QString &placeholder, const QString &value, QWidget *parent)
{
    auto *edit = new QLineEdit(value, parent);
    // The placeholder shows only while the field is empty, so a field opened with a value does not
    // display it until the user clears the text.
    edit->setPlaceholderText(placeholder);
    return edit;
}

QColor base(QWidget *parent)
{
    return parent->palette().color(QPalette::Base);
}

QWidget *sidebar(QWidget *parent)
{
    const QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Window), ink = palette.color(QPalette::WindowText);
    // An opaque mix of 3.5 % text colour into the window colour, so the bar stands out slightly on
    // light and dark palettes. Black text on a white window gives 1 + (0 - 1) * 0.035 = 0.965 in
    // each channel.
    const QColor material = QColor::fromRgbF(float(window.redF() + (ink.redF() - window.redF()) * 0.035),
                                             float(window.greenF() + (ink.greenF() - window.greenF()) * 0.035),
                                             float(window.blueF() + (ink.blueF() - window.blueF()) * 0.035));
    // Radius 0 makes the surface a plain rectangle, and the transparent outline means no stroke
    // and no half pixel inset, so the bar reaches the divider beside it.
    auto *bar = new Card(0, material, Qt::transparent, 22, 18, parent);
    bar->setFixedWidth(245);
    QVBoxLayout *layout = bar->content();
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *brand = new QWidget(bar);
    auto *brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(12);
    auto *mark = new Symbol("audio-input-microphone-symbolic", "mic.circle.fill", brand);
    // The symbol's size follows its font, so this is what makes the mark large: with a 10 pt
    // application font at 96 dpi its side is 40 pixels.
    mark->setFont(styled(34));
    setInk(mark, QColor(0, 122, 255));
    brandRow->addWidget(mark);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(text(QStringLiteral("Murmex"), brand, styled(15, QFont::Bold), true));
    names->addWidget(text(QStringLiteral("Native settings"), brand, styled(13), true, true));
    brandRow->addLayout(names);
    layout->addWidget(brand);
    layout->addWidget(new Divider(Qt::Horizontal, bar));
    struct Item {
        const char *name, *themeName, *fallback;
    };
    const Item items[] = {{"Dictation", "input-keyboard-symbolic", "keyboard"},
                          {"Model", "cpu-symbolic", "cpu"},
                          {"Output", "insert-text-symbolic", "text.cursor"},
                          {"Audio", "audio-x-generic-symbolic", "waveform"},
                          {"Advanced", "emblem-system-symbolic", "gearshape"}};
    for (const Item &item : items)
        layout->addWidget(symbolLabel(item.themeName, item.fallback, QLatin1String(item.name), bar, styled(13)));
    // Takes up the spare height, which keeps the entries at the top and pushes the path to the
    // bottom.
    layout->addStretch();
    layout->addWidget(text(QStringLiteral("/root/.config/murmex/config.toml"), bar, styled(10.5), true, true));
    return bar;
}

QWidget *hero(QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(text(QStringLiteral("Settings"), header, styled(34, QFont::Bold)));
    layout->addWidget(
        text(QStringLiteral("A lean native control panel for local dictation. No browser tab, no webview."), header,
             styled(13), true, true));
    auto *path = text(QStringLiteral("/root/.config/murmex/config.toml"), header, styled(10.5), true, true);
    // A hidden widget gets neither room nor spacing from its layout, so this label exists at its
    // place without moving the others.
    path->hide();
    layout->addWidget(path);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto *statusPart = new QWidget(header);
    auto *statusRow = new QHBoxLayout(statusPart);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    auto *status = symbolLabel("emblem-ok-symbolic", "checkmark.seal.fill", QStringLiteral("Loaded config.toml"),
                               statusPart, styled(13));
    // Tints the whole row, symbol and text, through palette inheritance. It comes before the first
    // painting, so the symbol has no cached pixmap in another colour yet.
    setInk(status, QColor(36, 150, 62));
    statusRow->addWidget(status, 0, Qt::AlignVCenter);
    auto *error = text(QString(), statusPart, styled(13), true);
    error->hide();
    statusRow->addWidget(error, 1, Qt::AlignVCenter);
    actions->addWidget(statusPart);
    auto *buttonPart = new QWidget(header);
    auto *buttonRow = new QHBoxLayout(buttonPart);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addStretch(1);
    buttonRow->addWidget(new QPushButton(QStringLiteral("&Reload"), buttonPart), 0, Qt::AlignVCenter);
    buttonRow->addWidget(new ProminentButton(QStringLiteral("&Save changes"), buttonPart), 0, Qt::AlignVCenter);
    // The stretch gives this part the width that the status does not need, and the stretch inside
    // it pushes the buttons to the right edge.
    actions->addWidget(buttonPart, 1);
    layout->addLayout(actions);
    return header;
}

// Builds the heading and hands back, through content, an empty layout for the caller to fill. That
// layout already belongs to the card on return, so widgets added to it without a parent become the
// card's children at once.
Card *setupCard(const QString &title, const QString &subtitle, const char *themeName, const char *fallback,
                QWidget *parent, QVBoxLayout *&content)
{
    auto *card = new Card(16, base(parent), Qt::transparent, 16, 10, parent);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    card->content()->addWidget(symbolLabel(themeName, fallback, title, card, styled(13, QFont::DemiBold)), 0,
                               Qt::AlignLeft);
    card->content()->addWidget(text(subtitle, card, styled(13), true, true));
    content = new QVBoxLayout;
    content->setSpacing(8);
    card->content()->addLayout(content);
    // Any extra height goes below the rows instead of between them.
    card->content()->addStretch(1);
    return card;
}

// A need of the dictation tool: a symbol's room, the need, its state, and a fix command and a note where the
// state has them.
class NeedRow : public QWidget {
public:
    // Builds the row in its waiting state, with the symbol, the fix and the note hidden; answer()
    // fills them in later. Fonts and dimmed ink come from the application and not from the parent,
    // so a row made with a null parent looks the same.
    NeedRow(const QString &need, QWidget *parent)
        : QWidget(parent)
        , m_symbol(new Symbol("emblem-ok-symbolic", "checkmark.circle.fill", this))
        , m_state(static_cast<WrapLabel *>(text(QStringLiteral("Checking\u2026"), this, styled(13), true, true)))
        , m_fix(new WrapLabel(QString(), this))
        , m_note(static_cast<WrapLabel *>(text(QString(), this, styled(13), true, true)))
        , m_extras(new QVBoxLayout)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_symbol->setFont(styled(13));
        QSizePolicy policy = m_symbol->sizePolicy();
        // Keeps the symbol's place reserved while it is hidden. Otherwise the texts would shift to
        // the right when the answer makes it appear.
        policy.setRetainSizeWhenHidden(true);
        m_symbol->setSizePolicy(policy);
        m_symbol->hide();
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text(need, this, styled(13)));
        texts->addWidget(m_state);
        QFont mono = styled(12);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamilies({QStringLiteral("monospace")});
        m_fix->setFont(mono);
        m_fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Must come after the interaction flags, because QLabel picks a focus policy of its own
        // when they are set. This one lets Tab reach the command, so it can be selected and copied
        // from the keyboard.
        m_fix->setFocusPolicy(Qt::StrongFocus);
        m_fix->setCursor(Qt::IBeamCursor);
        m_fix->setMargin(3);
        m_fix->hide();
        texts->addWidget(m_fix);
        m_note->hide();
        texts->addWidget(m_note);
        m_extras->setSpacing(8);
        texts->addLayout(m_extras);
        row->addLayout(texts, 1);
    }

    QVBoxLayout *extras() const { return m_extras; }

    // Sets every part of the row each time, so it can be called again with another result and
    // leaves nothing of the earlier one. An empty fix or note hides its label, which then takes no
    // room. Texts go through setContent() so that the kept heights are dropped.
    void answer(bool met, const QString &state, const QString &fix = QString(), const QString &note = QString())
    {
        if (met)
            m_symbol->setSymbol("emblem-ok-symbolic", "checkmark.circle.fill", QColor(36, 150, 62));
        else
            m_symbol->setSymbol("dialog-warning-symbolic", "exclamationmark.triangle.fill", QColor(200, 110, 0));
        m_symbol->show();
        m_state->setContent(state);
        m_fix->setContent(fix);
        m_fix->setVisible(!fix.isEmpty());
        m_note->setContent(note);
        m_note->setVisible(!note.isEmpty());
    }

private:
    Symbol *m_symbol;
    WrapLabel *m_state;
    WrapLabel *m_fix;
    WrapLabel *m_note;
    QVBoxLayout *m_extras;
};

// Tries the real open, so the kernel decides with all its permission rules, and closes the
// descriptor at once. O_NONBLOCK keeps a device from making the call wait, and O_NOCTTY keeps a
// terminal from becoming the controlling one. False covers every failure, a missing file as well
// as a refused one.
bool opens(const char *path, int access)
{
    const int fd = ::open(path, access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// The setup panel's answers as the window gives them on this machine.
void answer(NeedRow *hotkey, NeedRow *typing, NeedRow *microphone)
{
    // Zeroed so that globfree() is valid even when glob() finds nothing. In that case glob()
    // returns non-zero, the loop is skipped and any stays false.
    glob_t devices{};
    bool any = false, readable = false;
    if (::glob("/dev/input/event*", 0, nullptr, &devices) == 0) {
        for (size_t i = 0; i < devices.gl_pathc; ++i) {
            any = true;
            // One readable device is enough, and the short circuit stops further opens after it:
            // if the second of three opens, the third is never tried.
            readable = readable || opens(devices.gl_pathv[i], O_RDONLY);
        }
    }
    ::globfree(&devices);
    if (!any)
        hotkey->answer(false, QStringLiteral("No keyboard device was found in /dev/input."));
    else if (!readable)
        hotkey->answer(false, QStringLiteral("Keyboard devices in /dev/input cannot be read."),
                       QStringLiteral("sudo usermod -aG input $USER"), QStringLiteral("Then log out and back in."));
    else
        hotkey->answer(true, QStringLiteral("Keyboard devices can be read."));
    if (opens("/dev/uinput", O_WRONLY))
        typing->answer(true, QStringLiteral("/dev/uinput can be written."));
    else
        typing->answer(false, QStringLiteral("/dev/uinput is missing."), QStringLiteral("sudo modprobe uinput"));
    // A constant answer: unlike the rows above, nothing is probed for it.
    microphone->answer(false, QStringLiteral("No sound server is running, so no microphone can be found."));
}

// Builds the two step cards with the rows still waiting, then has the rows answered once, after
// its first painting. The rows are child widgets, so the pointers to them stay valid as long as
// the panel does.
class SetupPanel : public QWidget {
public:
    explicit SetupPanel(QWidget *parent)
        : QWidget(parent)
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // Both start as the highlight colour and differ just in opacity. The copy is made before
        // either alpha is set.
        QColor fill = palette().color(QPalette::Highlight), outline = fill;
        fill.setAlphaF(0.08f);
        outline.setAlphaF(0.25f);
        auto *panel = new Card(22, fill, outline, 20, 14, this);
        outer->addWidget(panel, 0, Qt::AlignTop);
        auto *header = new QVBoxLayout;
        header->setSpacing(6);
        header->addWidget(text(QStringLiteral("First-run setup"), panel, styled(17, QFont::Bold)));
        header->addWidget(text(
            QStringLiteral("Finish these one-time steps before Murmex can listen globally and type into other apps."),
            panel, styled(13), true, true));
        panel->content()->addLayout(header);
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        QVBoxLayout *content = nullptr;
        row->addWidget(
            setupCard(
                QStringLiteral("1. Download the local model"),
                QStringLiteral(
                    "Recommended: distil-small.en. This can be a large download, but stays local after it finishes."),
                "folder-download-symbolic", "arrow.down.circle", panel, content),
            1, Qt::AlignTop);
        content->addWidget(new QPushButton(QStringLiteral("&Download recommended model")), 0, Qt::AlignLeft);
        // The download's status line, in a holder of its own as the window has it.
        auto *statusLine = new QWidget;
        auto *statusLayout = new QVBoxLayout(statusLine);
        statusLayout->setContentsMargins(0, 0, 0, 0);
        statusLayout->addWidget(text(QStringLiteral("Not downloaded yet"), statusLine, styled(11), true, true));
        content->addWidget(statusLine);
        // This call points content at the second card's layout, so everything meant for the first
        // card has to be added before it.
        Card *permissions = setupCard(
            QStringLiteral("2. Enable Linux permissions"),
            QStringLiteral("Murmex needs access to the input devices for the global hotkey and for typing into other "
                           "apps, and a microphone."),
            "security-high-symbolic", "lock.shield", panel, content);
        row->addWidget(permissions, 1, Qt::AlignTop);
        m_hotkey = new NeedRow(QStringLiteral("Global hotkey"), nullptr);
        content->addWidget(m_hotkey);
        m_typing = new NeedRow(QStringLiteral("Typing into other apps"), nullptr);
        content->addWidget(m_typing);
        m_microphone = new NeedRow(QStringLiteral("Microphone"), nullptr);
        content->addWidget(m_microphone);
        auto *soundSettings = new QPushButton(QStringLiteral("&Open Sound Settings"), m_microphone);
        // Hidden explicitly, so that it stays out of sight when its row is shown.
        soundSettings->hide();
        m_microphone->extras()->addWidget(soundSettings, 0, Qt::AlignLeft);
        content->addWidget(new QPushButton(QStringLiteral("&Check again")), 0, Qt::AlignLeft);
        // The hidden widget through which the panel tells a screen reader what a check changed.
        auto *news = new QWidget(permissions);
        news->setGeometry(0, 0, 0, 0);
        news->hide();
        panel->content()->addLayout(row);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        // The flag is set before the call is queued, so repaints that come before the answers do
        // not queue them again.
        if (!m_answered) {
            m_answered = true;
            const auto answerAll = [this] { answer(m_hotkey, m_typing, m_microphone); };
            // Queued, so it runs from the event loop after this painting has returned. A direct
            // call would change texts and visibility in the middle of painting, and the waiting
            // state would not be what is drawn first. With the panel as context, the call is
            // dropped if the panel is destroyed before it runs.
            QMetaObject::invokeMethod(this, answerAll, Qt::QueuedConnection);
        }
    }

private:
    NeedRow *m_hotkey = nullptr;
    NeedRow *m_typing = nullptr;
    NeedRow *m_microphone = nullptr;
    bool m_answered = false;
};

// A section card: bold title, dimmed subtitle, then its controls, their captions in one column.
Card *section(const QString &title, const QString &subtitle, QWidget *parent,
              const std::function<void(QVBoxLayout *, QWidget *, QList<QLabel *> &)> &fill)
{
    auto *card = new Card(20, base(parent), separator(), 20, 14, parent);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(3);
    heading->addWidget(text(title, card, styled(17, QFont::Bold)));
    heading->addWidget(text(subtitle, card, styled(13), true, true));
    card->content()->addLayout(heading);
    auto *controls = new QVBoxLayout;
    controls->setSpacing(12);
    QList<QLabel *> captions;
    // Runs at once, while controls is not yet attached to the card. That is why the callbacks also
    // get the card, to use as the parent of what they create.
    fill(controls, card, captions);
    card->content()->addLayout(controls);
    // Gives each caption of this card the width of the widest, so their controls begin at the same
    // x: captions 40 and 65 pixels wide both get a minimum of 65. It has to follow the fill, when
    // the captions and their fonts are in place. Fields and toggles are not in the list, and an
    // empty list changes nothing.
    int widest = 0;
    for (QLabel *caption : captions)
        widest = std::max(widest, caption->sizeHint().width());
    for (QLabel *caption : captions)
        caption->setMinimumWidth(widest);
    return card;
}

QCheckBox *toggle(const QString &label, bool on, QWidget *parent)
{
    auto *box = new QCheckBox(label, parent);
    box->setChecked(on);
    return box;
}

// The column must be the layout of parent, which is also given to each section because a card
// reads its parent's palette. The callbacks capture nothing and hold their values as literals.
void addCards(QWidget *parent, QVBoxLayout *column)
{
    column->addWidget(
        section(QStringLiteral("Dictation"), QStringLiteral("How Murmex listens and cancels."), parent,
                [](QVBoxLayout *controls, QWidget *card, QList<QLabel *> &captions) {
                    controls->addWidget(labelled(QStringLiteral("Mode"),
                                                 picker({QStringLiteral("Push to talk"), QStringLiteral("Toggle")}),
                                                 card, captions));
                    controls->addWidget(field(QStringLiteral("Trigger hotkey"), QStringLiteral("shift+super"), card));
                    controls->addWidget(field(QStringLiteral("Cancel hotkey"), QStringLiteral("esc"), card));
                }));
    column->addWidget(section(
        QStringLiteral("Model & performance"), QStringLiteral("Local Whisper model and compute defaults."), parent,
        [](QVBoxLayout *controls, QWidget *card, QList<QLabel *> &captions) {
            // Index 3 counts from 0, so the picker opens on "distil-small.en". The device picker
            // below passes no index and opens on its first entry, "auto".
            controls->addWidget(labelled(
                QStringLiteral("Model"),
                picker({QStringLiteral("tiny.en"), QStringLiteral("base.en"), QStringLiteral("small.en"),
                        QStringLiteral("distil-small.en"), QStringLiteral("medium.en"), QStringLiteral("large-v3")},
                       3),
                card, captions));
            controls->addWidget(labelled(QStringLiteral("Device"),
                                         picker({QStringLiteral("auto"), QStringLiteral("cpu"), QStringLiteral("cuda")}),
                                         card, captions));
            controls->addWidget(field(QStringLiteral("Language"), QStringLiteral("en"), card));
        }));
    column->addWidget(section(QStringLiteral("Output"), QStringLiteral("Where dictated text goes after transcription."),
                              parent, [](QVBoxLayout *controls, QWidget *card, QList<QLabel *> &captions) {
                                  controls->addWidget(toggle(QStringLiteral("Auto paste"), true, card));
                                  controls->addWidget(toggle(QStringLiteral("Also copy to clipboard"), true, card));
                                  controls->addWidget(
                                      labelled(QStringLiteral("Method"),
                                               picker({QStringLiteral("Inject text"), QStringLiteral("Clipboard")}),
                                               card, captions));
                              }));
    column->addWidget(
        section(QStringLiteral("Audio & feedback"), QStringLiteral("Noise handling and confirmation sounds."), parent,
                [](QVBoxLayout *controls, QWidget *card, QList<QLabel *> &captions) {
                    controls->addWidget(toggle(QStringLiteral("Voice activity detection"), true, card));
                    controls->addWidget(labelled(QStringLiteral("VAD threshold"), slider(4706), card, captions));
                    controls->addWidget(toggle(QStringLiteral("Mute other apps while recording"), false, card));
                    controls->addWidget(toggle(QStringLiteral("Feedback sounds"), true, card));
                    controls->addWidget(labelled(QStringLiteral("Feedback volume"), slider(3000), card, captions));
                }));
    column->addWidget(section(QStringLiteral("Advanced"), QStringLiteral("Tray and logging."), parent,
                              [](QVBoxLayout *controls, QWidget *card, QList<QLabel *> &captions) {
                                  controls->addWidget(toggle(QStringLiteral("Show tray icon"), true, card));
                                  // Index 2 opens the picker on "info".
                                  controls->addWidget(labelled(
                                      QStringLiteral("Log level"),
                                      picker({QStringLiteral("trace"), QStringLiteral("debug"), QStringLiteral("info"),
                                              QStringLiteral("warn"), QStringLiteral("error")},
                                             2),
                                      card, captions));
                              }));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before any widget or helper, as styled(), secondaryText() and separator() read
    // the application's font and palette. The window is declared after it and so is destroyed
    // first, together with its child widgets.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Murmex Settings"));
    window.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("murmex-settings"), QIcon(QStringLiteral(":/bench/murmex-settings.svg"))));
    auto *windowLayout = new QVBoxLayout(&window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QWidget(&window);
    view->setMinimumSize(336, 240);
    windowLayout->addWidget(view);
    auto *row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar(view));
    row->addWidget(new Divider(Qt::Vertical, view));
    auto *scroll = new QScrollArea(view);
    // Lets the content follow the viewport's width, so the cards stretch and the wrapping labels
    // break anew when the window is resized. Without it the content would keep the size of its
    // hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Fills the area behind the cards with the window colour, the same one that Card mixes its
    // fill against.
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    scroll->viewport()->setAutoFillBackground(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(hero(content));
    column->addWidget(new SetupPanel(content));
    addCards(content, column);
    column->addStretch(1);
    // Comes after the layout is set and filled, as QScrollArea requires of a widget that has one.
    // The scroll area takes ownership, so content needs no parent above.
    scroll->setWidget(content);
    row->addWidget(scroll, 1);
    window.resize(1040, 760);
    window.show();
    window.raise();
    window.activateWindow();
    // The setup rows get their answers in this loop, since SetupPanel queues them from its first
    // painting.
    return app.exec();
}
