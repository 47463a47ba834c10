// Prints the oracle's verdict on each file named: "valid" or "invalid" and toml11's reason, one file a
// line, so that fuzz/crosscheck can hold it against another reader.
#include "FuzzCase.h"
#include "TomlOracle.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // With --text, only what stands before the draft marker is the file, as the replacing and save targets cut it.
    bool cut = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0) {
            cut = true;
            continue;
        }
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%s\tunreadable\n", argv[i]);
            continue;
        }
        QByteArray bytes = file.readAll();
        if (cut)
            bytes = FuzzCase::fromInput(bytes).bytes;
        QString error;
        const bool valid = TomlOracle::parsed(bytes, &error).has_value();
        for (const QChar c : {u'\n', u'\r', u'\t'})
            error.replace(c, u' ');
        std::printf("%s\t%s\t%s\n", argv[i], valid ? "valid" : "invalid", error.toUtf8().constData());
    }
    return 0;
}
