// The one observable store of the draft, the status and the file's text, with its load and save.
#pragma once

#include "config/ConfigCheck.h"
#include "config/ConfigDraft.h"
#include "config/ConfigText.h"
#include "config/file/ConfigFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The one observable object between the configuration file and the views.
// Every change of a published value is announced by its signal, after the value has changed.
class ConfigStore : public QObject {
    Q_OBJECT
public:
    // The path is used as these bytes, exactly as given: a file name need not be valid UTF-8.
    explicit ConfigStore(QByteArray configPath, QObject *parent = nullptr);
    explicit ConfigStore(const QString &configPath, QObject *parent = nullptr);
    // For the default path: a save makes the file's missing folders below home (each the user's alone).
    ConfigStore(QByteArray configPath, QByteArray makeFoldersBelow, QObject *parent = nullptr);

    // What the status says, for views that show a failure differently from its text.
    // New: there is no file yet, and a save creates it. Waiting: a save waits for another save of this
    // user to let go of the file.
    enum class StatusKind : quint8 { Loaded, New, LoadFailed, Saved, SaveFailed, Waiting };

    const ConfigDraft &draft() const { return m_draft; }
    const QString &status() const { return m_status; }
    StatusKind statusKind() const { return m_statusKind; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The path as text, for display: bytes that are not UTF-8 show as replacement characters.
    const QString &configPath() const { return m_configPath; }
    // The path the file is read and written by.
    const QByteArray &configPathBytes() const { return m_configPathBytes; }
    // The text of the last successful load or save; the base of the next save.
    const QString &originalText() const { return m_originalText; }

    // Replaces the whole draft and announces it (every call is a published change).
    void setDraft(const ConfigDraft &draft);
    template <typename T> void setField(T ConfigDraft::*field, const T &value)
    {
        m_draft.*field = value;
        Q_EMIT draftChanged();
    }

    void load();
    void save();
    // True from the start of a save until its outcome is in status; saveEnded() follows.
    bool isSaving() const { return m_saving; }
    // For tests: runs during a save after the file was read and before it is replaced, so that a test can
    // change the file in between as another program would.
    void setBeforeReplace(std::function<void()> hook) { m_beforeReplace = std::move(hook); }

Q_SIGNALS:
    void draftChanged();
    void statusChanged();
    void errorMessageChanged();
    // A save has ended, one way or the other.
    void saveEnded();

private:
    // Whether a save makes this missing folder.
    bool willMakeFolder(const QByteArray &folder) const;
    void setStatus(StatusKind kind, const QString &status);
    void setErrorMessage(std::optional<QString> message);

    ConfigDraft m_draft;
    QString m_status = QStringLiteral("Loaded");
    StatusKind m_statusKind = StatusKind::Loaded;
    std::optional<QString> m_errorMessage;
    QString m_configPath;
    QByteArray m_configPathBytes;
    QString m_originalText;
    QByteArray m_makeFoldersBelow;
    bool m_loadedOnce = false;
    // The file as the last load or save left it: a text read since with another stamp is let settle first.
    ConfigFile::Stamp m_stamp;
    // The draft as the last load or save left it: a field that differs from it now was edited in the window.
    ConfigDraft m_baseDraft;
    // What the check needs of originalText, learnt when it was read or written.
    std::shared_ptr<const ConfigCheck::Baseline> m_baseline;
    // The scan of originalText, which the load's reader or the last save's check made: a save of an
    // unchanged file starts from it.
    std::optional<ConfigText> m_scanned;
    std::function<void()> m_beforeReplace;
    bool m_saving = false;
};
