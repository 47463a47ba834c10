#pragma once

#include "readiness/ReadinessCheck.h"

#include <QObject>

#include <memory>
#include <optional>
#include <thread>

// Runs the readiness checks on a thread of its own and answers each one on the owner's thread as soon as it is
// known. Only the newest run answers: a run that a later one overtook stays silent.
class ReadinessChecker : public QObject {
    Q_OBJECT
public:
    explicit ReadinessChecker(QObject *parent = nullptr);
    // Kills a microphone probe under way and waits for the worker, which then ends at once and answers no more.
    ~ReadinessChecker() override;

    // Takes effect with the next run.
    void setSources(ReadinessSources sources);
    void check();

Q_SIGNALS:
    void hotkeyChecked(ReadinessCheck::Hotkey state);
    void typingChecked(ReadinessCheck::Typing state);
    // soundServer: false when no microphone was found because no sound server answers at all.
    void microphoneChecked(const std::optional<QString> &description, bool soundServer = true);

private:
    struct Worker;

    ReadinessSources m_sources;
    quint64 m_run = 0;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
};
