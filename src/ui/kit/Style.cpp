/*
 * Turns semantic colour roles and text styles into concrete colours and fonts, computed from a
 * palette and a base font. color() takes a palette entry, a blend or a fixed hue, and the contrast
 * helpers move an ink towards black or white until it reads on its surface. setTextColor() hangs a
 * follower object on the widget, which recomputes the widget's colours when the application
 * palette, the widget's palette or its parent changes. Application-wide changes arrive through one
 * event filter on qApp, so the application object must exist before anything subscribes.
 */
#include "ui/kit/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace kit {

namespace {

struct Shade {
    QColor light;
    QColor dark;
};

// System hues, a touch deeper on light windows than the brightest system values so that text in them stays legible.
constexpr std::array<std::pair<SemanticColor, Shade>, 4> hues{{
    {SemanticColor::Blue, {QColor(0, 122, 255), QColor(10, 132, 255)}},
    {SemanticColor::Green, {QColor(36, 150, 62), QColor(48, 209, 88)}},
    {SemanticColor::Red, {QColor(215, 40, 35), QColor(255, 85, 75)}},
    {SemanticColor::Orange, {QColor(200, 110, 0), QColor(255, 159, 10)}},
}};

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// The one application-wide filter: it tells every interested widget of a new application palette. The
// application object hears of each change, whether or not a widget has a window yet.
class PaletteWatch : public QObject {
    Q_OBJECT
public:
    static PaletteWatch *instance()
    {
        // The watch is a child of qApp and dies with it; the QPointer then reads null, and the
        // next call builds a new one.
        static QPointer<PaletteWatch> watch;
        if (!watch)
            watch = new PaletteWatch(qApp);
        return watch;
    }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object also sees events bound for other objects, so the
        // target is checked to signal a change just once.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            Q_EMIT changed();
        return false;
    }

private:
    explicit PaletteWatch(QObject *parent)
        : QObject(parent)
    {
        qApp->installEventFilter(this);
    }
};

// Keeps chosen palette roles of one widget at semantic colours across application palette changes.
class PaletteFollower : public QObject {
public:
    // The widget owns its follower, which ends with it. Nothing is applied until set() adds a
    // role.
    explicit PaletteFollower(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        setObjectName(QStringLiteral("kit-palette-follower"));
        whenPaletteChanges(this, [this] { apply(); });
        // The surface behind the widget (a card's, say) comes down as its inherited window colour.
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        // setPalette() in apply() sends PaletteChange straight back to this filter; without
        // m_applying the two would call each other endlessly. A new parent can bring a different
        // inherited window colour, so ParentChange counts too.
        if (watched == m_widget && !m_applying && (type == QEvent::PaletteChange || type == QEvent::ParentChange))
            apply();
        return false;
    }

public:
    static PaletteFollower *of(QWidget *widget)
    {
        // Without Q_OBJECT, findChild<PaletteFollower *> would match any child; look for ours by name.
        const auto children = widget->findChildren<QObject *>(QStringLiteral("kit-palette-follower"),
                                                              Qt::FindDirectChildrenOnly);
        for (QObject *child : children) {
            if (auto *existing = dynamic_cast<PaletteFollower *>(child))
                return existing;
        }
        return new PaletteFollower(widget);
    }

    // An earlier entry for the same palette role is replaced, so the last call wins and repeated
    // calls don't grow the list.
    void set(QPalette::ColorRole role, SemanticColor color, qreal opacity)
    {
        std::erase_if(m_roles, [role](const Entry &e) { return e.role == role; });
        m_roles.push_back({role, color, opacity});
        apply();
    }

private:
    struct Entry {
        QPalette::ColorRole role;
        SemanticColor color;
        qreal opacity;
    };

