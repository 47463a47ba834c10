/*
 * Feeds byte chunks to DownloadOutput and TerminalScreen and compares what they report with
 * expected text. In the DownloadOutput tests each feed() may return one line to show, while the
 * output keeps a beginning and a screen of its own; close() settles what is still pending before
 * failureText() is read, and in most tests before head(). TerminalScreen is also driven alone,
 * through write() and lines(). Some expectations are written out in data rows, others are computed
 * by a regular expression or a small terminal model over streams drawn from fixed seeds, and two
 * tests try every way to cut one stream into three chunks.
 */
#include "download/DownloadOutput.h"
#include "download/TerminalScreen.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// One character to the reader, yet five code points, 8 UTF-16 units and 18 UTF-8 bytes. Counting
// any of those instead of grapheme clusters would cut it apart.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString thumbsUpMedium = QStringLiteral("\U0001F44D\U0001F3FD");
// Two regional indicators make one flag. In a long run of flags the boundaries fall after every
// second indicator, so the pairing has to survive chunk ends.
const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");

// The last chunk is shorter when the size does not divide evenly: 10 bytes by 3 give 3, 3, 3 and
// 1. Empty input gives no chunks at all. The size must be positive, or the loop would not advance.
QList<QByteArray> chunksOf(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        chunks << bytes.mid(at, size);
    return chunks;
}

} // namespace

// Qt Test finds the slots by name: a slot ending in _data fills a table, and the slot without that
// ending runs once for each row of it.
class TestDownloadOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shownLine_data();
    void shownLine();
    void chunksAreOneStream_data();
    void chunksAreOneStream();
    void headKeepsFirstCharacters_data();
    void headKeepsFirstCharacters();
    void headStaysSmall();
    void terminalControlIsRemoved_data();
    void terminalControlIsRemoved();
    void terminalControlIsRemovedInEveryCut();
    void terminalControlInRandomStreams();
    void failureTextAsShown_data();
    void failureTextAsShown();
    void failureTextInEveryCut();
    void redrawsInRandomStreams();
    void screenStaysSmall();
};

void TestDownloadOutput::shownLine_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("line");

    QTest::newRow("one line") << "fetching model" << true << "fetching model";
    QTest::newRow("line break trimmed") << "fetching model\n" << true << "fetching model";
    // Blanks are trimmed from the two ends of the whole chunk, and only then is the last line
    // taken. The indentation here lies inside the chunk, so it stays; in the next row the same
    // kind of blanks open the chunk and go.
    QTest::newRow("second line keeps its leading blanks") << "first line\n  second line\n" << true << "  second line";
    QTest::newRow("blanks at the chunk start trimmed") << "   only line\n" << true << "only line";
    QTest::newRow("inner blanks kept") << "a\nb  c\t\n" << true << "b  c";
    QTest::newRow("tab leads the last line") << "a\n\tb" << true << "\tb";
    // A carriage return separates lines just as a line feed does, so of three redrawn frames only
    // the last is shown.
    QTest::newRow("progress redrawn with carriage returns") << "10%\r20%\r30%" << true << "30%";
    // The closing carriage return is trimmed as white space before the last line is looked for.
    // Looking first would find an empty line after it instead of 20%.
    QTest::newRow("carriage return last") << "10%\r20%\r" << true << "20%";
    QTest::newRow("CRLF lines") << "a\r\nb\r\n" << true << "b";
    QTest::newRow("vertical tab and form feed") << "a\vb\fc" << true << "c";
    // U+2028 and U+2029 separate lines here, while the closing U+0085 is trimmed from the end as
    // white space.
    QTest::newRow("unicode line breaks") << QStringLiteral("a\u2028b\u2029c\u0085") << true << "c";
    QTest::newRow("unicode space separators trimmed") << QStringLiteral("\u00A0x\u3000\u2003") << true << "x";
    // With nothing visible in the chunk there is no line, which is different from an empty line:
    // the caller gets no value and can leave the earlier status in place.
    QTest::newRow("blanks and line breaks only") << "  \n\t \r\n" << false << QString();
    QTest::newRow("unicode blanks only") << QStringLiteral("\u2028\u00A0\u3000") << false << QString();
}

void TestDownloadOutput::shownLine()
{
    QFETCH(QString, chunk);
    QFETCH(bool, shown);
    QFETCH(QString, line);

    // The head is compared without close(), which works because each row ends on a complete
    // character. It holds the chunk untrimmed, blanks and line breaks included, and all the rows
    // are far shorter than the head's limit.
    DownloadOutput output;
    const std::optional<QString> got = output.feed(chunk.toUtf8());
    QCOMPARE(got.has_value(), shown);
    if (shown)
        QCOMPARE(*got, line);
    // Shown or not, the chunk is part of the output.
    QCOMPARE(output.head(), chunk);
}

