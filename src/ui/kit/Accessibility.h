#pragma once

#include <QString>

class QLabel;
class QWidget;

// What screen readers find of the kit's widgets. A symbol beside a text is part of that text, not an element
// of its own; a symbol alone is a graphic named by what it means, never by its icon's name; a slider reads
// out the setting's own value and range.
namespace kit {

// Puts the kit's accessible interfaces in place, once; the kit's widgets call it when made.
void installAccessibleInterfaces();

// What a symbol means, in words, e.g. "Warning" for "exclamationmark.triangle.fill"; empty for an unknown name.
QString symbolMeaning(const QString &symbolName);

// Makes a kit::WrappedLabel live, before it is first shown: screen readers find a notification named by its
// text, whose news announce() tells them.
void setLive(QLabel *label);

// Tells screen readers that a live label has news (an event they speak even when the focus is elsewhere).
void announce(QWidget *liveLabel);

} // namespace kit
