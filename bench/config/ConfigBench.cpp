// Parse and save of configuration files of growing length; the per_line counter must stay flat for the cost to
// grow linearly. Beside the reader and writer alone: the whole ConfigStore::save() (read, merge, check, write,
// sync) and, as its floor, one toml++ parse of the same file.
//
//   murmex-bench-config [Google Benchmark options]   sizes of 1,000, 10,000 and 100,000 lines
//   murmex-bench-config --smoke                      one pass on a small file, with a round-trip check
//   murmex-bench-config --peak store_save|toml_parse LINES
//                      the growth of the peak resident memory during one such operation, in kB
//   murmex-bench-config --stall LINES
//                      the longest stall of an event loop (1 ms timer) idle and during one save, in ms
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// A file of about `lines` lines: every section the panel manages, each with its keys after a block of unrelated
// comments, blank lines and keys, and unrelated tables after the last one, so both reader and writer must walk
// the whole text to find what they look for.
QString configText(int lines)
{
    const QStringList managed[] = {
        {QStringLiteral("[hotkeys]"), QStringLiteral("mode = \"toggle\""),
         QStringLiteral("trigger = [\"ctrl+alt\", \"f9\"]"), QStringLiteral("cancel = \"esc\"")},
        {QStringLiteral("[model]"), QStringLiteral("size = \"base.en\""), QStringLiteral("device = \"cpu\""),
         QStringLiteral("compute_type = \"int8\""), QStringLiteral("language = \"de\"")},
        {QStringLiteral("[output]"), QStringLiteral("auto_paste = false"), QStringLiteral("also_copy_to_clipboard = true"),
         QStringLiteral("method = \"clipboard\""), QStringLiteral("ending_action = \"enter\"")},
        {QStringLiteral("[audio]"), QStringLiteral("vad_enabled = true"), QStringLiteral("vad_threshold = 0.42"),
         QStringLiteral("mute_other_apps = true")},
        {QStringLiteral("[feedback]"), QStringLiteral("enabled = false"), QStringLiteral("volume = 0.7")},
        {QStringLiteral("[tray]"), QStringLiteral("enabled = false")},
        {QStringLiteral("[daemon]"), QStringLiteral("log_level = \"debug\"")},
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
    state.counters["per_line"] = benchmark::Counter(
        double(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

// A configuration file of about `lines` lines in a scratch folder, and a store that has loaded it.
struct StoreOnDisk {
    explicit StoreOnDisk(int lines)
        : text(configText(lines))
        , path(dir.filePath(QStringLiteral("config.toml")))
    {
        QFile file(path);
        ok = dir.isValid() && file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
        file.close();
        store.emplace(path);
        original = store->draft();
    }
    // Every call edits all 18 fields, back and forth, so that each save has the same work to do.
    bool save()
    {
        store->setDraft((flip = !flip) ? edited : original);
        store->save();
        return store->status() == QLatin1String("Saved");
    }

    QString text;
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    std::optional<ConfigStore> store;
    ConfigDraft original;
    const ConfigDraft edited = editedDraft();
    bool flip = false;
};

void storeSave(benchmark::State &state)
{
    StoreOnDisk disk(int(state.range(0)));
    if (!disk.ok || !disk.save()) {
        state.SkipWithError("the save failed");
        return;
    }
    for (auto _ : state) {
        if (!disk.save()) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    perLine(state, lineCount(disk.text));
}

void tomlParse(benchmark::State &state)
{
    const QString text = configText(int(state.range(0)));
    const std::string document = text.toStdString();
    for (auto _ : state) {
#if TOML_EXCEPTIONS
        try {
            benchmark::DoNotOptimize(toml::parse(document));
        } catch (const toml::parse_error &) {
            state.SkipWithError("toml++ refused the file");
            return;
        }
#else
        toml::parse_result result = toml::parse(document);
        if (!result) {
            state.SkipWithError("toml++ refused the file");
            return;
        }
        benchmark::DoNotOptimize(result);
#endif
    }
    perLine(state, lineCount(text));
}

long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// The resident memory an operation adds at its peak: the kernel's high-water mark is reset right before it.
template <typename Operation> long peakGrowthKiB(Operation operation)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    if (!operation())
        return -1;
    return statusKiB("VmHWM:") - before;
}

int peak(const char *operation, int lines)
{
    long grown = -1;
    if (std::strcmp(operation, "store_save") == 0) {
        StoreOnDisk disk(lines);
        // One save first, so that both sides start from a store in its steady state.
        if (disk.ok && disk.save())
            grown = peakGrowthKiB([&] { return disk.save(); });
    } else if (std::strcmp(operation, "toml_parse") == 0) {
        const std::string document = configText(lines).toStdString();
        grown = peakGrowthKiB([&] {
#if TOML_EXCEPTIONS
            try {
                return toml::parse(document).size() > 0;
            } catch (const toml::parse_error &) {
                return false;
            }
#else
            return bool(toml::parse(document));
#endif
        });
    } else {
        return 64;
    }
    if (grown < 0)
        return 1;
    std::printf("peak_kb=%ld\n", grown);
    return 0;
}

// A 1 ms timer measures the event loop's longest gap, idle for a while and then across one save.
int stall(int argc, char **argv, int lines)
{
    QCoreApplication app(argc, argv);
    StoreOnDisk disk(lines);
    if (!disk.ok || !disk.save())
        return 1;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, idleLongest = 0;
    bool saved = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QTimer::singleShot(300, [&] {
        idleLongest = std::exchange(longest, 0);
        saved = disk.save();
    });
    QTimer::singleShot(600, &app, &QCoreApplication::quit);
    clock.start();
    tick.start();
    app.exec();
    if (!saved)
        return 1;
    std::printf("save_stall_ms=%.3f idle_stall_ms=%.3f\n", double(longest) / 1e6, double(idleLongest) / 1e6);
    return 0;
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
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return peak(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--stall") == 0)
        return stall(1, argv, std::atoi(argv[2]));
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
        benchmark::RegisterBenchmark("store_save", storeSave)->Arg(200)->Iterations(1);
        benchmark::RegisterBenchmark("toml_parse", tomlParse)->Arg(200)->Iterations(1);
    } else {
        for (auto *bench : {benchmark::RegisterBenchmark("parse", parse), benchmark::RegisterBenchmark("save", save)})
            bench->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
        // A whole save waits for the disk, so it and its floor count the time that passed, not the CPU's.
        for (auto *bench : {benchmark::RegisterBenchmark("store_save", storeSave),
                            benchmark::RegisterBenchmark("toml_parse", tomlParse)})
            bench->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 64;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
