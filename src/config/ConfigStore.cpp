#include "ConfigStore.h"

ConfigStore::ConfigStore(QString configPath, QObject *parent)
    : QObject(parent)
    , m_configPath(std::move(configPath))
{
    load();
}

void ConfigStore::setDraft(const ConfigDraft &draft)
{
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ConfigStore::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void ConfigStore::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ConfigStore::load() {}
void ConfigStore::save() {}