void TestDownloadOutput::chunksAreOneStream_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("head");

    // The byte C3 only opens a character, so it is held back and "caf" is shown. The next chunk
    // completes it, and its line starts with that character because a chunk shows only the text it
    // brings, not the whole line so far.
    QTest::newRow("two-byte character split")
        << QList<QByteArray>{"caf\xC3", "\xA9 open\n"} << QStringList{"caf", QStringLiteral("\u00E9 open")}
        << QStringLiteral("caf\u00E9 open\n");
    // The first two chunks complete no character and so show nothing; three chunks give one line.
    QTest::newRow("four-byte character split three ways")
        << QList<QByteArray>{"\xF0\x9F", "\x98", "\x80!"} << QStringList{QStringLiteral("\U0001F600!")}
        << QStringLiteral("\U0001F600!");
    QTest::newRow("invalid byte replaced, chunk kept")
        << QList<QByteArray>{"bad \xFF byte"} << QStringList{QStringLiteral("bad \uFFFD byte")}
        << QStringLiteral("bad \uFFFD byte");
    // Neither FE nor FF can occur in UTF-8, so each such byte becomes its own U+FFFD, and the
    // decoder is ready for good text directly afterwards.
    QTest::newRow("invalid chunk between good ones")
        << QList<QByteArray>{"ok\n", "\xFE\xFE", "fine"} << QStringList{"ok", QStringLiteral("\uFFFD\uFFFD"), "fine"}
        << QStringLiteral("ok\n\uFFFD\uFFFDfine");
    // E2 announces two more bytes, but a line feed follows. The held byte turns into U+FFFD in
    // front of the break, so it belongs to the earlier line and the second chunk shows just
    // "next".
    QTest::newRow("line break after a character that never completes")
        << QList<QByteArray>{"x\xE2", "\nnext"} << QStringList{"x", "next"} << QStringLiteral("x\uFFFD\nnext");
    // A continuation byte with no opening byte before it cannot become a character later. Both are
    // replaced at once, in the chunk that brought them, rather than held back for the next one.
    QTest::newRow("stray continuation bytes at a chunk end")
        << QList<QByteArray>{"a\x80\x80", "b"} << QStringList{QStringLiteral("a\uFFFD\uFFFD"), "b"}
        << QStringLiteral("a\uFFFD\uFFFDb");
    // The two held bytes become a single U+FFFD when close() declares the end. That adds to the
    // head, but no further line is shown, as lines come from feed() alone.
    QTest::newRow("character cut off by the end")
        << QList<QByteArray>{"end \xE2\x82"} << QStringList{"end"} << QStringLiteral("end \uFFFD");
    QTest::newRow("blank chunk between lines") << QList<QByteArray>{"step one\n", "  \n\t\n", "step two"}
                                               << QStringList{"step one", "step two"} << "step one\n  \n\t\nstep two";

    // Around the end of the head, and in pipe-sized chunks once the head is in.
    const QByteArray a179(179, 'a');
    const QByteArray a180(180, 'a');
    const QByteArray a181(181, 'a');
    // Each frame has 11 bytes: a carriage return, two block characters of three bytes and four
    // bytes of ASCII. 5000 of them make 55,000 bytes, so one chunk holds many frames of which one
    // is shown.
    const QByteArray bars = QByteArray("\r\xE2\x96\x88\xE2\x96\x8C 50%").repeated(5000);
    const QString a179s = QString(179, u'a');
    const QString a180s = QString(180, u'a');
    // The accent CC 81 belongs to the 180th character and is itself cut in two. The head ends up
    // with 180 characters in 181 UTF-16 units, while the first chunk can show only the bare e.
    QTest::newRow("180th character split across chunks")
        << QList<QByteArray>{a179 + "e\xCC", "\x81\rnext 1%", bars + "\rdone 2%"}
        << QStringList{a179s + u'e', "next 1%", "done 2%"} << a179s + QStringLiteral("e\u0301");
    // After 180 letters the head is not yet final: the next chunk opens with a mark that joins the
    // last letter. The head can close only once the following character has begun.
    QTest::newRow("combining mark after the 180th character")
        << QList<QByteArray>{a180, "\xCC\x81 more\n" + bars} << QStringList{a180s, QStringLiteral("\u2588\u258C 50%")}
        << a179s + QStringLiteral("a\u0301");
    // With 181 letters the head is final before the split character arrives, so bytes must be
    // carried over between chunks even when the head no longer needs them. Shown lines have no 180
    // limit: 181 and 70,001 units come back whole.
    QTest::newRow("character split where the head is in")
        << QList<QByteArray>{a181 + "\n\xE2\x96", "\x88" + QByteArray(70000, '=')}
        << QStringList{QString(181, u'a'), QStringLiteral("\u2588") + QString(70000, u'=')} << a180s;
    QTest::newRow("large chunk, invalid byte on its last line")
        << QList<QByteArray>{a181, bars + "\r\xFF bad"} << QStringList{QString(181, u'a'), QStringLiteral("\uFFFD bad")}
        << a180s;
    // The two blanks before "last" are dropped because only white space precedes them in the
    // chunk. Had there been text before the line break they would stay, so the answer depends on
    // what lies 40,000 bytes back.
    QTest::newRow("large chunk, blanks before its one line")
        << QList<QByteArray>{a181, QByteArray(40000, ' ') + "\n  last"} << QStringList{QString(181, u'a'), "last"}
        << a180s;
    // Same rule with 2000 spaces of three bytes each, so looking back for visible text has to
    // recognise whole encoded characters, not just ASCII blanks.
    QTest::newRow("large chunk, ideographic spaces before its one line")
        << QList<QByteArray>{a181, QByteArray("\xE3\x80\x80").repeated(2000) + "\n last"}
        << QStringList{QString(181, u'a'), "last"} << a180s;
    // E2 80 A8 is the line separator U+2028. The frames before it are text, so the blank in front
    // of "tail" stays, while the ideographic space after it is trimmed.
    QTest::newRow("large chunk, unicode line separator and space")
        << QList<QByteArray>{a181, bars + "\xE2\x80\xA8 tail\xE3\x80\x80"}
        << QStringList{QString(181, u'a'), QStringLiteral(" tail")} << a180s;
    // The tail of one large chunk is held and completed by the first byte of the next, twice in a
    // row. The last chunk shows a whole block character made from one held byte and two new ones.
    QTest::newRow("character split between large chunks")
        << QList<QByteArray>{a181, bars + "\r\xE2\x96", "\x88 99%" + bars + "\xE2", "\x96\x88 done"}
        << QStringList{QString(181, u'a'), QStringLiteral("\u2588\u258C 50%"), QStringLiteral("\u2588\u258C 50%"),
                       QStringLiteral("\u2588 done")}
        << a180s;
}

