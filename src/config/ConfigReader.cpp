#include "ConfigStore.h"

ConfigDraft ConfigStore::parse(const QString &) { return {}; }
QString ConfigStore::scalar(const QString &value) { return value; }
QString ConfigStore::arrayText(const QString &value) { return value; }
