#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The invariants every fuzz input is held to. Each check returns what broke, or nothing; the fuzz targets
// abort on a break, the regression test reports it.
class FuzzChecks {
public:
    // How the whole saves of valid TOML came out, for the fuzzing report.
    struct Tally {
        qint64 inputs = 0;
        qint64 validToml = 0;
        qint64 saved = 0;
        QMap<QString, qint64> refused; // reason (digits as "N") -> count
        qint64 lenientSaved = 0;       // not TOML before: saved by the line rules alone
        QMap<QString, qint64> lenientRefused;
        qint64 readFailures = 0; // not strict UTF-8: the load must fail

        QString report() const;
    };

    static std::optional<QString> checkParse(const QByteArray &input);
    static std::optional<QString> checkReplacing(const QByteArray &input);
    // The pure save, and then the store's own load and save through a file in dir.
    static std::optional<QString> checkSave(const QByteArray &input, const QString &dir, Tally *tally);
};