void TestDownloadOutput::chunksAreOneStream()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QFETCH(QString, head);

    DownloadOutput output;
    QStringList shown;
    // Chunks that show nothing leave no entry, so the list of lines may be shorter than the list
    // of chunks, and a surplus line fails the comparison as much as a missing one.
    for (const QByteArray &chunk : chunks) {
        if (const std::optional<QString> line = output.feed(chunk))
            shown << *line;
    }
    output.close();
    QCOMPARE(shown, lines);
    QCOMPARE(output.head(), head);
}

void TestDownloadOutput::headKeepsFirstCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<QString>("head");

    const QString a179 = QString(179, u'a');
    const QString a180 = QString(180, u'a');
    const QString tail = QString(320, u'b');
    // The limit counts characters as a reader sees them. 180 CRLF pairs are 360 units and 180
    // flags are 720; a sequence that starts as the 180th character is kept to its end, and one
    // that starts as the 181st is left out to its last code point.
    const struct {
        const char *name;
        QString text;
        QString head;
    } cases[] = {
        {"500 characters", QString(500, u'x'), QString(180, u'x')},
        {"shorter than the limit", QStringLiteral("short output\n"), QStringLiteral("short output\n")},
        {"exactly the limit", a180, a180},
        {"combining mark at the cut kept whole", a179 + QStringLiteral("e\u0301") + tail,
         a179 + QStringLiteral("e\u0301")},
        {"emoji sequence at the cut kept whole", a179 + family + tail, a179 + family},
        {"modified emoji after the cut left out whole", a180 + thumbsUpMedium + tail, a180},
        {"CRLF is one character", QStringLiteral("\r\n").repeated(200), QStringLiteral("\r\n").repeated(180)},
        {"flags", flag.repeated(200), flag.repeated(180)},
    };
    for (const auto &c : cases) {
        // One byte at a time splits every multi-byte character, three bytes split each four-byte
        // emoji, and 1 << 20 bytes hold any of these texts in a single chunk. The expected head is
        // the same for all.
        for (const int chunkSize : {1, 3, 64, 1 << 20})
            QTest::addRow("%s, chunks of %d bytes", c.name, chunkSize) << c.text << chunkSize << c.head;
    }
}

void TestDownloadOutput::headKeepsFirstCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, chunkSize);
    QFETCH(QString, head);

    DownloadOutput output;
    for (const QByteArray &chunk : chunksOf(text.toUtf8(), chunkSize))
        output.feed(chunk);
    output.close();
    QCOMPARE(output.head(), head);
}

void TestDownloadOutput::headStaysSmall()
{
    DownloadOutput chatty;
    // 18 bytes times 4096 make 73,728 bytes a chunk, and 256 chunks make 18 MiB. The expected head
    // is ten whole lines, and left(180) may count UTF-16 units because the text is plain ASCII
    // with single line feeds.
    const QByteArray lines = QByteArray("downloading shard\n").repeated(4096);
    for (int i = 0; i < 256; ++i)
        chatty.feed(lines);
    QCOMPARE(chatty.head(), QString::fromUtf8(lines).left(180));

    // One endless character: what came before it stays, the character itself is left out whole.
    DownloadOutput marks;
    // The letter a and the 100,000 marks after it form one character of about 200,000 bytes.
    // Storing it to keep it whole would let the head grow with the stream, so the letter goes with
    // its marks and "ok " is left.
    marks.feed("ok a");
    const QByteArray combining = QStringLiteral("\u0301").toUtf8().repeated(1000);
    for (int i = 0; i < 100; ++i)
        marks.feed(combining);
    marks.close();
    QCOMPARE(marks.head(), QStringLiteral("ok "));
}