    void apply()
    {
        if (!m_widget)
            return;
        // Colours are derived from the application's palette, not the widget's, which already
        // holds earlier results: secondary text at alpha 0.58 would drop to about 0.34 on the next
        // pass.
        const QPalette base = QApplication::palette(m_widget);
        // Starting from the widget's own palette keeps the roles not followed here, and its Window
        // colour is the surface that contrast is measured against.
        QPalette p = m_widget->palette();
        for (const Entry &e : m_roles) {
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                QColor c = color(e.color, base, e.opacity);
                // A symbol alone is no text: it keeps the system's hue.
                if (isText(e.color) && e.opacity == 1.0 && !m_widget->inherits("kit::SymbolIcon"))
                    c = legibleOver(c, p.color(group, QPalette::Window));
                // Fading comes after the contrast step. Done before, legibleOver() would measure
                // the faded ink and could strengthen it again.
                if (group == QPalette::Disabled)
                    c = withAlpha(c, 0.5);
                p.setColor(group, e.role, c);
            }
        }
        m_applying = true;
        m_widget->setPalette(p);
        m_applying = false;
    }

    static bool isText(SemanticColor role)
    {
        return role == SemanticColor::PrimaryText || role == SemanticColor::SecondaryText
            || role == SemanticColor::Green || role == SemanticColor::Red || role == SemanticColor::Orange;
    }

    // Text reads at 4.5:1 on the surface it is drawn on, which may be a card's or a panel's rather than the window.
    static QColor legibleOver(const QColor &ink, const QColor &surface)
    {
        if (contrast(ink, surface) >= minimumTextContrast)
            return ink;
        return legibleOn(composited(ink, surface), surface);
    }

    QPointer<QWidget> m_widget;
    std::vector<Entry> m_roles;
    bool m_applying = false;
};

qreal styleSize(TextStyle style)
{
    switch (style) {
    case TextStyle::Body:
    case TextStyle::Headline:
        return 13;
    case TextStyle::Title2:
        return 17;
    case TextStyle::Title3:
        return 15;
    case TextStyle::Caption:
        return 11;
    case TextStyle::Caption2:
        return 10.5;
    }
    return 13;
}

// Returns the installed rounded families in order of preference, or an empty list for the other
// designs.
QStringList designFamilies(FontDesign design)
{
    static const QStringList rounded{QStringLiteral("SF Pro Rounded"), QStringLiteral("Nunito"),
                                     QStringLiteral("Varela Round"),   QStringLiteral("M PLUS Rounded 1c"),
                                     QStringLiteral("Quicksand"),      QStringLiteral("Arial Rounded MT Bold")};
    if (design != FontDesign::Rounded)
        return {};
    QStringList present;
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : rounded) {
        if (installed.contains(family, Qt::CaseInsensitive))
            present << family;
    }
    return present;
}

} // namespace

void whenPaletteChanges(QObject *context, std::function<void()> call)
{
    QObject::connect(PaletteWatch::instance(), &PaletteWatch::changed, context, std::move(call));
}

QColor color(SemanticColor role, const QPalette &palette, qreal opacity)
{
    const bool dark = isDark(palette);
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    QColor c;
    switch (role) {
    case SemanticColor::WindowBackground:
        c = window;
        break;
    case SemanticColor::ControlBackground:
        c = palette.color(QPalette::Base);
        break;
    case SemanticColor::ThinMaterial:
        // The blend is opaque: a white window with black text gives a grey of about 246.
        c = mixed(window, text, dark ? 0.05 : 0.035);
        break;
    case SemanticColor::Separator:
        c = withAlpha(text, dark ? 0.16 : 0.13);
        break;
    case SemanticColor::PrimaryText:
        c = text;
        break;
    case SemanticColor::SecondaryText:
        c = withAlpha(text, dark ? 0.6 : 0.58);
        break;
    case SemanticColor::Accent:
        c = palette.color(QPalette::Highlight);
        break;
    // The fixed hues land here. Blue and Orange leave without a contrast check; PaletteFollower
    // makes one for Orange, on the widget's own surface.
    default:
        for (const auto &[hue, shade] : hues) {
            if (hue == role)
                c = dark ? shade.dark : shade.light;
        }
        // The status line's success and failure are read as text.
        if (role == SemanticColor::Green || role == SemanticColor::Red)
            c = legibleOn(c, window);
        break;
    }
    // Opacity is applied after the legibility step, so a faded green or red may read below the
    // text minimum.
    return withAlpha(c, opacity);
}

QColor color(SemanticColor role, qreal opacity)
{
    return color(role, QGuiApplication::palette(), opacity);
}

