#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The invariants every fuzz input is held to. Each check returns what broke, or nothing; the fuzz targets
// abort on a break, the regression test reports it.
class FuzzChecks {
public:
    // How the inputs came out, for the fuzzing report: the whole saves of valid TOML, and for every target
    // the inputs whose verdict the oracle could not reach.
    struct Tally {
        qint64 inputs = 0; // whole saves tried
        qint64 judged = 0; // inputs of the parse or replacing check
        qint64 judgedToml = 0;
        qint64 validToml = 0;
        qint64 saved = 0;
        QMap<QString, qint64> refused; // reason (digits as "N") -> count
        qint64 lenientSaved = 0;       // not TOML before: saved by the line rules alone
        QMap<QString, qint64> lenientRefused;
        qint64 readFailures = 0;        // not strict UTF-8: the load must fail
        QMap<QString, qint64> unjudged; // why the oracle gave no verdict -> count

        QString report() const;
    };

    static std::optional<QString> checkParse(const QByteArray &input, Tally *tally = nullptr);
    static std::optional<QString> checkReplacing(const QByteArray &input, Tally *tally = nullptr);
    // The pure save, and then the store's own load and save through a file in dir.
    static std::optional<QString> checkSave(const QByteArray &input, const QString &dir, Tally *tally);
};
