/*
 * Checks the kit's colours, fonts, symbols, cards and labels against palettes, font metrics and
 * rendered pixels. The style and font are pinned once for the run, and the application palette is
 * put back to this file's light one before each test and each data row, so tests may change it
 * freely. Colour tests mostly ask the kit for a colour and measure its contrast, while drawing
 * tests grab a widget or pixmap into an image and read single pixels. The icon theme test changes
 * process-wide icon settings and restores them itself. Data functions supply the palettes, sizes
 * and texts that the tests of the same name run through.
 */
#include "PinnedLook.h"
#include "ui/kit/Card.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Divider.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/kit/WrappedLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using kit::SemanticColor;

namespace {

// Unqualified calls in this file mean this palette, not the one in the pinned namespace, which
// also sets AlternateBase and PlaceholderText.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(50, 50, 50));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Highlight, QColor(10, 100, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Its window is 236 grey where the pinned light palette has 239, and its highlight differs too.
// Tests that compare with lightPalette() therefore rely on init() having set this one.
QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor(240, 240, 240));
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0, 100, 230));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// WCAG contrast ratio of a colour drawn over an opaque background.
double contrast(QColor fg, const QColor &bg)
{
    // Luminance is defined for opaque colours, so a translucent foreground is blended with the
    // background before it is measured.
    fg = kit::composited(fg, bg);
    auto luminance = [](const QColor &c) {
        // Undoes the sRGB encoding, since luminance is a weighted sum of linear light; the small
        // values lie on the curve's straight part.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double l1 = luminance(fg), l2 = luminance(bg);
    // Taking the lighter one on top makes the order of the two colours irrelevant. The ratio runs
    // from 1 for equal colours to 21 for black and white: 1.05 / 0.05.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// Renders the widget with its children. ARGB32 holds colours that are not premultiplied, so pixels
// compare directly with a QColor. The fixed pixel positions used by callers assume one image pixel
// per logical pixel.
QImage grab(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestKitLook : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Must come before any widget exists, so that every size and colour below is taken with the
    // pinned style and font.
    void initTestCase() { pinned::pinLook(); }
    // QtTest calls this before each test function and also before each data row, so a row that
    // ends on another palette doesn't reach the next one.
    void init() { pinned::setPalette(lightPalette()); }
    void colorsFollowPalette_data();
    void colorsFollowPalette();
    void statusHuesReadAsText_data();
    void statusHuesReadAsText();
    void accentAtOpacity();
    void textColorFollowsApplicationPalette();
    void prominentButtonIsAccentFilled();
    void cardLiftsControlsOnDarkPalettes_data();
    void cardLiftsControlsOnDarkPalettes();
    void dividerIsOneSeparatorLine();
    void textStylesScaleFromApplicationFont_data();
    void textStylesScaleFromApplicationFont();
    void everySymbolDrawsInItsTint();
    void unknownSymbolIsNull();
    void themeIconsWinOverBundledOnes_data();
    void themeIconsWinOverBundledOnes();
    void continuousCornersStayInsideAndEase();
    void cardPaintsFillAndOutline();
    void cardLaysOutChildrenInsidePadding();
    void symbolLabelTakesItsColour();
    void symbolSideFollowsMatchedFont_data();
    void symbolSideFollowsMatchedFont();
    void preparedSymbolsDrawAsUnprepared();
    void wrappedLabelLimitsLines_data();
    void wrappedLabelLimitsLines();
    void checkBoxIndicatorGrowsWithTheFont_data();
    void checkBoxIndicatorGrowsWithTheFont();
};

void TestKitLook::colorsFollowPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
}

// Passes the palette to the kit directly and builds no widgets, so the application palette plays
// no part in the result.
void TestKitLook::colorsFollowPalette()
{
    QFETCH(QPalette, palette);
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    QCOMPARE(kit::color(SemanticColor::WindowBackground, palette), window);
    QCOMPARE(kit::color(SemanticColor::ControlBackground, palette), base);
    QCOMPARE(kit::color(SemanticColor::Accent, palette), palette.color(QPalette::Highlight));
    QVERIFY(kit::color(SemanticColor::ThinMaterial, palette) != window);
    // Together with the line above this keeps the material a faint tint: different from the
    // window, yet with a contrast below 1.2 to it.
    QVERIFY(contrast(kit::color(SemanticColor::ThinMaterial, palette), window) < 1.2);
    // Secondary text is dimmer than primary but still readable; hues are legible on both backgrounds.
    const double primary = contrast(kit::color(SemanticColor::PrimaryText, palette), window);
    const double secondary = contrast(kit::color(SemanticColor::SecondaryText, palette), window);
    QVERIFY(secondary < primary);
    QVERIFY2(secondary >= 3.0, qPrintable(QString::number(secondary)));
    for (SemanticColor hue : {SemanticColor::Blue, SemanticColor::Orange}) {
        // Blue and orange are held to a lower bar than the green and red of
        // statusHuesReadAsText(), which need 4.5.
        const double ratio = contrast(kit::color(hue, palette), window);
        QVERIFY2(ratio >= 2.9, qPrintable(QString::number(ratio)));
    }
    // A separator shows, but quietly.
    const double line = contrast(kit::color(SemanticColor::Separator, palette), base);
    QVERIFY2(line > 1.1 && line < 2.0, qPrintable(QString::number(line)));
    // The window colour decides what counts as dark: 236 grey has a lightness of 0.93 and is
    // light, 50 grey has 0.20 and is dark.
    QCOMPARE(kit::isDark(palette), window.lightnessF() < 0.5);
}

// Window and text pairs from white to black, among them the shades of common desktop styles, so
// that the hues are tried on more than the two palettes above.
void TestKitLook::statusHuesReadAsText_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");

    QTest::newRow("light") << QColor(236, 236, 236) << QColor(Qt::black);
    QTest::newRow("Fusion light") << QColor(239, 239, 239) << QColor(Qt::black);
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("Adwaita light") << QColor(246, 245, 244) << QColor(46, 52, 54);
    QTest::newRow("Breeze light") << QColor(239, 240, 241) << QColor(35, 38, 41);
    // The hardest case. On this grey even pure white reaches only about 3.9:1 while black reaches
    // about 5.3:1, so a hue can meet 4.5:1 only by going darker.
    QTest::newRow("middle grey") << QColor(128, 128, 128) << QColor(Qt::black);
    QTest::newRow("dark") << QColor(50, 50, 50) << QColor(235, 235, 235);
    QTest::newRow("Breeze dark") << QColor(32, 35, 38) << QColor(252, 252, 252);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
}

