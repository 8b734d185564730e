// The device records of the settings page: cameras, microphones and speakers, as the state store lists
// them.
#pragma once

#include <QString>
#include <memory>

class MtgUIVideoDevice {
public:
    QString deviceID;
    QString sourceID;  // the device id, percent-encoded: the local video source the camera feeds
    QString deviceName;
    qint64 deviceStatus = 0;
    bool isSelected = false;
};

class MtgUIAudioDevice {
public:
    QString deviceID;
    QString deviceName;
    qint64 deviceStatus = 0;
    bool isSelected = false;
};

using MtgUIVideoDevicePtr = std::shared_ptr<MtgUIVideoDevice>;
using MtgUIAudioDevicePtr = std::shared_ptr<MtgUIAudioDevice>;
