// Parse and save of configuration files of growing length; the per_line counter must stay flat for the cost to
// grow linearly.
//
//   murmex-bench-config [Google Benchmark options]   sizes of 1,000, 10,000 and 100,000 lines
//   murmex-bench-config --smoke                      one pass on a small file, with a round-trip check
#include "config/ConfigWriter.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A file of about `lines` lines: every section the panel manages, each with its keys after a block of unrelated
// comments, blank lines and keys, and unrelated tables after the last one, so both reader and writer must walk
// the whole text to find what they look for.
QString configText(int lines)
{
    const QStringList managed[] = {
        { QStringLiteral("[hotkeys]"), QStringLiteral("mode = \"toggle\""), QStringLiteral("trigger = [\"ctrl+alt\", \"f9\"]"),
            QStringLiteral("cancel = \"esc\"") },
        { QStringLiteral("[model]"), QStringLiteral("size = \"base.en\""), QStringLiteral("device = \"cpu\""),
            QStringLiteral("compute_type = \"int8\""), QStringLiteral("language = \"de\"") },
        { QStringLiteral("[output]"), QStringLiteral("auto_paste = false"), QStringLiteral("also_copy_to_clipboard = true"),
            QStringLiteral("method = \"clipboard\""), QStringLiteral("ending_action = \"enter\"") },
        { QStringLiteral("[audio]"), QStringLiteral("vad_enabled = true"), QStringLiteral("vad_threshold = 0.42"),
            QStringLiteral("mute_other_apps = true") },
        { QStringLiteral("[feedback]"), QStringLiteral("enabled = false"), QStringLiteral("volume = 0.7") },
        { QStringLiteral("[tray]"), QStringLiteral("enabled = false") },
        { QStringLiteral("[daemon]"), QStringLiteral("log_level = \"debug\"") },
    };
    const int blocks = int(std::size(managed)) + 1;
    const int fillerPerBlock = std::max(0, (lines - 30) / blocks);
    int counter = 0;
    auto filler = [&](QStringList &out) {
        for (int i = 0; i < fillerPerBlock; ++i, ++counter) {
            switch (counter % 4) {
            case 0:
                out << QStringLiteral("# note %1: kept as it is").arg(counter);
                break;
            case 1:
                out << QStringLiteral("extra_%1 = 'value %1' # trailing comment").arg(counter);
                break;
            case 2:
                out << QString();
                break;
            default:
                out << QStringLiteral("  nested_%1 = [1, 2, 3]").arg(counter);
                break;
            }
        }
    };
    QStringList out;
    out << QStringLiteral("# murmex configuration");
    for (const QStringList &section : managed) {
        out << section.first();
        filler(out);
        for (qsizetype i = 1; i < section.size(); ++i)
            out << section.at(i);
        out << QString();
    }
    for (int i = 0; i < 4; ++i)
        out << QStringLiteral("[plugins.extra_%1]").arg(i);
    filler(out);
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A draft that differs from the file in every field, so that a save rewrites every managed line.
ConfigDraft editedDraft()
{
    ConfigDraft draft;
    draft.hotkeyMode = QStringLiteral("push_to_talk");
    draft.trigger = QStringLiteral("shift+super, f12");
    draft.cancel = QStringLiteral("ctrl+c");
    draft.modelSize = QStringLiteral("large-v3");
    draft.modelDevice = QStringLiteral("cuda");
    draft.computeType = QStringLiteral("float16");
    draft.language = QStringLiteral("fr");
    draft.autoPaste = true;
    draft.copyToClipboard = false;
    draft.outputMethod = QStringLiteral("inject");
    draft.endingAction = QStringLiteral("none");
    draft.vadEnabled = false;
    draft.vadThreshold = 0.3;
    draft.muteOtherApps = false;
    draft.feedbackEnabled = true;
    draft.feedbackVolume = 0.25;
    draft.trayEnabled = true;
    draft.logLevel = QStringLiteral("warn");
    return draft;
}

qsizetype lineCount(const QString &text)
{
    return text.count(QLatin1Char('\n'));
}

void perLine(benchmark::State &state, qsizetype lines)
{
    state.SetComplexityN(lines);
    state.counters["lines"] = double(lines);
    state.counters["per_line"] = benchmark::Counter(double(lines),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void parse(benchmark::State &state)
{
    const QString text = configText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigReader::parse(text));
    perLine(state, lineCount(text));
}

void save(benchmark::State &state)
{
    const QString text = configText(int(state.range(0)));
    const ConfigDraft draft = editedDraft();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigWriter::savedText(draft, text));
    perLine(state, lineCount(text));
}

bool sameDraft(const ConfigDraft &a, const ConfigDraft &b)
{
    for (const ConfigKey &row : configKeys) {
        const bool same = std::visit([&](auto member) { return a.*member == b.*member; }, row.field);
        if (!same)
            return false;
    }
    return true;
}

// What a save writes must read back as the draft it saved, whatever the size.
bool roundTrips(int lines)
{
    const ConfigDraft draft = editedDraft();
    return sameDraft(ConfigReader::parse(ConfigWriter::savedText(draft, configText(lines))), draft);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    bool smoke = false;
    std::erase_if(args, [&](char *arg) { return std::strcmp(arg, "--smoke") == 0 && (smoke = true); });
    if (smoke) {
        if (!roundTrips(200)) {
            std::fprintf(stderr, "murmex-bench-config: a saved file does not read back as the saved draft\n");
            return 1;
        }
        benchmark::RegisterBenchmark("parse", parse)->Arg(200)->Iterations(1);
        benchmark::RegisterBenchmark("save", save)->Arg(200)->Iterations(1);
    } else {
        for (auto *bench : { benchmark::RegisterBenchmark("parse", parse), benchmark::RegisterBenchmark("save", save) })
            bench->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 64;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
