/*
 * Turns one fuzz input into the next by editing it line by line. The input is split at its last
 * marker into file text and draft bytes, one side is changed, and the two are joined again and cut
 * to the buffer's size. The fragment lists feed statement(), which supplies single lines to
 * mutatedText() and whole texts to document(). The choices made here draw on one generator seeded
 * per call, while byte-level changes are left to LLVMFuzzerMutate.
 */
#include "TextMutator.h"

#include "FuzzCase.h"
#include "TomlOracle.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

using Random = std::minstd_rand;

template <size_t N> const char *pick(Random &rng, const std::array<const char *, N> &from)
{
    return from[rng() % N];
}

// Returns a pointer into the list's own storage, so the list must outlive its use; the lists
// passed here last as long as the program.
template <typename List> const char *pick(Random &rng, const List &from)
{
    return from[rng() % from.size()].constData();
}

// The key table's sections, keys and dotted keys, then names near them that no row has.
std::vector<QByteArray> names(std::initializer_list<const char *> others, bool sections, bool keys)
{
    std::vector<QByteArray> out;
    for (const ConfigKey &row : configKeys) {
        QByteArray name = sections ? toQString(row.section).toUtf8() : QByteArray();
        if (sections && keys)
            name += '.';
        if (keys)
            name += toQString(row.key).toUtf8();
        // Rows that share a section would otherwise enter it once per row and make it likelier to
        // be picked.
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    }
    for (const char *other : others)
        out.emplace_back(other);
    return out;
}

const std::vector<QByteArray> tables = names({"other", "model.extra", "a.b", "\"model\"", " hotkeys "}, true, false);
const std::vector<QByteArray> keys = names({"name", "x", "cache_dir", "\"mode\"", "'size'", "enabled ", "other-key"},
                                           false, true);
const std::vector<QByteArray> dotted = names({"model.cache_dir", "a.b.c", "audio.\"vad_threshold\""}, true, true);
// Some values hold line breaks. The next call splits these into separate lines, so a later edit
// can remove or change part of a multi-line string or array.
const std::array<const char *, 36> values{{
    "'base.en'",
    "\"small\"",
    "\"a\\tb\\u00e9\"",
    "'it''s'",
    "\"\"",
    "''",
    "\"#not a comment\"",
    "'a = b'",
    "\"\"\"\nline one\nline two\"\"\"",
    "'''\nraw [x]\n'''",
    "true",
    "false",
    "1",
    "0",
    "-7",
    "0x1F",
    "1_000",
    "0.5",
    "0.333",
    "1e3",
    "-0.0",
    "nan",
    "inf",
    "-inf",
    "1979-05-27T07:32:00Z",
    "1979-05-27",
    "07:32:00",
    "[ 'shift+super', 'esc' ]",
    "[\"ctrl+alt\"]",
    "[]",
    "[\n  'a',\n  'b', # note\n]",
    "[ 1, 2 ]",
    "{ enabled = false, volume = 0.7 }",
    "{ size = 'tiny' }",
    "{}",
    "\"shift+super, esc\"",
}};
// Half of the entries are empty, so about half of the picks add no comment.
const std::array<const char *, 6> comments{{"", "", "", " # note", "# x", " #"}};

QByteArray statement(Random &rng)
{
    // The default takes 7 to 11, so five statements in twelve are plain lines of a listed key.
    switch (rng() % 12) {
    case 0:
        return QByteArray("[") + pick(rng, tables) + "]";
    case 1:
        if (rng() % 4)
            return QByteArray("[") + pick(rng, tables) + "]" + pick(rng, comments);
        return QByteArray("[[") + pick(rng, tables) + "]]";
    case 2:
        // Only the first line of a multi-line value ends up behind the "#"; its other lines stand
        // bare in the text.
        return QByteArray("# ") + pick(rng, keys) + " = " + pick(rng, values);
    case 3:
        return QByteArray();
    case 4:
        return QByteArray(pick(rng, dotted)) + " = " + pick(rng, values) + pick(rng, comments);
    case 5:
    case 6:
        // A key of its own, so that the text stays TOML.
        return "k" + QByteArray::number(rng() % 100000) + " = " + pick(rng, values) + pick(rng, comments);
    default: {
        static const std::array<const char *, 5> spacing{{" = ", "=", "  =  ", "\t= ", " ="}};
        return QByteArray(rng() % 6 ? "" : "  ") + pick(rng, keys) + pick(rng, spacing) + pick(rng, values)
            + pick(rng, comments);
    }
    }
}

// A whole configuration of a few tables, for an empty input.
QByteArray document(Random &rng)
{
    QByteArray out;
    const int lines = 4 + int(rng() % 20);
    for (int i = 0; i < lines; ++i)
        out += statement(rng) + '\n';
    return out;
}