// Success and failure are texts in the status line: 4.5:1 on the window, with the system's hue kept as far as
// that allows, light and dark.
void TestKitLook::statusHuesReadAsText()
{
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    // The two extreme palettes serve as references: the colour the kit gives on pure black or pure
    // white is taken below as the system's shade for that side.
    QPalette black;
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    QPalette white;
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);

    for (SemanticColor hue : {SemanticColor::Green, SemanticColor::Red}) {
        const QColor ink = kit::color(hue, palette);
        const double ratio = contrast(ink, window);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3").arg(ink.name(), window.name()).arg(ratio)));
        // Still the hue: its own channel leads.
        const int own = hue == SemanticColor::Green ? ink.green() : ink.red();
        // Compares the hue's own channel with both others, so a colour pushed to grey, black or
        // white for the sake of contrast fails.
        QVERIFY2(own > ink.blue() && own > (hue == SemanticColor::Green ? ink.red() : ink.green()),
                 qPrintable(ink.name()));
        // Where the system's shade for this side reaches 4.5:1 it is kept, else it moves no further than it takes.
        const QColor system = kit::color(hue, kit::isDark(palette) ? black : white);
        // The reference shade is measured on the row's window, not on its own. If it reaches 4.5:1
        // there, the kit must return it unchanged; otherwise the ratio must land between 4.5 and
        // 4.8, which shows that the shade was moved just far enough.
        if (contrast(system, window) >= 4.5)
            QCOMPARE(ink, system);
        else
            QVERIFY2(ratio < 4.8, qPrintable(QString::number(ratio)));
    }
}

void TestKitLook::accentAtOpacity()
{
    const QColor accent = kit::color(SemanticColor::Accent, lightPalette(), 0.25);
    // rgb() reports full alpha whatever the opacity, so this compares the hue alone and the next
    // line checks the alpha.
    QCOMPARE(accent.rgb(), lightPalette().color(QPalette::Highlight).rgb());
    QVERIFY(qAbs(accent.alphaF() - 0.25) < 0.01);
    // Without a palette argument the kit takes the application's, which init() has set to the
    // light one.
    QCOMPARE(kit::color(SemanticColor::Accent, 0.08).rgb(), QApplication::palette().color(QPalette::Highlight).rgb());
}

void TestKitLook::textColorFollowsApplicationPalette()
{
    QWidget window;
    QLabel label(QStringLiteral("Saved"), &window);
    kit::setTextColor(&label, SemanticColor::SecondaryText);
    QCOMPARE(label.palette().color(QPalette::WindowText), kit::color(SemanticColor::SecondaryText, lightPalette()));
    // Only the application palette changes here. The label must pick up the new colour without
    // another call to setTextColor().
    pinned::setPalette(darkPalette());
    QCOMPARE(label.palette().color(QPalette::WindowText), kit::color(SemanticColor::SecondaryText, darkPalette()));
    // The colour is the label's own: a second call replaces it rather than stacking.
    kit::setTextColor(&label, SemanticColor::Green);
    QCOMPARE(label.palette().color(QPalette::WindowText), kit::color(SemanticColor::Green, darkPalette()));
    // Going back shows that the second colour follows the palette as well, and that the first one
    // no longer has a hold on the label.
    pinned::setPalette(lightPalette());
    QCOMPARE(label.palette().color(QPalette::WindowText), kit::color(SemanticColor::Green, lightPalette()));
}