void TestDownloadOutput::terminalControlIsRemoved_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("head");

    // The sequence goes but the blank after it is text: trimmed from the shown line, kept in the
    // head.
    QTest::newRow("colours") << QList<QByteArray>{"\x1b[32m 40%\x1b[0m of small.en\n"} << QStringList{"40% of small.en"}
                             << " 40% of small.en\n";
    QTest::newRow("erase line, then redraw")
        << QList<QByteArray>{"\x1b[2K\r\x1b[1;32m 40%\x1b[0m"} << QStringList{"40%"} << "\r 40%";
    QTest::newRow("private mode and cursor movement")
        << QList<QByteArray>{"\x1b[?25l\x1b[1A\x1b[38;5;208mfetching\x1b[39m\x1b[?25h"} << QStringList{"fetching"}
        << "fetching";
    // Everything between the opening of the string and its end is dropped, including a percentage
    // that looks like progress. BEL ends the string here, and ESC with a backslash does in the
    // next row.
    QTest::newRow("window title ended by BEL")
        << QList<QByteArray>{"\x1b]0;murmex: 40%\x07 40%\n"} << QStringList{"40%"} << " 40%\n";
    QTest::newRow("window title ended by ST")
        << QList<QByteArray>{"\x1b]2;title\x1b\\done"} << QStringList{"done"} << "done";
    // Only the address sits inside a string. The words between the opening and the closing link
    // are ordinary text and stay.
    QTest::newRow("hyperlink around a word")
        << QList<QByteArray>{"see \x1b]8;;https://example.org/a\x1b\\the docs\x1b]8;;\x1b\\ for help"}
        << QStringList{"see the docs for help"} << "see the docs for help";
    // The literal is split after \x1b because a hexadecimal escape takes in every hex digit that
    // follows, and 7 and 8 are such digits. ESC ( B has an intermediate byte, so this sequence is
    // three bytes long, not two.
    QTest::newRow("two-byte escapes") << QList<QByteArray>{"\x1b"
                                                           "7saved\x1b"
                                                           "8\x1b(B\x1b=ok"}
                                      << QStringList{"savedok"} << "savedok";
    // ESC followed by a line break starts no sequence. The ESC is dropped and the break still
    // counts, so the two words do not run together.
    QTest::newRow("bare ESC before a line break")
        << QList<QByteArray>{"stalled\x1b\nretrying"} << QStringList{"retrying"} << "stalled\nretrying";
    QTest::newRow("bare ESC at the end") << QList<QByteArray>{"last words\x1b"} << QStringList{"last words"}
                                         << "last words";
    // The byte after ESC opens a two-byte character and cannot belong to an escape. Only the ESC
    // goes; taking C3 with it would leave a stray A9.
    QTest::newRow("ESC before a character") << QList<QByteArray>{"caf\x1b\xC3\xA9"}
                                            << QStringList{QStringLiteral("caf\u00E9")} << QStringLiteral("caf\u00E9");
    // The length 14 is given because the text contains a zero byte, at which a plain C string
    // would end. The controls below 0x20 are dropped apart from the tab, and 0x7F stays.
    QTest::newRow("other C0 controls") << QList<QByteArray>{QByteArray("a\0b\a"
                                                                       "c\b"
                                                                       "d\x7f"
                                                                       "\x0e\x1f\tend",
                                                                       14)}
                                       << QStringList{"abcd\x7f\tend"} << "abcd\x7f\tend";
    // The line feed takes effect at once and the sequence goes on after it: "2m" is still its
    // ending, not text.
    QTest::newRow("line breaks inside a sequence still break")
        << QList<QByteArray>{"one\x1b[3\n2mtwo"} << QStringList{"two"} << "one\ntwo";
    QTest::newRow("sequence cut off by a chunk end")
        << QList<QByteArray>{"\x1b[3", "2m 40%\x1b[0", "m\n"} << QStringList{"40%"} << " 40%\n";
    // ESC alone at the end is held back. Forgetting it would make "[2K" at the start of the next
    // chunk look like text.
    QTest::newRow("ESC at a chunk end") << QList<QByteArray>{"10%\x1b", "[2K\r20%"} << QStringList{"10%", "20%"}
                                        << "10%\r20%";
    QTest::newRow("title across three chunks")
        << QList<QByteArray>{"\x1b]0;mur", "mex 40", "%\x07ok"} << QStringList{"ok"} << "ok";
    // The ESC may be the first half of the terminator. Only the backslash in the next chunk
    // settles that, and it must not be shown.
    QTest::newRow("string terminator cut in two")
        << QList<QByteArray>{"\x1b]0;t\x1b", "\\shown"} << QStringList{"shown"} << "shown";
    // An ESC inside a title that is not followed by a backslash ends the title and opens a new
    // sequence. Otherwise the title would swallow the visible word.
    QTest::newRow("a sequence ends the string it interrupts")
        << QList<QByteArray>{"\x1b]0;t\x1b[31mred"} << QStringList{"red"} << "red";
    // The first chunk has no text and the second only a carriage return, so no line is shown, yet
    // the return still reaches the head.
    QTest::newRow("colour only") << QList<QByteArray>{"\x1b[0m\x1b[2K", "\r"} << QStringList{} << "\r";

    // The head counts characters of text: sequences before and after the cut take none of the 180.
    const QByteArray red = "\x1b[31m";
    QByteArray coloured;
    for (int i = 0; i < 200; ++i)
        coloured += red + 'x' + "\x1b[0m";
    // Each visible letter comes with nine bytes of colour, so the first 180 bytes of the chunk
    // hold just 18 letters. The head has to read 1800 bytes to fill up.
    QTest::newRow("coloured characters at the head's cut")
        << QList<QByteArray>{coloured} << QStringList{QString(200, u'x')} << QString(180, u'x');
    // Past the head, large chunks are read from their end: a sequence there is taken out all the same.
    const QByteArray bars = QByteArray("\r\x1b[2K\x1b[32m\xE2\x96\x88 50%\x1b[0m").repeated(3000);
    QTest::newRow("large chunk after the head")
        << QList<QByteArray>{QByteArray(181, 'a'), bars + "\r\x1b[2K\x1b[1mdone\x1b[0m"}
        << QStringList{QString(181, u'a'), "done"} << QString(180, u'a');
    // The title holds 3300 bytes with 300 line feeds. Unlike breaks inside a colour sequence,
    // these are part of the string and vanish, so a reader coming from the end must find where the
    // title opens before it can trust any line.
    QTest::newRow("large chunk that ends with a long title")
        << QList<QByteArray>{QByteArray(181, 'a'), bars + "\x1b]2;" + QByteArray("title line\n").repeated(300) + "\x07"}
        << QStringList{QString(181, u'a'), QStringLiteral("\u2588 50%")} << QString(180, u'a');
    // The middle chunk ends in an open title and the last begins with the BEL that closes it. The
    // open state must carry over, also out of a chunk that is read from its end.
    QTest::newRow("large chunk that ends inside a title")
        << QList<QByteArray>{QByteArray(181, 'a'), bars + "\x1b]0;" + QByteArray(5000, 't'), "\x07" + bars}
        << QStringList{QString(181, u'a'), QStringLiteral("\u2588 50%"), QStringLiteral("\u2588 50%")}
        << QString(180, u'a');
}

