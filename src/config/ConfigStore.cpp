// The store's load and save: reading, merging another program's edits, checking and replacing the file.
#include "config/ConfigStore.h"

#include "config/ConfigCheck.h"
#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"
#include "config/Utf8.h"
#include "config/file/ConfigFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <utility>

namespace {

// How long a save waits for another save of this user's to let go of the file.
constexpr int lockWaitMs = 10'000;

// The window's value for each key edited since the last load or save; the file's for every other key.
ConfigDraft merged(const ConfigDraft &window, const ConfigDraft &base, const ConfigDraft &file)
{
    ConfigDraft draft = file;
    for (const ConfigKey &row : configKeys) {
        if (!sameField(window, base, row))
            std::visit([&](auto field) { draft.*field = window.*field; }, row.field);
    }
    return draft;
}

} // namespace

ConfigStore::ConfigStore(QByteArray configPath, QObject *parent)
    : ConfigStore(std::move(configPath), QByteArray(), parent)
{
}

ConfigStore::ConfigStore(const QString &configPath, QObject *parent)
    : ConfigStore(QFile::encodeName(configPath), parent)
{
}

ConfigStore::ConfigStore(QByteArray configPath, QByteArray makeFoldersBelow, QObject *parent)
    : QObject(parent)
    , m_configPath(QFile::decodeName(configPath))
    , m_configPathBytes(std::move(configPath))
    , m_makeFoldersBelow(std::move(makeFoldersBelow))
{
    load();
}

bool ConfigStore::willMakeFolder(const QByteArray &folder) const
{
    QByteArray home = m_makeFoldersBelow;
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return !home.isEmpty() && folder.startsWith(QByteArray(home + '/'));
}