void TestKitLook::prominentButtonIsAccentFilled()
{
    QWidget window;
    kit::ProminentButton button(QStringLiteral("Save changes"), &window);
    // Room on both sides of the label, where only the fill shows.
    button.resize(button.sizeHint() + QSize(40, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QColor accent = lightPalette().color(QPalette::Highlight);
    // Samples a point ten pixels from the left edge at half height. The 40 extra pixels of width
    // leave about 20 on each side of a centred label, so the sample meets the fill and not a
    // letter.
    auto fillOf = [&button] {
        const QImage image = grab(button);
        return image.pixelColor(10, image.height() / 2);
    };
    auto near = [](const QColor &a, const QColor &b) {
        // Hovering lightens the fill a little.
        return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
    };
    QVERIFY2(near(fillOf(), accent), qPrintable(fillOf().name()));
    // The pressed look is tested without a mouse, and released again before the palette changes,
    // because a pressed fill is darker than the accent it would be compared with.
    button.setDown(true);
    QVERIFY(fillOf().lightness() < accent.lightness());
    button.setDown(false);
    // Follows the palette: a new accent fills it at once.
    QPalette other = lightPalette();
    other.setColor(QPalette::Highlight, QColor(200, 40, 120));
    pinned::setPalette(other);
    QVERIFY2(near(fillOf(), QColor(200, 40, 120)), qPrintable(fillOf().name()));
    // The hint must leave padding around the text; a hint equal to the text's width would let the
    // label touch the edges.
    QVERIFY(button.sizeHint().width() > button.fontMetrics().horizontalAdvance(button.text()));
}

void TestKitLook::cardLiftsControlsOnDarkPalettes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
}

// A card hands its children a changed palette: its own surface as their window and, on dark
// palettes, lighter fields and buttons so that these stand out from it.
void TestKitLook::cardLiftsControlsOnDarkPalettes()
{
    QFETCH(QPalette, palette);
    pinned::setPalette(palette);
    QWidget window;
    auto *card = new kit::Card(&window);
    auto *field = new QLabel(card);
    card->contentLayout()->addWidget(field);
    const QColor base = palette.color(QPalette::Base);
    // Children see the card's surface as their window, so the style draws their edges against it.
    QCOMPARE(field->palette().color(QPalette::Window), base);
    // On a dark palette lightness must climb in steps from the card's surface to a field's base
    // and on to a button. On a light one the base stays as it is.
    if (kit::isDark(palette)) {
        QVERIFY(field->palette().color(QPalette::Base).lightness() > base.lightness());
        QVERIFY(field->palette().color(QPalette::Button).lightness() > field->palette().color(QPalette::Base).lightness());
    } else {
        QCOMPARE(field->palette().color(QPalette::Base), base);
    }
    // The card itself is still filled with the plain control background, and so is a card inside it.
    auto *inner = new kit::Card(card);
    // The nested card inherits the palette meant for children, in which Base may be lighter than
    // the surface. Filling itself from that palette would make each level of nesting lighter.
    card->contentLayout()->addWidget(inner);
    // The window has no layout, so the card gets its size by hand.
    card->resize(200, 200);
    inner->resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(grab(*inner).pixelColor(50, 50).rgb(), base.rgb());
    // Switches to the opposite palette while the widgets exist. The child's window colour must
    // then be the new base, so the palette for children has to be worked out again and not kept
    // from construction.
    pinned::setPalette(kit::isDark(palette) ? lightPalette() : darkPalette());
    QCOMPARE(field->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Base));
}

void TestKitLook::dividerIsOneSeparatorLine()
{
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    // Without margins the row fills the window, so the divider's height can be compared with the
    // full 120 pixels.
    row->setContentsMargins(0, 0, 0, 0);
    auto *divider = new kit::Divider(Qt::Vertical);
    // Plain widgets on both sides take up the spare width; the divider must stay at one pixel
    // between them. The layout makes all three children of the window, which then owns them.
    row->addWidget(new QWidget);
    row->addWidget(divider);
    row->addWidget(new QWidget);
    window.resize(300, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(divider->width(), 1);
    QCOMPARE(divider->height(), 120);
    // The horizontal kind is checked by its policy and hint alone: a fixed height of one pixel is
    // what keeps a layout from stretching it.
    kit::Divider across(Qt::Horizontal);
    QCOMPARE(across.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(across.sizeHint().height(), 1);
}

void TestKitLook::textStylesScaleFromApplicationFont_data()
{
    QTest::addColumn<qreal>("basePoints");
    QTest::newRow("10pt") << 10.0;
    QTest::newRow("13pt") << 13.0;
}

void TestKitLook::textStylesScaleFromApplicationFont()
{
    QFETCH(qreal, basePoints);
    QFont base(QStringLiteral("DejaVu Sans"));
    base.setPointSizeF(basePoints);
    // Body text is the application font itself, the reference that the other styles are larger or
    // smaller than.
    const QFont body = kit::font(kit::TextStyle::Body, base);
    QCOMPARE(body.pointSizeF(), basePoints);
    QCOMPARE(body.family(), base.family());
    const qreal title2 = kit::font(kit::TextStyle::Title2, base).pointSizeF();
    const qreal title3 = kit::font(kit::TextStyle::Title3, base).pointSizeF();
    const qreal caption = kit::font(kit::TextStyle::Caption, base).pointSizeF();
    const qreal caption2 = kit::font(kit::TextStyle::Caption2, base).pointSizeF();
    // The titles must differ in size from each other and from the body, while the two captions may
    // come out equal.
    QVERIFY(title2 > title3 && title3 > basePoints && basePoints > caption && caption >= caption2);
    QVERIFY(kit::font(kit::TextStyle::Headline, base).weight() > QFont::Normal);
    QCOMPARE(kit::font(kit::TextStyle::Headline, base).pointSizeF(), basePoints);
    const QFont hero = kit::systemFont(34, QFont::Bold, kit::FontDesign::Rounded, base);
    // Sizes are given on a scale where the body is 13, so 34 becomes 10 * 34 / 13, about 26.2
    // points, for a 10 point base and exactly 34 for a 13 point one.
    QCOMPARE(hero.pointSizeF(), basePoints * 34 / 13);
    QCOMPARE(hero.weight(), QFont::Bold);
    // A rounded face may not be installed. A substitute is accepted as long as font matching names
    // some family.
    QVERIFY(QFontInfo(hero).exactMatch() || !QFontInfo(hero).family().isEmpty());
    QFont pixels = base;
    pixels.setPixelSize(26);
    // A base font given in pixels has no point size to scale, so the result must be in pixels as
    // well: 26 * 17 / 13 = 34.
    QCOMPARE(kit::systemFont(17, QFont::Normal, kit::FontDesign::Default, pixels).pixelSize(), 34);
}

void TestKitLook::everySymbolDrawsInItsTint()
{
    const QStringList names = kit::symbolNames();
    for (const char *name :
         {"mic.circle.fill", "keyboard", "cpu", "text.cursor", "waveform", "gearshape", "checkmark.seal.fill",
          "checkmark.circle.fill", "arrow.down.circle", "lock.shield", "exclamationmark.triangle.fill"}) {
        const QString symbol = QLatin1String(name);
        QVERIFY2(names.contains(symbol), name);
        QVERIFY2(!kit::icon(symbol).isNull(), name);
        const QColor tint(36, 150, 62);
        // A side of 32 at a device pixel ratio of 2 must give 64 by 64 real pixels, so the symbol
        // stays sharp on dense screens.
        const QImage image = kit::symbolPixmap(symbol, 32, tint, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(64, 64));
        // Counts the fully opaque pixels. Of the 4096 there must be more than 204 and fewer than
        // 3686.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor px = image.pixelColor(x, y);
                // Antialiased edges are partly transparent, and their colour suffers rounding when
                // it is taken out of premultiplied form. Only opaque pixels can be held to the
                // exact tint.
                if (px.alpha() == 255) {
                    ++inked;
                    QCOMPARE(px.rgb(), tint.rgb());
                }
            }
        }
        // Neither blank nor a filled square.
        QVERIFY2(inked > 64 * 64 / 20 && inked < 64 * 64 * 9 / 10,
                 qPrintable(symbol + QLatin1Char(' ') + QString::number(inked)));
    }
}

