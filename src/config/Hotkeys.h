// Splitting a hotkey list's text into its hotkeys.
#pragma once

#include <QList>
#include <QStringView>

// A hotkey list's text split into its hotkeys, by the same rule for the reader and the writer.
class Hotkeys {
public:
    enum class Commas : quint8 {
        KeysToo,  // a comma right after a "+", or standing alone, is the comma key
        Separate, // every comma separates
    };
    // The hotkeys of a list split at its separating commas, each trimmed of white space and line breaks, empty
    // ones dropped.
    static QList<QStringView> pieces(QStringView text, Commas commas = Commas::KeysToo);
};
