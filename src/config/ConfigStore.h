#pragma once

#include "ConfigDraft.h"
#include "ConfigReader.h"
#include "ConfigWriter.h"

#include <QObject>
#include <QString>

#include <optional>

// The one observable object between the configuration file and the views.
// Every change of a published value is announced by its signal, after the value has changed.
class ConfigStore : public QObject {
    Q_OBJECT
public:
    explicit ConfigStore(QString configPath, QObject *parent = nullptr);

    const ConfigDraft &draft() const { return m_draft; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QString &configPath() const { return m_configPath; }
    // The text of the last successful load or save; the base of the next save.
    const QString &originalText() const { return m_originalText; }

    // Replaces the whole draft and announces it (every call is a published change).
    void setDraft(const ConfigDraft &draft);
    template <typename T>
    void setField(T ConfigDraft::*field, const T &value)
    {
        m_draft.*field = value;
        Q_EMIT draftChanged();
    }

    void load();
    void save();

    // Reader: pure functions of the file text.
    static ConfigDraft parse(const QString &text) { return ConfigReader::parse(text); }
    static QString scalar(const QString &value) { return ConfigReader::scalar(value); }
    static QString arrayText(const QString &value) { return ConfigReader::arrayText(value); }

    // Writer: pure functions of text.
    static QString replacing(const QString &section, const QString &key, const QString &value, const QString &text)
    {
        return ConfigWriter::replacing(section, key, value, text);
    }
    static QString stringValue(const QString &text) { return ConfigWriter::stringValue(text); }
    static QString arrayValue(const QString &hotkeys) { return ConfigWriter::arrayValue(hotkeys); }
    static QString flagValue(bool flag) { return ConfigWriter::flagValue(flag); }
    static QString numberValue(double number) { return ConfigWriter::numberValue(number); }
    // The encoded value of one key-table row, taken from a draft.
    static QString encodedValue(const ConfigKey &row, const ConfigDraft &draft)
    {
        return ConfigWriter::encodedValue(row, draft);
    }
    // All 18 updates applied to text, in key-table order: what save() writes.
    static QString savedText(const ConfigDraft &draft, const QString &text)
    {
        return ConfigWriter::savedText(draft, text);
    }

Q_SIGNALS:
    void draftChanged();
    void statusChanged();
    void errorMessageChanged();

private:
    void setStatus(const QString &status);
    void setErrorMessage(std::optional<QString> message);

    ConfigDraft m_draft;
    QString m_status = QStringLiteral("Loaded");
    std::optional<QString> m_errorMessage;
    QString m_configPath;
    QString m_originalText;
    // Whether m_originalText came from the file (a load or a save succeeded), rather than from nothing.
    bool m_textIsFromFile = false;
};