void TestKitLook::unknownSymbolIsNull()
{
    QVERIFY(kit::icon(QStringLiteral("no.such.symbol")).isNull());
    // A name the kit doesn't know gives a null pixmap, so callers can tell it from a symbol that
    // was drawn.
    QVERIFY(kit::symbolPixmap(QStringLiteral("no.such.symbol"), 16, Qt::red).isNull());
}

namespace {

// An icon theme under root; each file is drawn as a plain square so it cannot be mistaken for a bundled drawing.
bool writeTheme(const QString &root, const QString &name, const QString &inherits, const QStringList &files)
{
    const QString dir = root + QLatin1Char('/') + name;
    // mkpath() creates the theme's own folder on the way and also succeeds when the folders exist.
    // The inherited theme depends on that, since its icon is written before its index.
    if (!QDir(dir).mkpath(QStringLiteral("scalable/devices")))
        return false;
    QFile index(dir + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\nName=" + name.toUtf8() + "\n");
    if (!inherits.isEmpty())
        index.write("Inherits=" + inherits.toUtf8() + "\n");
    // One scalable folder that covers sizes 8 to 512, so the lookup at 16 pixels falls into its
    // range.
    index.write("Directories=scalable/devices\n\n"
                "[scalable/devices]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    for (const QString &file : files) {
        // A name with a slash is taken relative to root and may land outside this theme:
        // "base/scalable/devices/input-keyboard.svg" goes into the parent theme,
        // "pixmaps/input-keyboard.svg" into no theme at all. A bare name goes into this theme's
        // devices folder.
        const QString path = file.contains(QLatin1Char('/'))
            ? QString(root + QLatin1Char('/') + file)
            : QString(dir + QStringLiteral("/scalable/devices/") + file);
        // The target may lie in a folder that nobody has created yet, such as pixmaps or the
        // parent theme.
        QDir().mkpath(QFileInfo(path).path());
        QFile svg(path);
        if (!svg.open(QIODevice::WriteOnly))
            return false;
        // The square fills its canvas to the corners, which is how the test later recognises it in
        // the rendered symbol.
        svg.write(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>)");
    }
    return true;
}

// An icon-theme.cache for a theme folder, made by GTK's own tool, and dated after every folder it lists so that
// Qt trusts it.
bool writeCache(const QString &dir)
{
    // QProcess::execute() returns a negative number when the tool can't start or crashes, so
    // comparing with 0 covers those cases as well as an error exit.
    if (QProcess::execute(QStringLiteral("gtk-update-icon-cache"), {QStringLiteral("-f"), QStringLiteral("-q"), dir}) != 0)
        return false;
    QFile cache(dir + QStringLiteral("/icon-theme.cache"));
    // setFileTime() needs an open file. A minute ahead puts the cache after folders created just
    // now, even where both would fall into the same clock tick.
    return cache.open(QIODevice::ReadWrite)
        && cache.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
}

// Where a folder of the theme changed after its cache was made, Qt reads the folders instead.
bool staleCache(const QString &dir)
{
    const QByteArray folder = QFile::encodeName(dir + QStringLiteral("/scalable/devices"));
    // Two minutes ahead, against the one minute that writeCache() gives the cache, so the folder
    // is clearly newer.
    const timespec later[2]{{::time(nullptr) + 120, 0}, {::time(nullptr) + 120, 0}};
    // The cache has to be written first: the folder's date makes it stale only if it is later than
    // a cache that already exists.
    return writeCache(dir) && ::utimensat(AT_FDCWD, folder.constData(), later, 0) == 0;
}

} // namespace

void TestKitLook::themeIconsWinOverBundledOnes_data()
{
    QTest::addColumn<QString>("inherits");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("cache");
    // Three kinds of cache times three places for the icon give nine rows; the unthemed one below
    // makes ten.
    for (const char *cache : {"none", "fresh", "stale"}) {
        const QByteArray tag = QByteArray(" (") + cache + " icon-theme.cache)";
        QTest::newRow(QByteArray("symbolic name" + tag).constData())
            << QString() << QStringList{QStringLiteral("input-keyboard-symbolic.svg")} << QString::fromLatin1(cache);
        QTest::newRow(QByteArray("plain name" + tag).constData())
            << QString() << QStringList{QStringLiteral("input-keyboard.svg")} << QString::fromLatin1(cache);
        // The theme itself holds no icon and names "base" as its parent, so the icon is found only
        // if the lookup follows the inheritance.
        QTest::newRow(QByteArray("inherited theme" + tag).constData())
            << QStringLiteral("base") << QStringList{QStringLiteral("base/scalable/devices/input-keyboard.svg")}
            << QString::fromLatin1(cache);
    }
    // The icon lies loose in the fallback folder. That folder is no theme and has no index, so
    // there is no cache to vary.
    QTest::newRow("unthemed fallback") << QString() << QStringList{QStringLiteral("pixmaps/input-keyboard.svg")}
                                       << QStringLiteral("none");
}

void TestKitLook::themeIconsWinOverBundledOnes()
{
    QFETCH(QString, inherits);
    QFETCH(QStringList, files);
    QFETCH(QString, cache);
    // Only rows with a cache need GTK's tool; the others run without it.
    if (cache != QLatin1String("none")
        && QStandardPaths::findExecutable(QStringLiteral("gtk-update-icon-cache")).isEmpty())
        QSKIP("gtk-update-icon-cache (Debian package gtk-update-icon-cache) is not installed");
    // First a theme of the same name without a keyboard, so that the one with it comes as a change of setting.
    QTemporaryDir without;
    QTemporaryDir dir;
    QVERIFY(writeTheme(without.path(), QStringLiteral("probe"), QString(), {}));

    // The icon settings belong to the whole process, so they are saved here and put back once the
    // answers are collected.
    const QStringList paths = QIcon::themeSearchPaths();
    const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({without.path()});
    // The fallback folder is named before it exists. Nothing can be found there until writeTheme()
    // fills it for the unthemed row.
    QIcon::setFallbackSearchPaths({dir.path() + QStringLiteral("/pixmaps")});
    QIcon::setThemeName(QStringLiteral("probe"));
    // Asks once while the theme has no keyboard. An answer the kit remembers from this call must
    // not survive the change of search path below.
    const bool bundledBefore = kit::isBundled(QStringLiteral("keyboard"));
    QVERIFY(writeTheme(dir.path(), QStringLiteral("probe"), inherits, files));
    // The first writeTheme() call only dropped the icon into the parent's folder. This one adds
    // the index file that makes the folder a theme.
    if (!inherits.isEmpty())
        QVERIFY(writeTheme(dir.path(), inherits, QString(), {}));
    // Caches come last because they list the files present when they are made, and writing into a
    // folder afterwards would change its date. Rows without a parent have an empty second name,
    // which is skipped.
    for (const QString &name : {QStringLiteral("probe"), inherits}) {
        const QString folder = dir.path() + QLatin1Char('/') + name;
        if (name.isEmpty() || cache == QLatin1String("none"))
            continue;
        QVERIFY(cache == QLatin1String("fresh") ? writeCache(folder) : staleCache(folder));
    }
    // The theme name stays "probe" and only the search path changes, so the kit can't rely on the
    // name alone to notice a new theme.
    QIcon::setThemeSearchPaths({dir.path()});
    const bool keyboardBundled = kit::isBundled(QStringLiteral("keyboard"));
    const bool cpuBundled = kit::isBundled(QStringLiteral("cpu"));
    const QImage keyboard = kit::symbolPixmap(QStringLiteral("keyboard"), 16, Qt::black).toImage();
    // Qt's own answer for every name a symbol may take from the theme.
    QStringList qtFinds, kitBundles;
    for (const QString &symbol : kit::symbolNames()) {
        if (kit::isBundled(symbol))
            kitBundles << symbol;
    }
    for (const char *name : {"input-keyboard-symbolic", "input-keyboard", "cpu-symbolic", "cpu"}) {
        if (QIcon::hasThemeIcon(QLatin1String(name)))
            qtFinds << QLatin1String(name);
    }
    // QVERIFY and QCOMPARE return from the function on failure. The answers were therefore
    // gathered in locals, and the settings go back before they are judged, so that a wrong answer
    // doesn't leave later tests on the temporary theme.
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackSearchPaths(fallbackPaths);
    QIcon::setThemeName(theme);

    QVERIFY(bundledBefore);
    QVERIFY(!keyboardBundled);
    // The theme has no cpu icon under any name, so this symbol stays bundled: the choice is made
    // for each symbol and not for the whole set.
    QVERIFY(cpuBundled);
    // Opposite corners are opaque only in the theme's full square, so this shows that the pixmap
    // really was drawn from the theme file.
    QCOMPARE(keyboard.pixelColor(0, 0).alpha(), 255);
    QCOMPARE(keyboard.pixelColor(15, 15).alpha(), 255);
    QVERIFY(!kitBundles.contains(QStringLiteral("keyboard")));
    QVERIFY(kitBundles.contains(QStringLiteral("cpu")));
    // Rows with a themed icon also check the setup against Qt itself: it must find some keyboard
    // name and no cpu. The unthemed row is left out of this check.
    if (!files.first().startsWith(QLatin1String("pixmaps/"))) {
        QVERIFY2(!qtFinds.isEmpty() && !qtFinds.contains(QStringLiteral("cpu")), qPrintable(qtFinds.join(u' ')));
    }
}

void TestKitLook::continuousCornersStayInsideAndEase()
{
    const QRectF rect(0, 0, 200, 100);
    const QPainterPath path = kit::continuousRoundedRect(rect, 20);
    QCOMPARE(path.boundingRect(), rect);
    QVERIFY(path.contains(rect.center()));
    // One pixel in from a corner is still outside the shape, at the top left as at the bottom
    // right.
    QVERIFY(!path.contains(QPointF(1, 1)));
    QVERIFY(!path.contains(QPointF(199, 99)));
    // Near the diagonal the corner lies about where a circular one would; the straight edges reach it only
    // after the longer eased stretch.
    QVERIFY(!path.contains(QPointF(0.25 * 20, 0.25 * 20)));
    // A circle of radius 20 crosses the diagonal at 20 * (1 - 0.707), about 5.9 from each edge. So
    // 5 must lie outside and 7 inside.
    QVERIFY(path.contains(QPointF(0.35 * 20, 0.35 * 20)));
    QVERIFY(path.contains(QPointF(100, 0.5)));
    // At x = 32 the outline has reached the straight edge, so a point just 0.01 below it is
    // inside.
    QVERIFY(path.contains(QPointF(1.6 * 20, 0.01)));
    // A circular corner would already have met the edge at x = 20 and would contain this point.
    // That it lies outside shows the longer, eased start of the curve.
    QVERIFY(!path.contains(QPointF(1.0 * 20, 0.1)));
    // Mirror-symmetric: every corner is drawn the same way round.
    for (int x = 0; x <= 60; x += 3) {
        // The samples sit at half pixels, and 199.5 - x and 99.5 - y are their mirror images in
        // the 200 by 100 rectangle: x = 0 pairs 0.5 with 199.5.
        for (int y = 0; y <= 50; y += 3) {
            const bool inside = path.contains(QPointF(x + 0.5, y + 0.5));
            QCOMPARE(path.contains(QPointF(199.5 - x, y + 0.5)), inside);
            QCOMPARE(path.contains(QPointF(x + 0.5, 99.5 - y)), inside);
            QCOMPARE(path.contains(QPointF(199.5 - x, 99.5 - y)), inside);
        }
    }
    // A radius too large for the rectangle is reduced, never drawn past the edges.
    QCOMPARE(kit::continuousRoundedRect(QRectF(0, 0, 30, 30), 100).boundingRect(), QRectF(0, 0, 30, 30));
    // A radius of 0 is allowed and must still span the whole rectangle.
    QCOMPARE(kit::continuousRoundedRect(rect, 0).boundingRect(), rect);
}

void TestKitLook::cardPaintsFillAndOutline()
{
    kit::Card::Look look;
    look.radius = 22;
    // A fill this thin shows how it is blended: the result has to be worked out from what lies
    // behind the card.
    look.fill = kit::Tone{SemanticColor::Accent, 0.08};
    look.outline = kit::Tone{SemanticColor::Red};
    kit::Card card(look);
    card.resize(300, 200);
    const QImage image = grab(card);
    const QColor red = kit::color(SemanticColor::Red, QApplication::palette(&card));
    // The middle of each side, on the outermost row or column of pixels, must show the pure
    // outline colour, so the line lies wholly inside the widget and isn't blurred across two
    // pixels.
    QCOMPARE(image.pixelColor(150, 0).rgb(), red.rgb());
    QCOMPARE(image.pixelColor(0, 100).rgb(), red.rgb());
    QCOMPARE(image.pixelColor(299, 100).rgb(), red.rgb());
    QCOMPARE(image.pixelColor(150, 199).rgb(), red.rgb());
    // Corners outside the shape show what lies behind the card.
    const QColor behind = card.palette().color(QPalette::Window);
    QCOMPARE(image.pixelColor(0, 0).rgb(), behind.rgb());
    QCOMPARE(image.pixelColor(299, 199).rgb(), behind.rgb());
    const QColor accent = kit::color(SemanticColor::Accent, card.palette());
    const QColor inside = image.pixelColor(150, 100);
    // Ordinary blending: 8 percent accent over 92 percent of what is behind. With no red in the
    // accent and 236 behind, that is 217.12, and the tolerance of 2 allows for rounding.
    QVERIFY(qAbs(inside.red() - (0.08 * accent.red() + 0.92 * behind.red())) <= 2);
    QVERIFY(qAbs(inside.blue() - (0.08 * accent.blue() + 0.92 * behind.blue())) <= 2);

    kit::Card plain(
        kit::Card::Look{.radius = 16, .fill = kit::Tone{SemanticColor::ControlBackground}, .outline = std::nullopt});
    plain.resize(100, 100);
    const QImage plainImage = grab(plain);
    // With no outline the fill runs right up to the edge, so the top row has the same colour as
    // the centre.
    QCOMPARE(plainImage.pixelColor(50, 0).rgb(), kit::color(SemanticColor::ControlBackground, plain.palette()).rgb());
    QCOMPARE(plainImage.pixelColor(50, 50).rgb(), kit::color(SemanticColor::ControlBackground, plain.palette()).rgb());
}

void TestKitLook::cardLaysOutChildrenInsidePadding()
{
    kit::Card card(kit::Card::Look{.padding = 16, .spacing = 10});
    auto *first = new QLabel(QStringLiteral("first"));
    auto *second = new QLabel(QStringLiteral("second"));
    // Adding the labels to the layout makes them children of the card, which deletes them with
    // itself.
    card.contentLayout()->addWidget(first);
    card.contentLayout()->addWidget(second);
    // At exactly the size hint there is no spare height for the layout to hand out, so the
    // distances below are padding and spacing alone.
    card.resize(card.sizeHint());
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QCOMPARE(first->geometry().topLeft(), QPoint(16, 16));
    // QRect::bottom() is the last row inside the rectangle, so the next free row is one further,
    // and the spacing of 10 is added to that. The height below uses the same + 1 before the
    // padding.
    QCOMPARE(second->geometry().top(), first->geometry().bottom() + 1 + 10);
    QCOMPARE(card.height(), second->geometry().bottom() + 1 + 16);
}

void TestKitLook::symbolLabelTakesItsColour()
{
    kit::SymbolLabel label(QStringLiteral("checkmark.seal.fill"), QStringLiteral("Saved"));
    kit::setTextColor(&label, SemanticColor::Green);
    const QColor green = kit::color(SemanticColor::Green, lightPalette());
    // The colour is set on the compound widget and has to reach the text inside it; the pixel
    // count below checks the symbol in the same way.
    QCOMPARE(label.label()->palette().color(QPalette::WindowText), green);
    QCOMPARE(label.text(), QStringLiteral("Saved"));
    label.setFont(kit::systemFont(34, QFont::Normal, kit::FontDesign::Default));
    label.resize(label.sizeHint());
    // Size 34 on the scale of 13 is about 2.6 times the application font, so the symbol must have
    // grown with the label's font and not kept the default size.
    QVERIFY(label.symbol()->side() > QFontInfo(QApplication::font()).pixelSize() * 2);
    const QImage image = grab(*label.symbol());
    int greenPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            greenPixels += image.pixelColor(x, y).rgb() == green.rgb() && image.pixelColor(x, y).alpha() == 255;
    // A fifth of the pixels in the exact green rules out a symbol that is missing or has kept the
    // ordinary text colour.
    QVERIFY(greenPixels > image.width() * image.height() / 5);
}

// Each row sets one of the two sizes and marks the other with -1, as a font is requested either in
// points or in pixels.
void TestKitLook::symbolSideFollowsMatchedFont_data()
{
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("caption") << 9.0 << -1;
    QTest::newRow("body") << 13.0 << -1;
    QTest::newRow("fractional") << 17.3 << -1;
    QTest::newRow("mark") << 34.0 << -1;
    QTest::newRow("pixels") << -1.0 << 21;
    // Small enough to reach the lower limit: at 96 dpi 4 points are about 5 pixels, which would
    // give a side of 6, so the minimum of 8 applies.
    QTest::newRow("tiny") << 4.0 << -1;
}

// The side is worked out from the font's request; it must be what the matched font's em gives.
void TestKitLook::symbolSideFollowsMatchedFont()
{
    QFETCH(qreal, pointSize);
    QFETCH(int, pixelSize);
    kit::SymbolIcon icon(QStringLiteral("checkmark.seal.fill"));
    QFont font = QApplication::font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    else
        font.setPointSizeF(pointSize);
    icon.setFont(font);
    // The expected side comes from QFontInfo, which describes the font actually matched. For 21
    // pixels, 21 * 1.15 = 24.15 gives 24. It reads icon.font() because the widget resolves the
    // font it is given.
    QCOMPARE(icon.side(), qMax(8, qRound(QFontInfo(icon.font()).pixelSize() * 1.15)));
    QCOMPARE(icon.sizeHint(), QSize(icon.side(), icon.side()));
}

// The symbols drawn ahead of the first paint are the ones that paint would draw, in each icon's own colour and
// state; icons not shown are left alone.
void TestKitLook::preparedSymbolsDrawAsUnprepared()
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *plain = new kit::SymbolIcon(QStringLiteral("checkmark.circle.fill"), &window);
    auto *coloured = new kit::SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), &window);
    kit::setTextColor(coloured, kit::SemanticColor::Orange);
    auto *disabled = new kit::SymbolIcon(QStringLiteral("mic.circle.fill"), &window);
    // Disabled icons are drawn differently, so preparing one has to take the widget's state into
    // account as well as its colour.
    disabled->setEnabled(false);
    auto *hidden = new kit::SymbolIcon(QStringLiteral("keyboard"), &window);
    hidden->hide();
    for (QWidget *icon : {static_cast<QWidget *>(plain), static_cast<QWidget *>(coloured),
                          static_cast<QWidget *>(disabled), static_cast<QWidget *>(hidden)})
        layout->addWidget(icon);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Grabs only the three visible icons; the hidden one is there to give prepareShown() something
    // to pass over.
    const auto drawn = [&] {
        QList<QImage> images;
        for (QWidget *icon :
             {static_cast<QWidget *>(plain), static_cast<QWidget *>(coloured), static_cast<QWidget *>(disabled)})
            images.append(icon->grab().toImage());
        return images;
    };
    // Showing the window may already have filled the cache. Clearing it makes the first set of
    // images a fresh drawing.
    QPixmapCache::clear();
    const QList<QImage> unprepared = drawn();
    // Cleared again, or the second set would come from pixmaps left by the first and say nothing
    // about the prepared ones.
    QPixmapCache::clear();
    // A null window must be accepted and do no harm.
    kit::SymbolIcon::prepareShown(nullptr);
    kit::SymbolIcon::prepareShown(&window);
    const QList<QImage> prepared = drawn();
    QCOMPARE(prepared.size(), unprepared.size());
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        QVERIFY(!prepared.at(i).isNull());
        QCOMPARE(prepared.at(i), unprepared.at(i));
    }
    // The three shown icons differ from each other, so a wrong pixmap for one of them would show.
    QVERIFY(unprepared.at(0) != unprepared.at(1));
    QVERIFY(unprepared.at(0) != unprepared.at(2));
}

