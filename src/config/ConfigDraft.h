// The 18 settings as a value record, and the key table that maps each to its section, key and form.
#pragma once

#include <QString>

#include <array>
#include <cmath>
#include <span>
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

// The file's key table, each section's rows together. Its order is the order of the writer's updates;
// reader, writer, views, fuzz targets and tests all take the keys from here. A setting is one row here, one
// field above and one control in the settings view.
inline constexpr auto configKeys = std::to_array<ConfigKey>({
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
});

namespace configTable {

// Whether the rows of each section stand together, no section or key is empty, each form fits its field's
// type, no pair of section and key comes twice and no field has two rows.
constexpr bool wellFormed(std::span<const ConfigKey> rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].section.empty() || rows[i].key.empty())
            return false;
        const std::size_t type = rows[i].form == ValueForm::Flag ? 1 : rows[i].form == ValueForm::Number ? 2 : 0;
        if (rows[i].field.index() != type)
            return false;
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const bool sameSection = rows[i].section == rows[j].section;
            if ((sameSection && rows[i].key == rows[j].key) || rows[i].field == rows[j].field)
                return false;
            if (sameSection && j > i + 1 && rows[j - 1].section != rows[i].section)
                return false;
        }
    }
    return true;
}
static_assert(wellFormed(configKeys), "each section's rows stand together, forms fit, pairs and fields come once");

constexpr std::size_t sectionCount()
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < configKeys.size(); ++i)
        count += i == 0 || configKeys[i].section != configKeys[i - 1].section;
    return count;
}

} // namespace configTable

// A section of the key table with its rows.
struct ConfigSection {
    std::u16string_view name;
    std::size_t begin = 0; // index of its first row in configKeys
    std::size_t end = 0;
    const ConfigKey *rowsBegin() const { return configKeys.data() + begin; }
    const ConfigKey *rowsEnd() const { return configKeys.data() + end; }
};

// The sections of the key table in its order, derived from it.
inline constexpr auto configSections = [] {
    std::array<ConfigSection, configTable::sectionCount()> sections{};
    std::size_t s = 0;
    for (std::size_t i = 0; i < configKeys.size(); ++i) {
        if (i > 0 && configKeys[i].section == configKeys[i - 1].section)
            continue;
        sections[s].name = configKeys[i].section;
        sections[s].begin = i;
        std::size_t end = i;
        while (end < configKeys.size() && configKeys[end].section == configKeys[i].section)
            ++end;
        sections[s++].end = end;
    }
    return sections;
}();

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

inline QStringView viewOf(std::u16string_view s)
{
    return QStringView(s.data(), qsizetype(s.size()));
}

// The section of the key table of that name, or nothing.
inline const ConfigSection *configSection(QStringView name)
{
    for (const ConfigSection &section : configSections) {
        if (name == viewOf(section.name))
            return &section;
    }
    return nullptr;
}

inline QString toQString(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), qsizetype(s.size()));
}
