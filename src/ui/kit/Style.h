#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QObject;
class QWidget;

// Semantic colours, text styles and button looks, all derived from the application's palette and font so that
// light and dark palettes, and any user font size, work without further code in the views.
namespace kit {

enum class SemanticColor {
    WindowBackground,  // the window's own background
    ControlBackground, // behind cards and controls
    ThinMaterial,      // a quiet surface set apart from the window background (the sidebar)
    Separator,         // divider lines and card outlines
    PrimaryText,
    SecondaryText, // dimmed text
    Accent,        // the palette's highlight
    Blue,
    Green, // success; legible as text on the window background
    Red,   // failure; legible as text on the window background
    Orange,
};

// The colour for role under palette, with its alpha multiplied by opacity.
QColor color(SemanticColor role, const QPalette &palette, qreal opacity = 1.0);
// The same under the application palette.
QColor color(SemanticColor role, qreal opacity = 1.0);

// The colour t of the way from `from` to `to` (opaque), and fg drawn over the opaque bg.
QColor mixed(const QColor &from, const QColor &to, qreal t);
QColor composited(const QColor &fg, const QColor &bg);

// The WCAG contrast ratio of fg drawn over the opaque bg, from 1 to 21.
double contrast(const QColor &fg, const QColor &bg);

// What ordinary text needs against its background (WCAG AA).
inline constexpr double minimumTextContrast = 4.5;

// ink itself where it stands out from the opaque background at wanted, else ink drawn towards black (on a light
// background) or white (on a dark one) as little as it takes.
QColor legibleOn(const QColor &ink, const QColor &background, double wanted = minimumTextContrast);

// The colour of a keyboard focus ring drawn over behind: the accent, drawn towards the text colour as far as
// it takes to stand out from behind at 4:1 (3:1 with room for shaded faces).
QColor focusRingColor(const QPalette &palette, const QColor &behind);

// True when palette draws light text on a dark window.
bool isDark(const QPalette &palette);

// Calls call after each change of the application palette, for as long as context lives. For widgets that
// derive colours of their own; hidden and not yet shown widgets hear of the change too.
void whenPaletteChanges(QObject *context, std::function<void()> call);

// Sets widget's text colour (WindowText and Text) to role and keeps it so when the application palette changes.
void setTextColor(QWidget *widget, SemanticColor role, qreal opacity = 1.0);

enum class TextStyle {
    Body, // the application font itself
    Title2,
    Title3,
    Headline,
    Caption,
    Caption2,
};

enum class FontDesign { Default, Rounded, Serif, Monospaced };

// The font of a named text style, scaled from base (the application font by default).
QFont font(TextStyle style);
QFont font(TextStyle style, const QFont &base);

// A font of the given size (in the units of the named styles: the body text is 13), weight and design,
// scaled from base like the named styles. Rounded falls back to the base family where no rounded face is installed.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::Default);
QFont systemFont(qreal size, QFont::Weight weight, FontDesign design, const QFont &base);

// The gap between neighbouring views where a layout gives no spacing of its own.
inline constexpr int defaultSpacing = 8;

} // namespace kit