void TestDownloadOutput::terminalControlIsRemoved()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QFETCH(QString, head);

    DownloadOutput output;
    QStringList shown;
    for (const QByteArray &chunk : chunks) {
        if (const std::optional<QString> line = output.feed(chunk))
            shown << *line;
    }
    // What is still open at this point, such as the lone ESC of one row, is settled here, so the
    // head is read afterwards.
    output.close();
    QCOMPARE(shown, lines);
    QCOMPARE(output.head(), head);
}

// However the pipe cuts a stream, the text it holds is the same, with no escape left in it.
void TestDownloadOutput::terminalControlIsRemovedInEveryCut()
{
    // The stream packs in both string endings, a two-byte character next to an ESC, private modes,
    // a bare ESC before a line feed and a closing BEL, so that cuts fall inside each of them.
    const QByteArray stream = "\x1b]0;murmex\x07\x1b[2K\r\x1b[1;32m 12%\x1b[0m caf\xC3\xA9\x1b"
                              "7\x1b[?25l\r"
                              "\x1b]8;;u\x1b\\link\x1b]8;;\x1b\\\x1b\n\x1b(Bend\x07";
    const QString text = QStringLiteral("\r 12% caf\u00E9\rlink\nend");
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // Starting at the first cut and running to the end covers every pair of positions. Equal
        // positions, and cuts at 0 or at the end, give empty chunks, which must change nothing. A
        // stream of n bytes is tried (n + 1)(n + 2) / 2 times.
        for (qsizetype second = cut; second <= stream.size(); ++second) {
            DownloadOutput output;
            output.feed(stream.first(cut));
            output.feed(stream.sliced(cut, second - cut));
            output.feed(stream.sliced(second));
            output.close();
            QCOMPARE(output.head(), text);
        }
    }
}

// Streams of progress lines between well-formed sequences, cut into chunks of every size (large ones are read from
// their end once the head is in): each chunk shows the last line of the text it brings, as a regular expression
// over the whole stream tells which bytes are text.
void TestDownloadOutput::terminalControlInRandomStreams()
{
    // The order of the alternatives matters. The general escape would also accept ESC [ by itself
    // and leave "2K" behind as text, so the longer forms come first. The last class skips 0x09 to
    // 0x0D, which keeps tabs and line breaks as text.
    static const QRegularExpression control(
        QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]|\\x1b[\\]PX^_][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)|\\x1b[ "
                       "-/]*[0-~]|[\\x00-\\x08\\x0e-\\x1f]"));
    const QList<QByteArray> pieces{
        "\x1b[2K", "\x1b[1;32m", "\x1b[0m", "\x1b[?25l", "\x1b]0;murmex 40%\x07", "\x1b]8;;u\x1b\\", "\x1b(B",
        "\x1b"
        "7",
        "\x07", "\x08", "\r", "\n", "  ", "40%", "Downloading", "\xE2\x96\x88", "|", "\t", "done",
        // A title longer than the end a large chunk is first read from.
        "\x1b]2;" + QByteArray("title line\n").repeated(150) + "\x1b\\"};
    // The fixed seed makes every run draw the same streams, so a reported round and offset can be
    // found again.
    QRandomGenerator random(20261221);
    for (int round = 0; round < 300; ++round) {
        QByteArray stream;
        QList<qsizetype> boundaries; // where a piece ends: a chunk may end there, inside a sequence or not
        // Every third stream has at least 6000 bytes. Such streams run well past the head, where a
        // single chunk may span several kilobytes.
        const int length = round % 3 == 0 ? 6000 : 200;
        while (stream.size() < length) {
            stream += pieces[random.bounded(int(pieces.size()))];
            boundaries << stream.size();
        }
        // The bytes that are text, found over the whole stream at once.
        const QString latin = QString::fromLatin1(stream);
        QList<bool> kept(stream.size(), true);
        for (auto it = control.globalMatch(latin); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i)
                kept[i] = false;
        }
        // Drops the control bytes first and decodes what remains, so the ranges asked for must not
        // end inside a character. Chunk ends satisfy that, because the block character is added to
        // the stream as one piece.
        auto textOf = [&](qsizetype from, qsizetype to) {
            QByteArray bytes;
            for (qsizetype i = from; i < to; ++i) {
                if (kept[i])
                    bytes += stream[i];
            }
            return QString::fromUtf8(bytes);
        };

        DownloadOutput output;
        qsizetype at = 0;
        int piece = 0;
        while (at < stream.size()) {
            // Mostly small chunks, some of several kilobytes; a chunk ends where a piece does, never inside a character.
            piece = qMin(int(boundaries.size()) - 1, piece + 1 + random.bounded(random.bounded(4) == 0 ? 600 : 8));
            const qsizetype end = boundaries[piece];
            const std::optional<QString> shown = output.feed(QByteArrayView(stream).sliced(at, end - at));
            const QString text = textOf(at, end);
            QString trimmed = text;
            while (!trimmed.isEmpty() && trimmed.back().isSpace())
                trimmed.chop(1);
            // Leading blanks are taken off before the last break is searched, in the same order as
            // in the fixed rows: "  40%" alone becomes "40%", but after a line of text it would
            // keep its blanks.
            qsizetype begin = 0;
            while (begin < trimmed.size() && trimmed[begin].isSpace())
                ++begin;
            const QString body = trimmed.mid(begin);
            if (body.isEmpty()) {
                QVERIFY2(
                    !shown,
                    qPrintable(QStringLiteral("round %1 at %2: %3").arg(round).arg(at).arg(shown.value_or(QString()))));
            } else {
                // A missing separator gives -1, so a chunk with none of them starts its line at 0.
                // These four are enough because the pieces contain no Unicode line breaks.
                const qsizetype lineStart = std::max({body.lastIndexOf(u'\n'), body.lastIndexOf(u'\r'),
                                                      body.lastIndexOf(u'\v'), body.lastIndexOf(u'\f')})
                    + 1;
                QVERIFY2(shown, qPrintable(QStringLiteral("round %1 at %2").arg(round).arg(at)));
                QCOMPARE(*shown, body.mid(lineStart));
            }
            at = end;
        }
        output.close();
        QString head = textOf(0, stream.size());
        // Cutting at 180 UTF-16 units would not do here: a carriage return piece followed by a
        // line feed piece counts as one character. Each step yields the end of the next character,
        // and a shorter text runs out of boundaries and stays whole.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
        int characters = 0;
        for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary()) {
            if (++characters == DownloadOutput::shownCharacters) {
                head.truncate(b);
                break;
            }
        }
        QCOMPARE(output.head(), head);
    }
}

