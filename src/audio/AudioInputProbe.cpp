// murmex-audio-probe: prints the description of the system's default audio input and exits 0, or exits 1
// when there is none. The setup panel runs it for its microphone check, so that the program itself never
// links Qt Multimedia and the sound server's client, and each check sees the devices of that moment.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <cstdio>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(dropMessage);
    QCoreApplication application(argc, argv);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return 1;
    const QByteArray description = device.description().toUtf8();
    return std::fwrite(description.constData(), 1, size_t(description.size()), stdout) == size_t(description.size())
            && std::fflush(stdout) == 0
        ? 0
        : 2;
}
