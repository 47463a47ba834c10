// The last look before a save: a real TOML parser's reading of the old and the new text.
#pragma once

#include "config/ConfigDraft.h"
#include "config/ConfigWriter.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <optional>

class ConfigText;

// The last look before a save: reads the old and the new file text with a real TOML parser, so that
// the line-level writer never leaves the dictation tool a file it reads differently than intended.
class ConfigCheck {
    Q_DECLARE_TR_FUNCTIONS(ConfigCheck)
public:
    // One sentence saying why the text the writer made from `before` must not replace it, or nothing when it
    // may. Every line the writer did not write keeps its kind, table and key; the new text reads back as the
    // draft saved, and a save of that draft into it gives it again byte for byte. A text that was TOML stays
    // TOML, with every value the program does not manage unchanged.
    // A baseline of `before` from its load spares the check a parse of it; `next`, when given, receives the
    // baseline of the new text once it may be written.
    struct Baseline;
    static std::shared_ptr<const Baseline> baseline(const QString &text);
    // The same from the UTF-8 bytes of the text, before it is decoded.
    static std::shared_ptr<const Baseline> baseline(const QByteArray &utf8);
    // For a text that already is not TOML: one sentence saying so (its line and why) and that a save changes
    // only the settings' lines, for the window to show on load. Nothing for a text that is TOML.
    static std::optional<QString> notTomlNotice(const Baseline &baseline);
    static std::optional<QString> refusal(const ConfigText &before, const ConfigWriter::Written &written,
                                          const ConfigDraft &draft, const Baseline *baseline = nullptr,
                                          std::shared_ptr<const Baseline> *next = nullptr);
    // The same, giving up the scan of `before` once the check is done with it, so that a large file's two scans
    // and the text a second save would make are never held at once; `scanned`, when given, receives the scan of
    // the new text once it may be written, for the next save to start from.
    static std::optional<QString> refusal(ConfigText &&before, const ConfigWriter::Written &written,
                                          const ConfigDraft &draft, const Baseline *baseline = nullptr,
                                          std::shared_ptr<const Baseline> *next = nullptr,
                                          std::optional<ConfigText> *scanned = nullptr);
    // The same for a new text from elsewhere, all of whose differing part counts as written.
    static std::optional<QString> refusal(const QString &oldText, const QString &newText, const ConfigDraft &draft);

private:
    static std::optional<QString> refusal(const ConfigText &before, std::optional<ConfigText> *owned,
                                          const ConfigWriter::Written &written, const ConfigDraft &draft,
                                          const Baseline *baseline, std::shared_ptr<const Baseline> *next,
                                          std::optional<ConfigText> *scanned);
};
