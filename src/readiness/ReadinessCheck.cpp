#include "readiness/ReadinessCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// KEY_Q to KEY_P, KEY_A to KEY_L and KEY_Z to KEY_M in the kernel's input event codes.
constexpr std::array<int, 26> letterKeys{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                         33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};

// The kernel prints a bitmap in words of its reader's `long`, most significant first, without leading zeros.
constexpr int bitsPerWord = int(sizeof(long)) * 8;

constexpr int probeTimeoutMs = 10000;
constexpr qsizetype maxDescriptionBytes = 1024;

// Never blocks on a device, and never makes it the controlling terminal.
bool opens(const QString &path, int access)
{
    const int fd = ::open(QFile::encodeName(path).constData(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray smallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

// "event" and a number: the kernel's name for an input event device.
bool isEventDevice(QStringView name)
{
    const QStringView number = name.startsWith(u"event") ? name.sliced(5) : QStringView();
    return !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool ReadinessCheck::reportsLetterKeys(QByteArrayView bitmap)
{
    const QList<QByteArray> words = bitmap.toByteArray().simplified().split(' ');
    std::array<bool, 26> found{};
    for (qsizetype i = 0; i < words.size(); ++i) {
        bool ok = false;
        const qulonglong word = words[words.size() - 1 - i].toULongLong(&ok, 16);
        if (!ok)
            return false;
        for (std::size_t k = 0; k < letterKeys.size(); ++k) {
            if (letterKeys[k] / bitsPerWord == i && ((word >> (letterKeys[k] % bitsPerWord)) & 1))
                found[k] = true;
        }
    }
    return std::all_of(found.begin(), found.end(), [](bool f) { return f; });
}

ReadinessCheck::Hotkey ReadinessCheck::hotkey(const QString &inputClass, const QString &inputDevices)
{
    const QDir classDir(inputClass);
    const QDir devices(inputDevices);
    bool keyboardFound = false;
    for (const QString &name : classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!isEventDevice(name))
            continue;
        if (!reportsLetterKeys(smallFile(classDir.filePath(name + QStringLiteral("/device/capabilities/key")))))
            continue;
        const QString node = devices.filePath(name);
        if (!QFileInfo::exists(node))
            continue;
        keyboardFound = true;
        if (opens(node, O_RDONLY))
            return Hotkey::Ready;
    }
    return keyboardFound ? Hotkey::Unreadable : Hotkey::NoKeyboard;
}

ReadinessCheck::Typing ReadinessCheck::typing(const QString &uinput)
{
    if (opens(uinput, O_WRONLY))
        return Typing::Ready;
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    // The node is there, its driver is not: loading the module is the fix.
    case ENODEV:
    case ENXIO:
        return Typing::Missing;
    default:
        return Typing::Unwritable;
    }
}

void ProbeStopper::stop()
{
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (m_pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
}

bool ProbeStopper::attach(int pidfd)
{
    const std::lock_guard lock(m_mutex);
    if (!m_stopped)
        m_pidfd = pidfd;
    return !m_stopped;
}

void ProbeStopper::detach()
{
    const std::lock_guard lock(m_mutex);
    m_pidfd = -1;
}

std::optional<QString> ReadinessCheck::microphone(const ReadinessSources &sources, ProbeStopper *stopper)
{
    if (sources.defaultMicrophone)
        return sources.defaultMicrophone();
    QProcess probe;
    probe.setProgram(sources.audioProbe.isEmpty() ? installedAudioProbe() : sources.audioProbe);
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start();
    // Through a pidfd, so that a stop after the probe has ended and been reaped can never hit another process.
    const int pidfd = probe.processId() > 0 ? int(::syscall(SYS_pidfd_open, pid_t(probe.processId()), 0)) : -1;
    if (stopper && pidfd >= 0 && !stopper->attach(pidfd))
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    const auto closePidfd = qScopeGuard([&] {
        if (stopper)
            stopper->detach();
        if (pidfd >= 0)
            ::close(pidfd);
    });
    // A sound server that does not answer must not keep the row at "Checking…" for ever.
    if (!probe.waitForFinished(probeTimeoutMs)) {
        probe.kill();
        probe.waitForFinished();
        return std::nullopt;
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(probe.readAllStandardOutput().left(maxDescriptionBytes));
}

namespace {

// True when a socket at path takes a connection; a file left behind by a server that ended refuses it.
bool acceptsConnection(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

bool ReadinessCheck::soundServerAnswers(const ReadinessSources &sources)
{
    if (sources.soundServer)
        return sources.soundServer();
    if (sources.defaultMicrophone)
        return true;
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    const QString runtime = sources.runtimeDir.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : sources.runtimeDir;
    QStringList sockets;
    if (const QString pulse = qEnvironmentVariable("PULSE_RUNTIME_PATH");
        !pulse.isEmpty() && sources.runtimeDir.isEmpty())
        sockets << pulse + QStringLiteral("/native");
    if (!runtime.isEmpty())
        sockets << runtime + QStringLiteral("/pulse/native") << runtime + QStringLiteral("/pipewire-0");
    // Without a runtime folder nothing tells: no claim is made.
    if (sockets.isEmpty())
        return true;
    return std::any_of(sockets.cbegin(), sockets.cend(), acceptsConnection);
}

QString ReadinessCheck::installedAudioProbe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" MURMEX_MODULE_RELPATH "/murmex-audio-probe");
}
