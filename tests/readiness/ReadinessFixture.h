#pragma once

#include "NobodyRuntime.h"
#include "readiness/ReadinessCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

// The places the Linux checks read, built in a folder of its own: /sys/class/input with its devices'
// key capabilities, /dev/input with their nodes (regular files, modes as given) and /dev/uinput.
class ReadinessFixture {
public:
    // Key capabilities as a 64-bit kernel prints them.
    static constexpr const char *keyboardKeys = "402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe";
    static constexpr const char *mouseKeys = "1f0000 0 0 0 0";
    static constexpr const char *powerButtonKeys = "10000000000000 0";

    ReadinessFixture()
    {
        m_ok = m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("class"))
            && QDir(m_dir.path()).mkpath(QStringLiteral("dev"));
    }
    bool isValid() const { return m_ok; }

    // An input event device: its capabilities in the class folder and, unless node is false, its node.
    bool addDevice(const QString &name, const QByteArray &keys, QFileDevice::Permissions mode, bool node = true)
    {
        const QString capabilities = m_dir.filePath(QStringLiteral("class/") + name
                                                    + QStringLiteral("/device/capabilities"));
        if (!QDir().mkpath(capabilities) || !write(capabilities + QStringLiteral("/key"), keys + '\n'))
            return false;
        return !node || setFile(m_dir.filePath(QStringLiteral("dev/") + name), mode);
    }
    bool setUinput(QFileDevice::Permissions mode) { return setFile(uinputPath(), mode); }
    bool setFileMode(const QString &name, QFileDevice::Permissions mode)
    {
        return QFile::setPermissions(m_dir.filePath(QStringLiteral("dev/") + name), mode);
    }

    QString uinputPath() const { return m_dir.filePath(QStringLiteral("uinput")); }
    ReadinessSources sources() const
    {
        ReadinessSources s;
        s.inputDevices = m_dir.filePath(QStringLiteral("dev"));
        s.inputClass = m_dir.filePath(QStringLiteral("class"));
        s.uinput = uinputPath();
        return s;
    }

    static constexpr QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    static constexpr QFileDevice::Permissions writeOnly = QFileDevice::WriteOwner;
    static constexpr QFileDevice::Permissions readOnly = QFileDevice::ReadOwner;

    // Root may open any file, so as root the process goes on as uid and gid 65534 (nobody). True when it now
    // runs as an ordinary user.
    static bool runAsOrdinaryUser()
    {
        if (::geteuid() != 0)
            return true;
        nobodyruntime::prepare(65534);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            return false;
        nobodyruntime::use();
        // Changing the user makes the process undumpable, and LeakSanitizer could no longer inspect it.
        ::prctl(PR_SET_DUMPABLE, 1);
        return ::geteuid() == 65534;
    }

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    static bool setFile(const QString &path, QFileDevice::Permissions mode)
    {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return write(path, QByteArray()) && QFile::setPermissions(path, mode);
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};
