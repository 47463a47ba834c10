#include "readiness/ReadinessChecker.h"

#include <utility>

ReadinessChecker::ReadinessChecker(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_unique<QObject>())
{
    m_worker->moveToThread(&m_thread);
}

ReadinessChecker::~ReadinessChecker()
{
    m_thread.quit();
    m_thread.wait();
}

void ReadinessChecker::setSources(ReadinessSources sources)
{
    m_sources = std::move(sources);
}

void ReadinessChecker::check()
{
    const quint64 run = ++m_run;
    // Started with the first check, so that building the window costs no thread.
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(m_worker.get(), [this, run, sources = m_sources] {
        const ReadinessCheck::Hotkey hotkey = ReadinessCheck::hotkey(sources.inputClass, sources.inputDevices);
        answer(run, [this, hotkey] { Q_EMIT hotkeyChecked(hotkey); });
        const ReadinessCheck::Typing typing = ReadinessCheck::typing(sources.uinput);
        answer(run, [this, typing] { Q_EMIT typingChecked(typing); });
        const std::optional<QString> microphone = ReadinessCheck::microphone(sources);
        answer(run, [this, microphone] { Q_EMIT microphoneChecked(microphone); });
    });
}

// Called on the worker thread. The destructor waits for the worker, so this object outlives every call.
template <typename Answer>
void ReadinessChecker::answer(quint64 run, Answer emitAnswer)
{
    QMetaObject::invokeMethod(this, [this, run, emitAnswer = std::move(emitAnswer)] {
        if (run == m_run)
            emitAnswer();
    });
}
