// Splitting a hotkey list's text into its hotkeys.
#include "config/Hotkeys.h"

#include "config/ConfigText.h"

QList<QStringView> Hotkeys::pieces(QStringView text, Commas commas)
{
    QList<QStringView> pieces;
    // The comma key alone, or after a "+", is a hotkey of its own rather than a separator.
    if (commas == Commas::KeysToo && ConfigText::trimmedWhiteSpaceAndLineBreaks(text) == u",") {
        pieces.append(ConfigText::trimmedWhiteSpaceAndLineBreaks(text));
        return pieces;
    }
    qsizetype from = 0;
    qsizetype search = 0;
    for (;;) {
        qsizetype comma = ConfigText::indexOfSingle(text, u',', search);
        // "Ctrl+,, F5" has commas at 5 and 6: the first follows "+" and only moves search, the
        // second cuts, giving "Ctrl+," and "F5".
        if (comma > 0 && commas == Commas::KeysToo && text[comma - 1] == u'+') {
            search = comma + 1;
            continue;
        }
        const QStringView piece = ConfigText::trimmedWhiteSpaceAndLineBreaks(
            text.sliced(from, (comma < 0 ? text.size() : comma) - from));
        if (!piece.isEmpty())
            pieces.append(piece);
        if (comma < 0)
            return pieces;
        from = search = comma + 1;
    }
}
