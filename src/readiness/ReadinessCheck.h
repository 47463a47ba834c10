#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// Where the Linux checks look. Every place is a parameter, so that each state can be built in a folder of its own.
struct ReadinessSources {
    QString inputDevices = QStringLiteral("/dev/input");
    QString inputClass = QStringLiteral("/sys/class/input");
    QString uinput = QStringLiteral("/dev/uinput");
    // The program that names the default audio input; empty: the one installed with this program.
    QString audioProbe;
    // When set, asked instead of the audio probe: the default input's description, or none.
    std::function<std::optional<QString>()> defaultMicrophone;
    // Where a sound server of this session keeps its sockets; empty: $XDG_RUNTIME_DIR.
    QString runtimeDir;
    // When set, asked instead of looking for a sound server. Left unset with defaultMicrophone set, a server
    // counts as running.
    std::function<bool()> soundServer;
};

// Ends a microphone check from another thread at once: the probe under way is killed, and none starts after.
class ProbeStopper {
public:
    void stop();

private:
    friend class ReadinessCheck;
    // False when already stopped: the caller kills the probe it has just started.
    bool attach(int pidfd);
    void detach();

    std::mutex m_mutex;
    bool m_stopped = false;
    int m_pidfd = -1;
};

// What the dictation tool needs on Linux, asked of the system as this user. Each check blocks for as long as the
// system takes to answer, so it belongs off the GUI thread.
class ReadinessCheck {
public:
    enum class Hotkey { Ready, Unreadable, NoKeyboard };
    enum class Typing { Ready, Missing, Unwritable };

    // A keyboard is an input event device whose key capabilities hold every letter key. Ready when this user
    // may open at least one of those in inputDevices for reading.
    static Hotkey hotkey(const QString &inputClass, const QString &inputDevices);
    // Ready when this user may open uinput for writing. A node without its driver counts as missing.
    static Typing typing(const QString &uinput);
    // The default audio input's description, or none; also none when the probe fails or does not answer in time.
    // A stopper's stop() kills the probe at once, from whichever thread calls it.
    static std::optional<QString> microphone(const ReadinessSources &sources, ProbeStopper *stopper = nullptr);

    // Whether a sound server of this session answers: a PulseAudio socket (pipewire-pulse's too) or PipeWire's
    // own takes a connection, or PULSE_SERVER names one elsewhere. Asked only when no microphone was found, so
    // that the row can tell a missing microphone from a missing server.
    static bool soundServerAnswers(const ReadinessSources &sources);

    // True when a key capability bitmap, as the kernel prints it in capabilities/key, holds all 26 letter keys.
    static bool reportsLetterKeys(QByteArrayView bitmap);
    // The audio probe installed with the program, found from the program's own executable.
    static QString installedAudioProbe();
};
