#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

// A stand-in for the audio probe that never answers, as with a sound server that accepts and stays silent.
// It writes its process id first, so that a test knows when it runs and can watch it end.
class HangingProbe {
public:
    HangingProbe()
    {
        QFile file(path());
        m_ok = m_dir.isValid() && file.open(QIODevice::WriteOnly)
            && file.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidPath()) + "'\nexec sleep 600\n") > 0;
        file.close();
        m_ok = m_ok && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~HangingProbe()
    {
        if (m_pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
            ::close(m_pidfd);
        }
    }
    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.filePath(QStringLiteral("probe")); }

    // True once the probe runs; from then on it can be watched.
    bool started()
    {
        if (m_pidfd >= 0)
            return true;
        QFile file(pidPath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            return false;
        m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(line.trimmed().toLongLong()), 0));
        return m_pidfd >= 0;
    }
    // Waits at most timeoutMs for the probe to end; true when it did.
    bool waitForEnd(int timeoutMs) const
    {
        pollfd fd{m_pidfd, POLLIN, 0};
        return m_pidfd >= 0 && ::poll(&fd, 1, timeoutMs) == 1;
    }

private:
    QString pidPath() const { return m_dir.filePath(QStringLiteral("pid")); }

    QTemporaryDir m_dir;
    bool m_ok = false;
    int m_pidfd = -1;
};
