#include "ConfigStore.h"

QString ConfigStore::replacing(const QString &, const QString &, const QString &, const QString &text) { return text; }
QString ConfigStore::stringValue(const QString &text) { return text; }
QString ConfigStore::arrayValue(const QString &hotkeys) { return hotkeys; }
QString ConfigStore::flagValue(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
QString ConfigStore::numberValue(double) { return {}; }
QString ConfigStore::encodedValue(const ConfigKey &, const ConfigDraft &) { return {}; }
QString ConfigStore::savedText(const ConfigDraft &, const QString &text) { return text; }