// A limit of 0 means no limit. A line count of -1 stands for rows where the exact number depends
// on the font; there the test only asks for more than four lines.
void TestKitLook::wrappedLabelLimitsLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<bool>("anywhere"); // words too long for the line break inside, and ask for a few characters
    // A path of 426 characters with no space in it, far more than four lines at 200 pixels, so it
    // can wrap only by breaking inside a word.
    const QString path = QStringLiteral("/home/someone/") + QString(400, QLatin1Char('x'))
        + QStringLiteral("/config.toml");
    QTest::newRow("short") << QStringLiteral("/tmp/config.toml") << 4 << 200 << 1 << false << true;
    QTest::newRow("long path, cut") << path << 4 << 200 << 4 << true << true;
    QTest::newRow("long path, no limit") << path << 0 << 200 << -1 << false << true;
    QTest::newRow("line feeds break") << QStringLiteral("first\nsecond\nthird") << 0 << 400 << 3 << false << false;
    // Five breaks of different kinds give six lines, a to f. Counting CR and LF separately would
    // make it seven.
    QTest::newRow("every line break breaks, CRLF once")
        << QStringLiteral("a\r\nb\rc\u0085d\u2029e\vf") << 0 << 400 << 6 << false << false;
    // Five short lines against a limit of four: the cut comes from the number of line breaks, not
    // from the width.
    QTest::newRow("line feeds count against the limit")
        << QStringLiteral("1\n2\n3\n4\n5") << 4 << 400 << 4 << true << false;
    QTest::newRow("words wrap") << QStringLiteral("No such file or directory, or so it seems to the reader") << 0 << 60
                                << -1 << false << true;
    // The same text and width as the row above, but with breaks allowed only between words, so the
    // two rows differ just in the minimum width they must report.
    QTest::newRow("words wrap between words")
        << QStringLiteral("No such file or directory, or so it seems to the reader") << 0 << 60 << -1 << false << false;
    // No-break, ideographic, em, tab and paragraph spaces all part words, as the layout's word breaks do.
    QTest::newRow("words between other spaces")
        << QStringLiteral("short\u00a0short\u3000short\u2003short\tshort\u2029short longestword") << 0 << 1000 << 2
        << false << false;
}

