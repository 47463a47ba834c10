#pragma once

#include "config/ConfigDraft.h"

#include <QLocale>
#include <QString>

#include <variant>

// A field as text, so one table column holds every type; numbers in their shortest exact form.
inline QString fieldText(const ConfigDraft &draft, const ConfigKey &row)
{
    switch (row.form) {
    case ValueForm::String:
    case ValueForm::HotkeyList:
        return draft.*std::get<QString ConfigDraft::*>(row.field);
    case ValueForm::Flag:
        return draft.*std::get<bool ConfigDraft::*>(row.field) ? QStringLiteral("true") : QStringLiteral("false");
    case ValueForm::Number:
        return QString::number(draft.*std::get<double ConfigDraft::*>(row.field), 'g', QLocale::FloatingPointShortest);
    }
    return {};
}
