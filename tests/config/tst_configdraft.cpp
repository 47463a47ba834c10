#include "config/ConfigDraft.h"

#include <QtTest>

#include <set>

class TestConfigDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        for (std::size_t i = 0; i < configKeys.size(); ++i)
            for (std::size_t j = i + 1; j < configKeys.size(); ++j)
                QVERIFY(configKeys[i].field != configKeys[j].field);
        QCOMPARE(configKeys.size(), std::size_t(18));
    }
};

QTEST_APPLESS_MAIN(TestConfigDraft)
#include "tst_configdraft.moc"