void TestDownloadOutput::failureTextAsShown_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("text");

    QTest::newRow("progress redrawn, then an error")
        << QList<QByteArray>{"10%\r20%\r30%\nerror: disk full\n"} << "30%\nerror: disk full";
    QByteArray frames = "Downloading small.en\n";
    // The percentage is padded to three columns and the megabytes only get wider, so no frame is
    // narrower than the one before. The last, 99 and 396, therefore covers all earlier ones
    // without an erase.
    for (int percent = 0; percent <= 99; ++percent)
        frames += "\r" + QByteArray::number(percent).rightJustified(3) + "%|\xE2\x96\x88\xE2\x96\x8C  | "
            + QByteArray::number(percent * 4) + "M/400M";
    QTest::newRow("a hundred frames, then an error")
        << QList<QByteArray>{frames, "\nerror: disk full\n"}
        << QStringLiteral("Downloading small.en\n 99%|\u2588\u258C  | 396M/400M\nerror: disk full");
    // A carriage return moves the cursor and erases nothing. "ok" takes the first two cells of
    // "downloading" and the rest stays visible.
    QTest::newRow("a shorter frame leaves the end of the longer one")
        << QList<QByteArray>{"downloading 100%\rok"} << "okwnloading 100%";
    // Step by step the line reads abcdef, xycdef, abcdef, 1bcdef.
    QTest::newRow("frames of changing widths") << QList<QByteArray>{"abcdef\rxy\rabc\r1"} << "1bcdef";
    // Cells count, not bytes: two half blocks replace two full ones, then xyz covers three cells
    // of three bytes each, leaving the fourth block untouched.
    QTest::newRow("frames of changing widths in bytes, not in characters")
        << QList<QByteArray>{"\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\r\xE2\x96\x8C\xE2\x96\x8C\rxyz\rx"}
        << QStringLiteral("xyz\u2588");
    QTest::newRow("erase to the line's end after a carriage return")
        << QList<QByteArray>{"downloading 100%\r\x1b[Kok"} << "ok";
    // Erasing the line leaves the cursor in column 3, so the new text starts after three blanks.
    QTest::newRow("erase the line, the column stays") << QList<QByteArray>{"abc\x1b[2Kde"} << "   de";
    // The cursor goes from column 6 back to 3, and the erase includes the cell under it. Columns 0
    // to 3 become blank, x takes column 3, and "ef" remains.
    QTest::newRow("erase to the line's start") << QList<QByteArray>{"abcdef\x1b[3D\x1b[1Kx"} << "   xef";
    // The update moves up two lines because the cursor rests on the empty line below the bars. The
    // last chunk uses F and E, which also return to the first column, so it needs no carriage
    // return.
    QTest::newRow("two bars redrawn with cursor-up")
        << QList<QByteArray>{"model 10%\nvocab 10%\n", "\x1b[2A\r\x1b[2Kmodel 50%\n\x1b[2Kvocab 50%\n",
                             "\x1b[2F\x1b[2Kmodel 90%\x1b[1E\x1b[2Kvocab 90%\nerror: checksum mismatch\n"}
        << "model 90%\nvocab 90%\nerror: checksum mismatch";
    // Nine lines up from the second line stops at the first. The column is kept, which is why a
    // carriage return follows.
    QTest::newRow("cursor-up past the first line stays there") << QList<QByteArray>{"one\ntwo\x1b[9A\rONE"} << "ONE\ntwo";
    QTest::newRow("spinner drawn with backspaces")
        << QList<QByteArray>{"fetching |\b/\b-\b\\", "\nerror: timed out"} << "fetching \\\nerror: timed out";
    // Three steps back cross three cells although they hold five bytes. Stepping by bytes would
    // stop inside the block character.
    QTest::newRow("backspace steps over a whole character") << QList<QByteArray>{"50\xE2\x96\x88\b\b\b60%"} << "60%";
    QTest::newRow("backspace at the line's start stays there") << QList<QByteArray>{"\b\bok"} << "ok";
    // The new letter is one byte and replaces a character of two, so the bytes behind it must
    // close up for the exclamation mark to keep its column.
    QTest::newRow("character written over a character of another length")
        << QList<QByteArray>{"caf\xC3\xA9!\r\x1b[3Cx"} << "cafx!";
    QTest::newRow("character cut between chunks while redrawing")
        << QList<QByteArray>{"\xE2\x96\x88\xE2\x96\x8C 10%\r\xE2\x96", "\x88\xE2\x96\x88 20%"}
        << QStringLiteral("\u2588\u2588 20%");
    QTest::newRow("sequence cut between chunks") << QList<QByteArray>{"10%\x1b[", "2K\r20%"} << "20%";
    // Moving right past the text ends in column 4, and the skipped cells are filled with blanks
    // once something is written there.
    QTest::newRow("cursor forward past the end leaves blanks") << QList<QByteArray>{"a\x1b[3Cb"} << "a   b";
    QTest::newRow("titles, colours and modes take no place")
        << QList<QByteArray>{"\x1b]0;murmex 40%\x07\x1b[?25l\x1b[32m 40%\x1b[0m\nerror\x1b[?25h"} << " 40%\nerror";
    // Blank lines go from the top and the bottom only. The one between the texts stays, as does
    // the indentation, while blanks at line ends are dropped.
    QTest::newRow("blank lines around the text and blanks at line ends")
        << QList<QByteArray>{"\n\n  \t\nfetching  \n\n  error\t\n\n"} << "fetching\n\n  error";
    QTest::newRow("character cut off by the end") << QList<QByteArray>{"ab\xE2\x82"} << QStringLiteral("ab\uFFFD");
    QTest::newRow("nothing but redrawn blanks") << QList<QByteArray>{"   \r\x1b[2K\r"} << QString();

    // Where the first characters cut the output, its last line follows whole.
    QByteArray lines;
    for (int i = 1; i <= 300; ++i)
        lines += "line " + QByteArray::number(i) + '\n';
    QTest::newRow("many lines, then the error")
        << QList<QByteArray>{lines, "error: disk full\n"}
        << QString::fromLatin1(lines).left(180) + QStringLiteral("\nerror: disk full");
    const QString a179 = QString(179, u'a');
    // 179 letters and the line break make exactly 180, so the last line must follow directly,
    // without a second break.
    QTest::newRow("the first characters end at the last line's start")
        << QList<QByteArray>{a179.toLatin1() + "\nerror: disk full"} << a179 + QStringLiteral("\nerror: disk full");
    // The last line starts inside the first 180 characters but does not fit there. It gets a limit
    // of its own from its start: "error: " is 7 characters, so 173 letters follow, and the whole
    // text has 189.
    QTest::newRow("a last line that the first characters cut")
        << QList<QByteArray>{"fetching\nerror: " + QByteArray(300, 'e')}
        << QStringLiteral("fetching\nerror: ") + QString(180 - 7, u'e');
    QTest::newRow("one long line") << QList<QByteArray>{QByteArray(500, 'x')} << QString(180, u'x');
    QTest::newRow("a combining mark at the cut kept whole")
        << QList<QByteArray>{a179.toLatin1() + "e\xCC\x81" + QByteArray(50, 'b') + "\nlast"}
        << a179 + QStringLiteral("e\u0301\nlast");
}

