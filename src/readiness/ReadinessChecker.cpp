#include "readiness/ReadinessChecker.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// Shared by the checker and its thread. A quit must never wait for a sound server that does not answer: the
// checker kills the probe before it waits for the thread. A thread left to end by itself would do its last
// steps (its probe's end, its own) unordered with whatever follows the checker, the program's exit included.
struct ReadinessChecker::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    // Null once the checker is gone; answers are posted to it only under the mutex.
    ReadinessChecker *owner = nullptr;
    std::optional<std::pair<quint64, ReadinessSources>> pending;
    bool stopping = false;
    bool started = false;
    ProbeStopper probe;

    static void run(const std::shared_ptr<Worker> &worker);

    template <typename Answer> void answer(quint64 run, Answer emitAnswer)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner,
            [checker = owner, run, emitAnswer = std::move(emitAnswer)] {
                if (run == checker->m_run)
                    emitAnswer(checker);
            },
            Qt::QueuedConnection);
    }
};

void ReadinessChecker::Worker::run(const std::shared_ptr<Worker> &worker)
{
    for (;;) {
        std::unique_lock lock(worker->mutex);
        worker->wake.wait(lock, [&] { return worker->pending || worker->stopping; });
        if (worker->stopping)
            return;
        const auto [run, sources] = std::move(*worker->pending);
        worker->pending.reset();
        lock.unlock();

        const ReadinessCheck::Hotkey hotkey = ReadinessCheck::hotkey(sources.inputClass, sources.inputDevices);
        worker->answer(run, [hotkey](ReadinessChecker *c) { Q_EMIT c->hotkeyChecked(hotkey); });
        const ReadinessCheck::Typing typing = ReadinessCheck::typing(sources.uinput);
        worker->answer(run, [typing](ReadinessChecker *c) { Q_EMIT c->typingChecked(typing); });
        const std::optional<QString> microphone = ReadinessCheck::microphone(sources, &worker->probe);
        const bool soundServer = microphone || ReadinessCheck::soundServerAnswers(sources);
        worker->answer(run, [microphone, soundServer](ReadinessChecker *c) {
            Q_EMIT c->microphoneChecked(microphone, soundServer);
        });
    }
}

ReadinessChecker::ReadinessChecker(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_shared<Worker>())
{
    m_worker->owner = this;
}

ReadinessChecker::~ReadinessChecker()
{
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->owner = nullptr;
        m_worker->stopping = true;
    }
    m_worker->wake.notify_one();
    m_worker->probe.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadinessChecker::setSources(ReadinessSources sources)
{
    m_sources = std::move(sources);
}

void ReadinessChecker::check()
{
    const quint64 run = ++m_run;
    const std::lock_guard lock(m_worker->mutex);
    // A run not yet begun is overtaken by this one and would stay silent anyway.
    m_worker->pending.emplace(run, m_sources);
    // Started with the first check, so that building the window costs no thread.
    if (!m_worker->started) {
        m_worker->started = true;
        m_thread = std::thread(Worker::run, m_worker);
    }
    m_worker->wake.notify_one();
}
