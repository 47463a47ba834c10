#include "AudioInputProbe.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QString>

#include <type_traits>

extern "C" Q_DECL_EXPORT bool murmexDefaultAudioInput(QString &description)
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return false;
    description = device.description();
    return true;
}

static_assert(std::is_same_v<decltype(&murmexDefaultAudioInput), AudioInputProbe>);