void TestDownloadOutput::failureTextAsShown()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, text);

    DownloadOutput output;
    for (const QByteArray &chunk : chunks)
        output.feed(chunk);
    // Closing comes first here too: a character cut off by the end reaches the screen as U+FFFD
    // only then.
    output.close();
    QCOMPARE(output.failureText(), text);
}

// However the pipe cuts a stream, inside a sequence or a character, the lines shown are the same.
void TestDownloadOutput::failureTextInEveryCut()
{
    const QByteArray stream = "\x1b]0;murmex\x07get \xE2\x96\x88\xE2\x96\x8C 10%\r\x1b[2Kget \xE2\x96\x88 20%\n"
                              "vocab 1%\x1b[1A\r\x1b[1;32mget done\x1b[0m\x1b[1B\rvocab |\b/\b-\nerror: "
                              "caf\xC3\xA9 full\x1b[3D\x1b[K!";
    const QString text = QStringLiteral("get done%\nvocab -%\nerror: caf\u00E9 f!");
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        for (qsizetype second = cut; second <= stream.size(); ++second) {
            DownloadOutput output;
            output.feed(stream.first(cut));
            output.feed(stream.sliced(cut, second - cut));
            output.feed(stream.sliced(second));
            output.close();
            QCOMPARE(output.failureText(), text);
        }
    }
}