void ConfigStore::setDraft(const ConfigDraft &draft)
{
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ConfigStore::setStatus(StatusKind kind, const QString &status)
{
    m_statusKind = kind;
    m_status = status;
    Q_EMIT statusChanged();
}

void ConfigStore::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ConfigStore::load()
{
    // A load does not wait for a save of another window: without the lock it reads without putting right.
    // The parser's tree is made from the file's bytes and given up before the text is decoded and scanned, so
    // that neither meets it.
    std::shared_ptr<const ConfigCheck::Baseline> baseline;
    ConfigFile::Contents read = ConfigFile(m_configPathBytes).read(m_stamp, [&](const QByteArray &bytes) {
        baseline = ConfigCheck::baseline(bytes);
    });
    const bool first = !std::exchange(m_loadedOnce, true);
    if (!read.text) {
        if (read.missing)
            m_stamp = read.stamp;
        const QByteArray missingFolder = read.missing ? ConfigFile::missingFolder(m_configPathBytes) : QByteArray();
        const bool madeOnSave = missingFolder.isEmpty() || willMakeFolder(missingFolder);
        // A file that is not there yet is no failure: the first save creates it.
        if (first && read.missing && madeOnSave) {
            setStatus(StatusKind::New, tr("%1 will be created when you save").arg(QFileInfo(m_configPath).fileName()));
            setErrorMessage(std::nullopt);
            return;
        }
        setStatus(StatusKind::LoadFailed, QStringLiteral("Could not load config"));
        if (!madeOnSave)
            setErrorMessage(
                tr("The folder %1 is missing: %2").arg(QFile::decodeName(missingFolder), qt_error_string(ENOENT)));
        else
            setErrorMessage(read.error);
        return;
    }
    m_originalText = std::move(*read.text);
    m_stamp = std::move(read.stamp);
    // A file that still holds the last text shows no bytes.
    m_baseline = baseline ? std::move(baseline) : ConfigCheck::baseline(m_originalText);
    ConfigText scanned(m_originalText);
    m_baseDraft = ConfigReader::read(scanned);
    m_scanned = std::move(scanned);
    setDraft(m_baseDraft);
    setStatus(StatusKind::Loaded, QStringLiteral("Loaded ") + QFileInfo(m_configPath).fileName());
    // A file that is not TOML to begin with loads and saves all the same: the user hears why the tool may not
    // read it, and that a save leaves the rest of it alone.
    setErrorMessage(m_baseline ? ConfigCheck::notTomlNotice(*m_baseline) : std::nullopt);
}

// The file is read again first: what another program wrote since the last load or save is merged, not
// replaced. One session holds this user's lock of the file, so saves of this program follow one another;
// a change by any other program between the read and the replacement starts the save over.
void ConfigStore::save()
{
    // The window keeps answering while a save waits, and a second press of "Save changes" in that time
    // would only repeat this one.
    if (m_saving)
        return;
    m_saving = true;
    const auto done = qScopeGuard([this] {
        m_saving = false;
        Q_EMIT saveEnded();
    });
    const auto fail = [this](const QString &reason) {
        setStatus(StatusKind::SaveFailed, QStringLiteral("Save failed"));
        setErrorMessage(reason);
    };
    if (const QByteArray missingFolder = ConfigFile::missingFolder(m_configPathBytes); !missingFolder.isEmpty()) {
        if (!willMakeFolder(missingFolder)) {
            fail(tr("The folder %1 is missing, so the file cannot be saved there: %2")
                     .arg(QFile::decodeName(missingFolder), qt_error_string(ENOENT)));
            return;
        }
        const QByteArray folder = m_configPathBytes.left(m_configPathBytes.lastIndexOf('/'));
        if (auto refused = ConfigFile::makeFolders(m_makeFoldersBelow, folder)) {
            fail(*refused);
            return;
        }
    }
    ConfigFile file(m_configPathBytes);
    QElapsedTimer waited;
    waited.start();
    if (file.lockBusy()) {
        // The window answers meanwhile and may be closed: it has to tell that the edit is not in the file yet.
        setStatus(StatusKind::Waiting, tr("Waiting for another save of this file…"));
        setErrorMessage(std::nullopt);
    }
    while (file.lockBusy() && !file.tryLock()) {
        if (waited.elapsed() > lockWaitMs) {
            fail(tr("Another save of this file is still running."));
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    if (!file.lockError().isEmpty()) {
        fail(file.lockError());
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        ConfigFile::Contents current = file.read(m_stamp);
        // A file that is there but cannot be read is never replaced by a text made without it; a
        // deleted one is written anew from the last text read.
        if (current.unsteady) {
            fail(tr("Another program kept writing the file for more than a second, so it was left as that program "
                    "wrote it; save again once it is done."));
            return;
        }
        if (!current.text && !current.missing) {
            fail(tr("The file could not be read, so it was left unchanged: %1").arg(current.error));
            return;
        }
        // The path leads to a file in another folder than at the last load or save (the folder was moved
        // and another put at its name, or one was mounted over it): that is another file, loaded now, with
        // the window's edits kept for the next save. A folder made anew without the file is written into
        // as a deleted file is.
        if (current.text && !current.stamp.sameFolder(m_stamp)) {
            const ConfigDraft file = ConfigReader::parse(*current.text);
            const ConfigDraft edited = merged(m_draft, m_baseDraft, file);
            m_originalText = *current.text;
            m_stamp = current.stamp;
            m_baseDraft = file;
            m_baseline = ConfigCheck::baseline(m_originalText);
            m_scanned.reset();
            setDraft(edited);
            fail(tr("The path now leads to another file than the one loaded: its folder was moved or replaced. "
                    "That file is loaded now, with your edits kept; save again to write them into it."));
            return;
        }
        const bool changedElsewhere = current.text && *current.text != m_originalText;
        // The same text twice would only double what the save holds.
        if (!changedElsewhere)
            current.text.reset();
        const QString base = changedElsewhere ? *current.text : m_originalText;
        // What the text gives each field: a field of the window's draft that differs from it was edited.
        const ConfigDraft fileDraft = changedElsewhere ? ConfigReader::parse(base) : m_baseDraft;
        const ConfigDraft draft = changedElsewhere ? merged(m_draft, m_baseDraft, fileDraft) : m_draft;
        // A scan is used once: the check gives it up as it goes.
        std::optional<ConfigText> kept = std::exchange(m_scanned, std::nullopt);
        ConfigText scanned = changedElsewhere || !kept ? ConfigText(base) : std::move(*kept);
        kept.reset();
        ConfigWriter::Written written = ConfigWriter::written(scanned, draft, fileDraft);
        // What the load or the last save learnt of the text spares the check a parse of it.
        std::shared_ptr<const ConfigCheck::Baseline> next;
        std::optional<ConfigText> nextScan;
        if (auto refusal = ConfigCheck::refusal(std::move(scanned), written, draft,
                                                changedElsewhere ? nullptr : m_baseline.get(), &next, &nextScan)) {
            fail(*refusal);
            return;
        }
        if (m_beforeReplace)
            m_beforeReplace();
        const QString text = std::move(written.text);
        const ConfigFile::Replacement replaced = file.replace(text, current.stamp);
        if (replaced.outcome == ConfigFile::Outcome::Changed)
            continue;
        if (replaced.outcome == ConfigFile::Outcome::Failed) {
            fail(replaced.error);
            return;
        }
        // An unsynced text is in the file all the same: the next save starts from it.
        m_originalText = text;
        m_stamp = replaced.stamp;
        m_stamp.folderDevice = current.stamp.folderDevice;
        m_stamp.folderInode = current.stamp.folderInode;
        m_baseDraft = draft;
        m_baseline = std::move(next);
        m_scanned = std::move(nextScan);
        // The window shows what was written.
        if (changedElsewhere)
            setDraft(draft);
        if (replaced.outcome == ConfigFile::Outcome::Unsynced) {
            fail(replaced.error);
            return;
        }
        setStatus(StatusKind::Saved, QStringLiteral("Saved"));
        setErrorMessage(std::nullopt);
        return;
    }
    fail(tr("Another program kept changing the file while it was being saved, so it was left as that program "
            "wrote it; save again to keep both."));
}
