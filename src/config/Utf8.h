#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

#include <optional>

// UTF-8 of a whole configuration text at its exact size: QString::toUtf8() reserves three bytes a character
// and keeps them, which for a large file outweighs the text itself. A lone surrogate counts as the
// replacement character it is written as; `lone`, when given, is set when the text holds one.
inline qint64 utf8Size(QStringView text, bool *lone = nullptr)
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
            if (lone && QChar::isSurrogate(c))
                *lone = true;
            size += 3;
        }
    }
    return size;
}

// The text of UTF-8 bytes as a configuration file holds it, a byte-order mark kept as a character; nothing when
// the bytes are not UTF-8.
inline std::optional<QString> utf8Decoded(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

inline QByteArray utf8Exact(QStringView text, bool *lone = nullptr)
{
    QByteArray bytes(qsizetype(utf8Size(text, lone)), Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char *end = encoder.appendToBuffer(bytes.data(), text);
    bytes.truncate(end - bytes.constData());
    return bytes;
}