// Interpolates each channel linearly and ignores both alphas. t is not clamped, so callers keep it
// between 0 and 1.
QColor mixed(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

QColor composited(const QColor &fg, const QColor &bg)
{
    return mixed(bg, QColor(fg.rgb()), fg.alphaF());
}

double contrast(const QColor &fg, const QColor &bg)
{
    const QColor top = composited(fg, bg);
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double l1 = luminance(top), l2 = luminance(QColor(bg.rgb()));
    // The order of the two colours doesn't matter, and 0.05 keeps the divisor above zero: white on
    // black gives 1.05 / 0.05 = 21.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

QColor legibleOn(const QColor &ink, const QColor &background, double wanted)
{
    const QColor opaque(ink.rgb());
    const QColor behind(background.rgb());
    if (contrast(opaque, behind) >= wanted)
        return ink;
    // Takes the end with more contrast, not the one lightness suggests: on mid grey (128), black
    // gives about 5.3:1 and white about 3.9:1.
    const QColor far = contrast(Qt::black, behind) >= contrast(Qt::white, behind) ? QColor(Qt::black) : QColor(Qt::white);
    // Small steps keep as much of the hue as the contrast allows.
    for (int step = 1; step < 50; ++step) {
        // Each step is two percent of the way. The light green on white starts near 3.8:1 and
        // passes 4.5 at step 5, a tenth of the way to black, with about 4.6:1.
        QColor shade = mixed(opaque, far, step / 50.0);
        if (contrast(shade, behind) >= wanted) {
            shade.setAlphaF(ink.alphaF());
            return shade;
        }
    }
    // The end colour stands in for step 50. It meets the default ratio on any background, since
    // the better of black and white gives at least about 4.58:1; a higher wanted may stay out of
    // reach.
    QColor last = far;
    last.setAlphaF(ink.alphaF());
    return last;
}

QColor focusRingColor(const QPalette &palette, const QColor &behind)
{
    const QColor accent(palette.color(QPalette::Highlight).rgb());
    const QColor text(palette.color(QPalette::WindowText).rgb());
    // 3:1 with room to spare: faces are shaded, and the ring is measured against what lies beside it.
    constexpr double wanted = 4.0;
    // Text stands out from its own window, so a step towards it always comes; black or white as the last resort.
    const QColor far = contrast(text, behind) >= wanted
        ? text
        : (QColor(behind.rgb()).lightnessF() < 0.5 ? Qt::white : Qt::black);
    // Step 0 tries the plain accent, so it is kept where it already stands out.
    for (int step = 0; step <= 10; ++step) {
        const QColor ring = mixed(accent, far, step / 10.0);
        if (contrast(ring, behind) >= wanted)
            return ring;
    }
    return far;
}

// The window colour alone decides; the text colour is not consulted.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// Both roles are set because labels draw with WindowText while text-entry widgets draw with Text.
// widget must not be null.
void setTextColor(QWidget *widget, SemanticColor role, qreal opacity)
{
    auto *follower = PaletteFollower::of(widget);
    follower->set(QPalette::WindowText, role, opacity);
    follower->set(QPalette::Text, role, opacity);
}

QFont font(TextStyle style)
{
    return font(style, QApplication::font());
}

// Headline has the body's size and differs by weight alone. The weight of base is not carried
// over.
QFont font(TextStyle style, const QFont &base)
{
    const QFont::Weight weight = style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal;
    return systemFont(styleSize(style), weight, FontDesign::Default, base);
}

QFont systemFont(qreal size, QFont::Weight weight, FontDesign design)
{
    return systemFont(size, weight, design, QApplication::font());
}

QFont systemFont(qreal size, QFont::Weight weight, FontDesign design, const QFont &base)
{
    QFont f = base;
    // Sizes count as ratios to the body's 13: Title2 on a 10 pt base becomes 10 * 17 / 13, about
    // 13.1 pt.
    const qreal scale = size / styleSize(TextStyle::Body);
    // A font set in pixels reports a point size of -1, so it is scaled in pixels, and never below
    // 1, as Qt rejects a pixel size of zero.
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * scale);
    else
        f.setPixelSize(qMax(1, qRound(base.pixelSize() * scale)));
    f.setWeight(weight);
    switch (design) {
    case FontDesign::Default:
        break;
    case FontDesign::Rounded:
        // The base family goes last, to supply what the rounded faces lack. With none installed, f
        // keeps its families.
        if (const QStringList families = designFamilies(design); !families.isEmpty())
            f.setFamilies(families + QStringList{base.family()});
        break;
    case FontDesign::Serif:
        f.setStyleHint(QFont::Serif);
        f.setFamilies({QStringLiteral("serif")});
        break;
    case FontDesign::Monospaced:
        f.setStyleHint(QFont::Monospace);
        f.setFamilies({QStringLiteral("monospace")});
        break;
    }
    return f;
}

} // namespace kit

#include "Style.moc"