void TestKitLook::wrappedLabelLimitsLines()
{
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(bool, truncated);
    QFETCH(bool, anywhere);
    kit::WrappedLabel label(text);
    label.setWrapAnywhere(anywhere);
    label.setMaxLines(maxLines);
    // Heights are compared in whole lines of the label's own font, so the rows hold for any font
    // size.
    const int lineHeight = label.fontMetrics().lineSpacing();
    const int height = label.heightForWidth(width);
    if (lines > 0)
        QCOMPARE(height, lines * lineHeight);
    else
        QVERIFY(height > 4 * lineHeight);
    // Truncation is judged at the label's real size, so it first gets the width and height that
    // were just computed.
    label.resize(width, height);
    QCOMPARE(label.isTruncated(), truncated);
    // The widest single word sets the least width at which no word has to break. With Unicode
    // properties on, \s also matches the no-break, em and ideographic spaces, so "longestword"
    // stands alone instead of being glued to its neighbours.
    int longestWord = 0;
    for (const QString &word :
         text.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
                    Qt::SkipEmptyParts))
        longestWord = qMax(longestWord, label.fontMetrics().horizontalAdvance(word));
    if (anywhere)
        QVERIFY(label.minimumSizeHint().width() < 60);
    else
        QVERIFY2(label.minimumSizeHint().width() >= longestWord, "a word would break inside");
    // At most one pixel above the longest word: enough for rounding up, too little for a hint
    // measured on two words together.
    if (!anywhere)
        QVERIFY2(label.minimumSizeHint().width() <= longestWord + 1, "wider than its longest word");
    // Cutting the display or turning breaks into lines must not alter the text that the label
    // hands back.
    QCOMPARE(label.text(), text);

    // A new text or font is laid out anew, not answered from an earlier layout.
    if (maxLines == 0 && lines > 0) {
        // One more line feed must add exactly one line, which needs a known line count and no
        // limit. Hence the condition on this block.
        label.setText(text + QStringLiteral("\nmore"));
        QCOMPARE(label.heightForWidth(width), (lines + 1) * lineHeight);
        QFont bigger = label.font();
        // Doubling the font size must raise the height above the old one for the same text; a
        // height remembered from the smaller font would fail here.
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
        label.setFont(bigger);
        QVERIFY(label.heightForWidth(width) > (lines + 1) * lineHeight);
    }
}

