#pragma once

#include <QString>

#include <array>
#include <cmath>
#include <string_view>
#include <variant>

// The 18 settings of the dictation tool that the panel edits. A plain value record.
struct ConfigDraft {
    QString hotkeyMode = QStringLiteral("push_to_talk");
    QString trigger = QStringLiteral("shift+super");
    QString cancel = QStringLiteral("esc");
    QString modelSize = QStringLiteral("distil-small.en");
    QString modelDevice = QStringLiteral("auto");
    QString computeType = QStringLiteral("bfloat16");
    QString language = QStringLiteral("en");
    bool autoPaste = true;
    bool copyToClipboard = true;
    QString outputMethod = QStringLiteral("inject");
    QString endingAction = QStringLiteral("none");
    bool vadEnabled = true;
    double vadThreshold = 0.5;
    bool muteOtherApps = false;
    bool feedbackEnabled = true;
    double feedbackVolume = 0.3;
    bool trayEnabled = true;
    QString logLevel = QStringLiteral("info");
};

// How a value is spelled in the file and decoded by the reader.
enum class ValueForm {
    String,     // text field, read with scalar()
    HotkeyList, // text field holding "a, b", read with arrayText(), written as an array
    Flag,       // bool field
    Number,     // double field
};

using ConfigField = std::variant<QString ConfigDraft::*, bool ConfigDraft::*, double ConfigDraft::*>;

struct ConfigKey {
    std::u16string_view section;
    std::u16string_view key;
    ValueForm form;
    ConfigField field;
};

// The file's key table. Its order is the order of the writer's updates; reader, writer and tests all use it.
inline const std::array<ConfigKey, 18> configKeys{{
    {u"hotkeys", u"mode", ValueForm::String, &ConfigDraft::hotkeyMode},
    {u"hotkeys", u"trigger", ValueForm::HotkeyList, &ConfigDraft::trigger},
    {u"hotkeys", u"cancel", ValueForm::HotkeyList, &ConfigDraft::cancel},
    {u"model", u"size", ValueForm::String, &ConfigDraft::modelSize},
    {u"model", u"device", ValueForm::String, &ConfigDraft::modelDevice},
    {u"model", u"compute_type", ValueForm::String, &ConfigDraft::computeType},
    {u"model", u"language", ValueForm::String, &ConfigDraft::language},
    {u"output", u"auto_paste", ValueForm::Flag, &ConfigDraft::autoPaste},
    {u"output", u"also_copy_to_clipboard", ValueForm::Flag, &ConfigDraft::copyToClipboard},
    {u"output", u"method", ValueForm::String, &ConfigDraft::outputMethod},
    {u"output", u"ending_action", ValueForm::String, &ConfigDraft::endingAction},
    {u"audio", u"vad_enabled", ValueForm::Flag, &ConfigDraft::vadEnabled},
    {u"audio", u"vad_threshold", ValueForm::Number, &ConfigDraft::vadThreshold},
    {u"audio", u"mute_other_apps", ValueForm::Flag, &ConfigDraft::muteOtherApps},
    {u"feedback", u"enabled", ValueForm::Flag, &ConfigDraft::feedbackEnabled},
    {u"feedback", u"volume", ValueForm::Number, &ConfigDraft::feedbackVolume},
    {u"tray", u"enabled", ValueForm::Flag, &ConfigDraft::trayEnabled},
    {u"daemon", u"log_level", ValueForm::String, &ConfigDraft::logLevel},
}};

// Whether two drafts hold the same value in a row's field, the one meaning of "edited" and "kept" that the merge
// and the save check share. A nan equals a nan: a file's `nan` reads the same every time.
inline bool sameField(const ConfigDraft &a, const ConfigDraft &b, const ConfigKey &row)
{
    return std::visit(
        [&](auto field) {
            if constexpr (std::is_same_v<decltype(field), double ConfigDraft::*>)
                return a.*field == b.*field || (std::isnan(a.*field) && std::isnan(b.*field));
            else
                return a.*field == b.*field;
        },
        row.field);
}

inline QString toQString(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), qsizetype(s.size()));
}
