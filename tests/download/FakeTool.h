#pragma once

#include <QFile>
#include <QTemporaryDir>

// Shell scripts standing in for the dictation tool, in a folder of their own that they know as $dir.
// A script that has to pause runs waitForGate() and goes on once the test has opened the gate.
class FakeTool {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes the script under name and returns its path, or an empty text when it could not be written.
    QString write(const QString &body, const QString &name = QStringLiteral("murmex")) const
    {
        const QString script = QStringLiteral("#!/bin/sh\ndir='") + dir() + QStringLiteral("'\n") + body + u'\n';
        const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner;
        return writeFile(name, script.toUtf8(), executable) ? path(name) : QString();
    }

    bool writeFile(const QString &name, const QByteArray &bytes, QFileDevice::Permissions permissions = {}) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return !permissions || file.setPermissions(permissions);
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A script whose folder is gone, after a failed test, ends instead of waiting for ever.
    static QString waitForGate()
    {
        return QStringLiteral("while [ -d \"$dir\" ] && [ ! -e \"$dir/go\" ]; do sleep 0.01; done");
    }
    // Closes the gate behind the script, so that the next run waits again.
    static QString passGate() { return waitForGate() + QStringLiteral("\nrm \"$dir/go\""); }
    bool openGate() const { return writeFile(QStringLiteral("go"), QByteArray()); }

private:
    QTemporaryDir m_dir;
};