void TestKitLook::checkBoxIndicatorGrowsWithTheFont_data()
{
    QTest::addColumn<qreal>("pointSize");
    QTest::newRow("10 pt") << 10.0;
    QTest::newRow("18 pt") << 18.0;
    QTest::newRow("24 pt") << 24.0;
}

// The box drawn for a check box keeps its share of the text line at any text size (Fusion's is 13 px at every size).
void TestKitLook::checkBoxIndicatorGrowsWithTheFont()
{
    QFETCH(qreal, pointSize);
    QWidget window;
    // Gives the window an even background, against which the pixels of the box can be told apart.
    window.setAutoFillBackground(true);
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    // The box has no text, so whatever differs from the background further down belongs to the
    // indicator.
    QCheckBox box(&window);
    box.setFont(font);
    box.setChecked(true);
    box.adjustSize();
    // Eight pixels larger, with the box moved in by four, leaves a bare margin all round. The
    // background is sampled from it at the top left corner.
    window.resize(box.size() + QSize(8, 8));
    box.move(4, 4);
    const int line = QFontMetrics(font).height();
    QStyleOptionButton option;
    // Copies the box's font metrics, state and palette into the option, as a paint event would, so
    // the style can size the indicator from the larger font.
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // Three quarters of the line height, rounded: a line of 20 pixels needs an indicator of at
    // least 15.
    QVERIFY2(indicator.height() >= qRound(line * 0.75),
             qPrintable(QStringLiteral("%1 for a line of %2").arg(indicator.height()).arg(line)));
    QVERIFY(indicator.height() >= 13);
    // What is drawn is as tall: the pixels that differ from the window's.
    const QImage image = grab(window);
    const QRgb background = image.pixel(0, 0);
    // Starts as an empty span. If nothing was drawn, bottom - top + 1 is negative and the check
    // below fails.
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The style could report a large rectangle and still paint a small box in it, so the painted
    // height must pass the same bound.
    QVERIFY2(bottom - top + 1 >= qRound(line * 0.75),
             qPrintable(QStringLiteral("%1 px drawn for a line of %2").arg(bottom - top + 1).arg(line)));
}

// Sets up a QApplication before the tests run, which the widgets, palettes and pixmaps here all
// need.
QTEST_MAIN(TestKitLook)
#include "tst_kitlook.moc"