// Progress frames of every width redrawn with carriage returns, a few other controls among them, cut into chunks
// of every size up to several hundred bytes: the screen ends as a model of a terminal, one cell per code point,
// says it does.
void TestDownloadOutput::redrawsInRandomStreams()
{
    // The cells take one, two or three bytes, so replacing one by another often changes the line's
    // length in bytes while its columns stay put.
    const QList<QString> cells{QStringLiteral("#"),      QStringLiteral(" "),      QStringLiteral("a"),
                               QStringLiteral("\u2588"), QStringLiteral("\u00E9"), QStringLiteral("%")};
    // The tab is listed with the controls but the model below gives it one cell, like a printable
    // character; it does not jump to a tab stop. 0x01 and 0x7F take no place.
    const QList<QString> controls{QStringLiteral("\n"), QStringLiteral("\b"), QStringLiteral("\t"),
                                  QStringLiteral("\x01"), QStringLiteral("\x7F")};
    QRandomGenerator random(20270103);
    for (int round = 0; round < 400; ++round) {
        QList<QString> characters;
        const int frames = 1 + random.bounded(40);
        for (int frame = 0; frame < frames; ++frame) {
            if (frame > 0 || random.bounded(2) == 0)
                characters << QStringLiteral("\r");
            const int width = random.bounded(round % 4 == 0 ? 150 : 70);
            for (int cell = 0; cell < width; ++cell) {
                // About one cell in 200 is a control in even rounds and one in 2000 in odd rounds,
                // so the odd ones consist almost entirely of plain redraws. Frame widths start at
                // 0, which also yields carriage returns in a row.
                characters << (random.bounded(round % 2 == 0 ? 200 : 2000) == 0
                                   ? controls[random.bounded(int(controls.size()))]
                                   : cells[random.bounded(int(cells.size()))]);
            }
        }

        // The model: a carriage return goes to the first column, a line feed to the next line, a backspace one
        // column back, other controls do nothing, and every other code point takes the cell under the cursor.
        QList<QList<QString>> model{{}};
        qsizetype column = 0;
        for (const QString &c : characters) {
            if (c == u'\r') {
                column = 0;
            } else if (c == u'\n') {
                // A line feed also starts at the first column in this model, so the text after it
                // is not indented by the previous cursor position.
                model.append(QList<QString>());
                column = 0;
            } else if (c == u'\b') {
                column = std::max<qsizetype>(0, column - 1);
            } else if (c != u'\x01' && c != u'\x7F') {
                // The cursor is at most one past the last cell, because it moves right only after
                // a cell is written. Appending is therefore enough and no gap has to be filled.
                QList<QString> &line = model.last();
                if (column < line.size())
                    line[column] = c;
                else
                    line.append(c);
                ++column;
            }
        }
        QStringList expected;
        for (const QList<QString> &line : model) {
            QString text = line.join(QString());
            while (!text.isEmpty() && text.back().isSpace())
                text.chop(1);
            expected << text;
        }
        // Blank lines are removed after the trimming above, since a line made of blanks is empty
        // only then. Those between two texts are kept.
        while (!expected.isEmpty() && expected.back().isEmpty())
            expected.removeLast();
        while (!expected.isEmpty() && expected.front().isEmpty())
            expected.removeFirst();

        // Chunks end between characters, never inside one.
        TerminalScreen screen;
        qsizetype at = 0;
        while (at < characters.size()) {
            // Chunks have 1 to 400 characters in about a third of the draws and 1 to 40 otherwise.
            // As each adds whole characters, the lines can be read without anything pending.
            const qsizetype end = std::min(characters.size(), at + 1 + random.bounded(random.bounded(3) == 0 ? 400 : 40));
            QByteArray chunk;
            for (qsizetype i = at; i < end; ++i)
                chunk += characters[i].toUtf8();
            screen.write(chunk);
            at = end;
        }
        QCOMPARE(screen.lines(), expected);
    }
}

void TestDownloadOutput::screenStaysSmall()
{
    // A line that never ends is cut where a terminal's width would have run out long before.
    TerminalScreen endless;
    // Each chunk is 64 KiB and 64 of them make 4 MiB without a line break. The limit is checked in
    // bytes, three to a block character, and the start of the line is what must survive.
    const QByteArray chunk = QByteArray("\xE2\x96\x88=").repeated(16384);
    for (int i = 0; i < 64; ++i)
        endless.write(chunk);
    const QStringList endlessLines = endless.lines();
    QCOMPARE(endlessLines.size(), 1);
    QVERIFY(endlessLines.first().toUtf8().size() <= TerminalScreen::maxLineBytes);
    QVERIFY(endlessLines.first().startsWith(QStringLiteral("\u2588=\u2588=")));

    // Lines that scroll out of the cursor's reach are kept only as far as the beginning is shown.
    TerminalScreen chatty;
    const QByteArray lines = QByteArray("downloading shard\n").repeated(4096);
    for (int i = 0; i < 64; ++i)
        chatty.write(lines);
    const QStringList chattyLines = chatty.lines();
    // The bound has two parts: the text no longer reachable, capped by its own limit, and the
    // lines the cursor can still reach, each 17 letters plus a line break. Over 262,000 lines are
    // written, so keeping them all would go far past it.
    QVERIFY(chattyLines.join(u'\n').size() <= TerminalScreen::maxFinalUnits + TerminalScreen::reachableLines * 18);
    QCOMPARE(chattyLines.first(), QStringLiteral("downloading shard"));
}

// No window system is needed, so the test runs with a core application. The moc output is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestDownloadOutput)
#include "tst_downloadoutput.moc"
