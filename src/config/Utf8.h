#pragma once

#include <QByteArray>
#include <QStringEncoder>
#include <QStringView>

// UTF-8 of a whole configuration text at its exact size: QString::toUtf8() reserves three bytes a character
// and keeps them, which for a large file outweighs the text itself. A lone surrogate counts as the
// replacement character it is written as.
inline qint64 utf8Size(QStringView text)
{
    qint64 size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            size += 4;
            ++i;
        } else {
            size += 3;
        }
    }
    return size;
}

inline QByteArray utf8Exact(QStringView text)
{
    QByteArray bytes(qsizetype(utf8Size(text)), Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char *end = encoder.appendToBuffer(bytes.data(), text);
    bytes.truncate(end - bytes.constData());
    return bytes;
}
