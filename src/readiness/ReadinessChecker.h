#pragma once

#include "readiness/ReadinessCheck.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <optional>

// Runs the readiness checks on a thread of its own and answers each one on the owner's thread as soon as it is
// known. Only the newest run answers: a run that a later one overtook stays silent.
class ReadinessChecker : public QObject {
    Q_OBJECT
public:
    explicit ReadinessChecker(QObject *parent = nullptr);
    // Waits for a check under way to end.
    ~ReadinessChecker() override;

    // Takes effect with the next run.
    void setSources(ReadinessSources sources);
    void check();

Q_SIGNALS:
    void hotkeyChecked(ReadinessCheck::Hotkey state);
    void typingChecked(ReadinessCheck::Typing state);
    void microphoneChecked(const std::optional<QString> &description);

private:
    template <typename Answer>
    void answer(quint64 run, Answer emitAnswer);

    ReadinessSources m_sources;
    quint64 m_run = 0;
    QThread m_thread;
    std::unique_ptr<QObject> m_worker;
};
