// A process that works a ConfigStore on one path, for the tests that need a second process: one that kills
// itself at a chosen point of a save (it is linked with KillPoint), or one that runs as an unprivileged user
// while the test (root) changes the permissions under it.
//
//   store-probe save-once PATH     loads, saves the crash test's second draft once and prints "status|error"
//   store-probe as-nobody PATH     drops to uid/gid 65534, loads, then saves once per line read on stdin,
//                                  printing "status|error|originalTextKept" after each save
//   store-probe edit-once PATH FIELD VALUE
//                                  loads and prints "loaded", then on a line read on stdin sets the field
//                                  (language or modelSize) to the value, saves and prints "status|error"

#include "HardeningSupport.h"
#include "NobodyRuntime.h"
#include "ProbeDraft.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

int saveOnce(const QString &path)
{
    ConfigStore store(path);
    QTextStream out(stdout);
    if (!store.status().startsWith(u"Loaded ")) {
        out << store.status() << u'|' << store.errorMessage().value_or(QString()) << Qt::endl;
        return 2;
    }
    const QString base = QString::fromUtf8(HardeningSupport::baseText());
    store.setDraft(otherDraft(ConfigReader::parse(ConfigWriter::savedText(ConfigReader::parse(base), base))));
    store.save();
    out << store.status() << u'|' << store.errorMessage().value_or(QString()) << Qt::endl;
    return 0;
}

int asNobody(const QString &path)
{
    nobodyruntime::prepare(65534);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || getuid() != 65534)
        return 4;
    nobodyruntime::use();
    ConfigStore store(path);
    QTextStream out(stdout);
    out << store.status() << Qt::endl;
    QTextStream in(stdin);
    QString line;
    int round = 0;
    while (in.readLineInto(&line)) {
        const QString before = store.originalText();
        ConfigDraft draft = store.draft();
        draft.language = QStringLiteral("de%1").arg(++round);
        store.setDraft(draft);
        store.save();
        out << store.status() << u'|' << store.errorMessage().value_or(QString()) << u'|'
            << (store.originalText() == before ? "kept" : "changed") << Qt::endl;
    }
    return 0;
}

int editOnce(const QString &path, const QString &field, const QString &value)
{
    ConfigStore store(path);
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
    QTextStream in(stdin);
    QString line;
    if (!in.readLineInto(&line))
        return 5;
    if (field == u"language")
        store.setField(&ConfigDraft::language, value);
    else
        store.setField(&ConfigDraft::modelSize, value);
    store.save();
    QTextStream out(stdout);
    out << store.status() << u'|' << store.errorMessage().value_or(QString()) << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"save-once")
        return saveOnce(args[2]);
    if (args.size() == 3 && args[1] == u"as-nobody")
        return asNobody(args[2]);
    if (args.size() == 5 && args[1] == u"edit-once")
        return editOnce(args[2], args[3], args[4]);
    return 1;
}