// Bytes that are not UTF-8 become U+FFFD, so that a byte mutation keeps the text readable.
QByteArray repaired(const QByteArray &bytes)
{
    return FuzzCase::decoded(bytes).toUtf8();
}

QByteArray mutatedText(QByteArray text, Random &rng)
{
    if (text.isEmpty() || rng() % 32 == 0)
        return document(rng);
    QList<QByteArray> lines = text.split('\n');
    // split() gives at least one item, so the remainder is never taken by zero.
    const qsizetype at = qsizetype(rng() % quint32(lines.size()));
    const qsizetype other = qsizetype(rng() % quint32(lines.size()));
    switch (rng() % 16) {
    case 0:
    case 1:
    case 2:
    case 3:
        // Inserts before the chosen line. In a text that ends with a line break the last item is
        // empty, so a statement can still land after the last written line.
        lines.insert(at, statement(rng));
        break;
    case 4:
        lines[at] = statement(rng);
        break;
    case 5:
    case 6:
        if (lines.size() > 1)
            lines.removeAt(at);
        break;
    case 7:
        lines.insert(at, lines[other]);
        break;
    case 8:
        std::swap(lines[at], lines[other]);
        break;
    case 9:
    case 10:
    case 11:
    case 12: {
        // One line's value swapped for another: the text mostly stays TOML.
        const qsizetype eq = lines[at].indexOf('=');
        // Everything after the first "=" goes, an old comment included: "size = 'tiny' # note"
        // with the value 1 and an empty comment becomes "size = 1".
        if (eq >= 0)
            lines[at] = lines[at].left(eq + 1) + ' ' + pick(rng, values) + pick(rng, comments);
        else
            lines.insert(at, statement(rng));
        break;
    }
    case 13:
        if (rng() % 2) {
            // Splitting at the line feed leaves the carriage return of a CRLF ending on its line,
            // so lines that have one must not get a second.
            for (QByteArray &line : lines)
                if (!line.endsWith('\r'))
                    line += '\r';
            break;
        }
        [[fallthrough]];
    default: {
        QByteArray line = lines[at];
        // LLVMFuzzerMutate works in place and returns the new length, so the line first gets 16
        // bytes to grow into. A line of 10 bytes becomes 26, is passed as 10 with a limit of 26,
        // and is then resized to the length returned.
        line.resize(line.size() + 16);
        line.resize(qsizetype(
            LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(line.data()), size_t(line.size() - 16), size_t(line.size()))));
        lines[at] = repaired(line);
        break;
    }
    }
    return lines.join('\n');
}

} // namespace

// The result is written back over data, which must therefore have room for maxSize bytes, not just
// size.
size_t TextMutator::mutate(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
    Random rng(seed);
    // Now and then the bytes as libFuzzer mutates them: texts that are not UTF-8 must be refused cleanly.
    if (rng() % 16 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray marker = FuzzCase::marker();
    // With no marker the whole input is text and the draft is empty.
    const qsizetype cut = input.lastIndexOf(marker);
    QByteArray text = cut >= 0 ? input.left(cut) : input;
    QByteArray draft = cut >= 0 ? input.mid(cut + marker.size()) : QByteArray();
    if (rng() % 4 == 0) {
        // An empty draft starts as 48 zero bytes, so that the mutation has something to change.
        if (draft.isEmpty())
            draft = QByteArray(48, '\0');
        draft.resize(draft.size() + 16);
        draft.resize(qsizetype(LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(draft.data()), size_t(draft.size() - 16),
                                                size_t(draft.size()))));
    } else {
        // Two times in three the mutation is tried again, a few times, until toml11 takes the text: a valid
        // file is what users have, and what the writer's TOML rules are for.
        const bool wantToml = rng() % 3 != 0;
        QByteArray mutated;
        // Each attempt starts again from the same text, so failed edits do not pile up. After
        // eight failures the last result is kept, even though it is not TOML.
        for (int attempt = 0; attempt < 8; ++attempt) {
            mutated = mutatedText(text, rng);
            if (!wantToml || TomlOracle::isValid(mutated))
                break;
        }
        text = mutated;
    }
    // An input without a marker gets one only once it has draft bytes, so a plain configuration
    // file stays plain.
    QByteArray out = draft.isEmpty() && cut < 0 ? text : text + marker + draft;
    // Cutting at the end costs draft bytes first, then the marker, and the text last.
    if (size_t(out.size()) > maxSize)
        out.truncate(qsizetype(maxSize));
    std::memcpy(data, out.constData(), size_t(out.size()));
    return size_t(out.size());
}
