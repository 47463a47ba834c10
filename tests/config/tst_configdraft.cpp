/*
 * Checks the defaults of ConfigDraft and the tables that tie its fields to sections, keys and
 * value forms. Some tests walk configKeys and configSections and compare them with each other,
 * with the draft's members and with the fuzzing dictionary; another breaks copies of the key table
 * to see that its validity check notices. The last ones pin down when sameField calls two values
 * equal, nan and signed zero included.
 */
#include "config/ConfigDraft.h"

#include <QFile>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

// The slots share no state: each builds its own drafts and table copies, so they may run alone or
// in another order.
class TestConfigDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The values are spelled out here, so a changed default fails until this list is changed with
    // it.
    void defaults()
    {
        const ConfigDraft d;
        QCOMPARE(d.hotkeyMode, u"push_to_talk");
        QCOMPARE(d.trigger, u"shift+super");
        QCOMPARE(d.cancel, u"esc");
        QCOMPARE(d.modelSize, u"distil-small.en");
        QCOMPARE(d.modelDevice, u"auto");
        QCOMPARE(d.computeType, u"bfloat16");
        QCOMPARE(d.language, u"en");
        QVERIFY(d.autoPaste);
        QVERIFY(d.copyToClipboard);
        QCOMPARE(d.outputMethod, u"inject");
        QCOMPARE(d.endingAction, u"none");
        QVERIFY(d.vadEnabled);
        QCOMPARE(d.vadThreshold, 0.5);
        QVERIFY(!d.muteOtherApps);
        QVERIFY(d.feedbackEnabled);
        QCOMPARE(d.feedbackVolume, 0.3);
        QVERIFY(d.trayEnabled);
        QCOMPARE(d.logLevel, u"info");
    }

    // Each field is held by exactly one row, and each row's form matches its field's type.
    void keyTableCoversEveryFieldOnce()
    {
        // emplace reports false for a pair that is already present, so a repeated section and key
        // fails at its second row.
        std::set<std::pair<std::u16string_view, std::u16string_view>> pairs;
        for (const ConfigKey &row : configKeys) {
            QVERIFY(pairs.emplace(row.section, row.key).second);
            switch (row.form) {
            case ValueForm::String:
            case ValueForm::HotkeyList:
                QVERIFY(std::holds_alternative<QString ConfigDraft::*>(row.field));
                break;
            case ValueForm::Flag:
                QVERIFY(std::holds_alternative<bool ConfigDraft::*>(row.field));
                break;
            case ValueForm::Number:
                QVERIFY(std::holds_alternative<double ConfigDraft::*>(row.field));
                break;
            }
        }
        // Pointers to members can be compared for equality but have no order, so a set cannot find
        // duplicates here; each pair of rows is compared instead.
        for (std::size_t i = 0; i < configKeys.size(); ++i)
            for (std::size_t j = i + 1; j < configKeys.size(); ++j)
                QVERIFY(configKeys[i].field != configKeys[j].field);
    }

    // The table's own check, which the build runs on the real table, refuses each kind of fault.
    void keyTableCheckRefusesFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("a section's row apart from the others") << 0;
        QTest::newRow("a pair twice") << 1;
        QTest::newRow("a field twice") << 2;
        QTest::newRow("a form that does not fit its field") << 3;
        QTest::newRow("an empty key") << 4;
    }
    void keyTableCheckRefusesFaults()
    {
        QFETCH(int, fault);
        // A copy, since the faults are put into it by hand. It has to pass before the fault goes
        // in, so that the refusal at the end is due to that fault alone.
        std::vector<ConfigKey> rows(configKeys.begin(), configKeys.end());
        QVERIFY(configTable::wellFormed(rows));
        switch (fault) {
        case 0:
            // hotkeys.trigger moved behind daemon.log_level.
            std::rotate(rows.begin() + 1, rows.begin() + 2, rows.end());
            break;
        // Rows 1 and 2 belong to the same section, so copying the key alone repeats the whole
        // pair.
        case 1:
            rows[2].key = rows[1].key;
            break;
        case 2:
            rows[2].field = rows[1].field;
            break;
        // Row 0 holds a string field, which a Flag form cannot read.
        case 3:
            rows[0].form = ValueForm::Flag;
            break;
        case 4:
            rows[5].key = {};
            break;
        }
        QVERIFY(!configTable::wellFormed(rows));
    }

    // Each section of the table holds its rows, in the table's order.
    void sectionsHoldTheirRows()
    {
        // Index at which the next section has to begin. Since each section starts where the one
        // before it ended and none is empty, they cover the table without gaps or overlaps once
        // the last end equals its size.
        std::size_t next = 0;
        for (const ConfigSection &section : configSections) {
            QCOMPARE(section.begin, next);
            QVERIFY(section.end > section.begin);
            for (const ConfigKey *row = section.rowsBegin(); row != section.rowsEnd(); ++row)
                QVERIFY(row->section == section.name);
            // The lookup has to return the table's own entry, not an equal one, so addresses are
            // compared.
            QCOMPARE(configSection(viewOf(section.name)), &section);
            next = section.end;
        }
        QCOMPARE(next, configKeys.size());
        // Section names are case-sensitive, and an unknown name gives a null pointer.
        QCOMPARE(configSection(u"Hotkeys"), nullptr);
    }

    // The fuzz targets' dictionary holds every header and key of the table, so that a new row is fuzzed too.
    void fuzzDictionaryNamesEveryKey()
    {
        QFile file(QStringLiteral(MURMEX_SOURCE_DIR "/fuzz/toml.dict"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QSet<QString> tokens;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // An entry looks like key="abc": eq is 3 and the size 9, so mid(5, 3) gives abc.
            // Comments and lines with nothing before the equals sign are skipped, and escapes in
            // the quoted part are not decoded.
            const qsizetype eq = line.indexOf("=\"");
            if (!line.startsWith('#') && eq > 0 && line.endsWith('"'))
                tokens.insert(QString::fromUtf8(line.mid(eq + 2, line.size() - eq - 3)));
        }
        for (const ConfigSection &section : configSections)
            QVERIFY2(tokens.contains(u'[' + toQString(section.name) + u']'), qPrintable(toQString(section.name)));
        for (const ConfigKey &row : configKeys)
            QVERIFY2(tokens.contains(toQString(row.key)), qPrintable(toQString(row.key)));
    }

    // Changing the field of one row is seen by that row's comparison alone; changing every row's field
    // changes every field of the record, so none lacks a row.
    void eachFieldHasItsRow()
    {
        // Makes the field differ from its default whatever its type: a string grows by one letter,
        // a flag flips and a number goes up by one.
        const auto changed = [](ConfigDraft &d, const ConfigKey &row) {
            std::visit(
                [&](auto field) {
                    using T = std::decay_t<decltype(d.*field)>;
                    if constexpr (std::is_same_v<T, QString>)
                        d.*field += u'x';
                    else if constexpr (std::is_same_v<T, bool>)
                        d.*field = !(d.*field);
                    else
                        d.*field += 1;
                },
                row.field);
        };
        // Collects the changes of all rows, while d below starts afresh for each row.
        ConfigDraft all;
        for (const ConfigKey &one : configKeys) {
            ConfigDraft d;
            changed(d, one);
            changed(all, one);
            // Comparing the row's address with the changed one says what to expect: the fields are
            // the same for every row but that one. The :: is needed because a slot of this class
            // is also named sameField.
            for (const ConfigKey &row : configKeys)
                QCOMPARE(::sameField(d, ConfigDraft{}, row), &row != &one);
        }
        // The members are listed by hand, as C++ cannot enumerate them here. A new field of
        // ConfigDraft has to be added to this list, or a missing row for it goes unnoticed.
        const ConfigDraft defaults;
        QVERIFY(all.hotkeyMode != defaults.hotkeyMode && all.trigger != defaults.trigger
                && all.cancel != defaults.cancel && all.modelSize != defaults.modelSize
                && all.modelDevice != defaults.modelDevice && all.computeType != defaults.computeType
                && all.language != defaults.language && all.autoPaste != defaults.autoPaste
                && all.copyToClipboard != defaults.copyToClipboard && all.outputMethod != defaults.outputMethod
                && all.endingAction != defaults.endingAction && all.vadEnabled != defaults.vadEnabled
                && all.vadThreshold != defaults.vadThreshold && all.muteOtherApps != defaults.muteOtherApps
                && all.feedbackEnabled != defaults.feedbackEnabled && all.feedbackVolume != defaults.feedbackVolume
                && all.trayEnabled != defaults.trayEnabled && all.logLevel != defaults.logLevel);
    }

    // Plain == would call nan different from itself, and an untouched nan would then look like an
    // edit. Two nans therefore count as the same whatever their sign, and so do 0.0 and -0.0.
    void sameField_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("same");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("equal") << 0.5 << 0.5 << true;
        QTest::newRow("different") << 0.5 << 0.4 << false;
        QTest::newRow("nan and nan") << nan << nan << true;
        QTest::newRow("nan and -nan") << nan << -nan << true;
        QTest::newRow("nan and a number") << nan << 0.5 << false;
        QTest::newRow("zero and minus zero") << 0.0 << -0.0 << true;
        QTest::newRow("infinities") << HUGE_VAL << -HUGE_VAL << false;
    }

    // Puts both numbers into the same field of two drafts and compares in both directions, since
    // the answer must not depend on the order of the arguments.
    void sameField()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(bool, same);
        ConfigDraft x, y;
        x.vadThreshold = a;
        y.vadThreshold = b;
        // The search result is dereferenced at once, so the table has to contain a vad_threshold
        // row.
        const ConfigKey &row = *std::find_if(configKeys.begin(), configKeys.end(),
                                             [](const ConfigKey &k) { return k.key == u"vad_threshold"; });
        QCOMPARE(::sameField(x, y, row), same);
        QCOMPARE(::sameField(y, x, row), same);
    }
};

QTEST_APPLESS_MAIN(TestConfigDraft)
#include "tst_configdraft.moc"
