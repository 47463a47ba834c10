#pragma once

#include "config/ConfigDraft.h"

#include <QByteArray>
#include <QString>

// One fuzz input cut into a file text and a draft. Everything before the last draft marker is the file's
// bytes, everything after it drives the draft; an input without a marker (a seed file) is all text and
// its draft comes from a generator seeded with the input's hash, so seeds still save varied drafts.
struct FuzzCase {
    QByteArray bytes; // the file as it lies on disk
    QString text;     // the file decoded leniently; the pure functions take any text
    ConfigDraft draft;
    int row = 0;       // the key-table row that the single-key target replaces
    quint32 edits = 0; // bit i: the whole save edits row i of the key table to the draft's value

    static FuzzCase fromInput(const QByteArray &input);
    // The separator between text and draft bytes; also in the fuzz dictionary.
    static QByteArray marker();
    // UTF-8 decoded with a leading byte-order mark kept as U+FEFF (QString::fromUtf8 drops it), invalid
    // sequences as U+FFFD.
    static QString decoded(QByteArrayView utf8);
};
