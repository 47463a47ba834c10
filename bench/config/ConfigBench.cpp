// Parse and save of configuration files of growing length; the per_line counter must stay flat for the cost to
// grow linearly. Beside the reader and writer alone: the whole ConfigStore::save() (read, merge, check, write,
// sync) and, as its floor, one toml++ parse of the same file.
//
//   murmex-bench-config [Google Benchmark options]   sizes of 1,000, 10,000 and 100,000 lines
//   murmex-bench-config --smoke                      one pass on a small file, with a round-trip check
//   murmex-bench-config --peak store_save|load_save|toml_parse LINES
//                      the growth of the peak resident memory during one such operation, in kB
//   murmex-bench-config --time load_save|toml_parse LINES
//                      the time of one load, edit and save, or of one toml++ parse, in a fresh process, in ms
//   murmex-bench-config --write LINES PATH
//                      writes the file of about LINES lines the other modes use to PATH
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
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

namespace {

// A file of about `lines` lines as a long-kept configuration looks: every section the panel manages, its keys
// with comments between them and unrelated keys beside them, sub-tables, arrays of tables with several keys,
// long strings, inline tables, multi-line arrays, dates and numbers, so that both the program and toml++ meet
// every kind of statement and value.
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
    int counter = 0;
    // About ten lines of keys, comments and values of every kind, in the table that stands before them.
    auto group = [&](QStringList &out) {
        const int n = counter++;
        out << QStringLiteral("# %1: set by hand after the upgrade, see the notes below").arg(n)
            << QStringLiteral("note_%1 = \"A longer explanation of why this value was chosen, kept beside it so that "
                              "whoever edits the file next knows what it is for (%1)\"")
                   .arg(n)
            << QStringLiteral("limit_%1 = %2").arg(n).arg(n * 37 % 1000)
            << QStringLiteral("ratio_%1 = %2").arg(n).arg(double(n % 97) / 8.0)
            << QStringLiteral("since_%1 = 2024-%2-%3T08:30:00Z")
                   .arg(n)
                   .arg(n % 12 + 1, 2, 10, QLatin1Char('0'))
                   .arg(n % 28 + 1, 2, 10, QLatin1Char('0'))
            << QStringLiteral("point_%1 = { x = %1, y = -%1, label = 'p%1' }").arg(n)
            << QStringLiteral("words_%1 = [").arg(n) << QStringLiteral("  \"alpha\", \"beta\", # the usual ones")
            << QStringLiteral("  \"gamma\",") << QStringLiteral("]") << QString();
    };
    auto subTables = [&](QStringList &out, const QString &parent, int groups) {
        for (int g = 0; g < groups; ++g) {
            if (g % 3 == 0)
                out << QStringLiteral("[%1.part_%2]").arg(parent).arg(counter);
            else if (g % 3 == 1)
                out << QStringLiteral("[[%1.profiles]]").arg(parent)
                    << QStringLiteral("name = 'profile %1'").arg(counter);
            group(out);
        }
    };
    const int blocks = int(std::size(managed)) + 1;
    const int groupsPerBlock = std::max(0, (lines - 40) / blocks / 11);
    QStringList out;
    out << QStringLiteral("# murmex configuration, kept by hand for years");
    for (const QStringList &section : managed) {
        out << section.first();
        // The managed keys stand among the table's other keys, each after a comment of its own.
        const int before = groupsPerBlock / 3;
        for (int g = 0; g < before; ++g)
            group(out);
        for (qsizetype i = 1; i < section.size(); ++i)
            out << QStringLiteral("# what %1 does").arg(i) << section.at(i);
        out << QString();
        subTables(out, section.first().mid(1, section.first().size() - 2), groupsPerBlock - before);
    }
    out << QStringLiteral("[plugins]");
    subTables(out, QStringLiteral("plugins"), groupsPerBlock);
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
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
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
    } else if (std::strcmp(operation, "load_save") == 0) {
        // The file is written first; the store is made, edited and saved inside the measure.
        const QString text = configText(lines);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.toml"));
        QFile file(path);
        if (dir.isValid() && file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0) {
            file.close();
            grown = peakGrowthKiB([&] {
                ConfigStore store(path);
                store.setDraft(editedDraft());
                store.save();
                return store.status() == QLatin1String("Saved");
            });
        }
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

// One operation in a fresh process, timed by the clock on the wall: a load of the file, an edit of every field
// and a save (read again, check, write, sync), or one toml++ parse of the same text, already in memory.
int timeOnce(const char *operation, int lines)
{
    const QString text = configText(lines);
    QElapsedTimer clock;
    if (std::strcmp(operation, "load_save") == 0) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.toml"));
        QFile file(path);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) <= 0)
            return 1;
        file.close();
        clock.start();
        ConfigStore store(path);
        const qint64 loaded = clock.nsecsElapsed();
        store.setDraft(editedDraft());
        store.save();
        const qint64 ns = clock.nsecsElapsed();
        if (store.status() != QLatin1String("Saved"))
            return 1;
        std::printf("ms=%.3f load_ms=%.3f\n", double(ns) / 1e6, double(loaded) / 1e6);
        return 0;
    }
    if (std::strcmp(operation, "toml_parse") == 0) {
        const std::string document = text.toStdString();
        clock.start();
#if TOML_EXCEPTIONS
        try {
            benchmark::DoNotOptimize(toml::parse(document));
        } catch (const toml::parse_error &) {
            return 1;
        }
#else
        toml::parse_result result = toml::parse(document);
        if (!result)
            return 1;
        benchmark::DoNotOptimize(result);
#endif
        std::printf("ms=%.3f\n", double(clock.nsecsElapsed()) / 1e6);
        return 0;
    }
    return 64;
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
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        QFile file(QString::fromLocal8Bit(argv[3]));
        return file.open(QIODevice::WriteOnly) && file.write(configText(std::atoi(argv[2])).toUtf8()) > 0 ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--time") == 0)
        return timeOnce(argv[2], std::atoi(argv[3]));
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
