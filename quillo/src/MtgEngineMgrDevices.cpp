// The state store's device lists: cameras, microphones and speakers read at join, the remembered choices
// restored or replaced, and the lists kept current while devices come and go.
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgEngineMgrPrivate.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"

namespace {

// The local participant's status bits that device events set and clear (microphone present, audio
// enabled, speaker present), cast once to qint64 so they combine with the status field by | and
// &~.
constexpr qint64 kHasAudioDevice = qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice);
constexpr qint64 kAudioEnable = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
constexpr qint64 kHasSpeaker = qint64(MtgUIUserStatus::meetingUserStatusHasSpeaker);

// Settings keys under which the chosen devices are remembered from one meeting to the next; the
// first and second camera each have their own slot.
const char kFirstCamera[] = "firstCameraDeviceId";
const char kSecondCamera[] = "secondCameraDeviceId";
const char kAudioRecord[] = "audioRecordDeviceId";
const char kAudioPlayback[] = "audioPlaybackId";

// A kit's device count as the join reads it: an absurd count reads as one device.
qint64 joinCount(qint64 count) {
    // A count below the bound is used as it is, so a count of 0 or a negative one runs no loop at
    // all.
    return count >= 10009 ? 1 : count;
}

// A remembered id takes part in a match only when it is not empty.
bool counts(const QString& rememberedId) {
    return !rememberedId.isEmpty();
}

QString remembered(const char* key) {
    return MtgUserDefaultUtils::shared().string(QString::fromLatin1(key));
}

// One record type serves microphones and speakers alike: the id and display name as the kit
// reported them.
MtgUIAudioDevicePtr audioRecord(const QString& id, const QString& name) {
    auto device = std::make_shared<MtgUIAudioDevice>();
    device->deviceID = id;
    device->deviceName = name;
    return device;
}

// The source id is the device id passed through mtgUrlQueryEncoded; for example an id "cam 1"
// gives the source id "cam%201".
MtgUIVideoDevicePtr cameraRecord(const QString& id, const QString& name) {
    auto device = std::make_shared<MtgUIVideoDevice>();
    device->deviceID = id;
    device->sourceID = mtgUrlQueryEncoded(id);
    device->deviceName = name;
    return device;
}

// Every character in kAllowed is ASCII, so a byte at or above 0x80 is never allowed and each byte
// of a multi-byte UTF-8 sequence gets escaped.
bool isQueryAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static const char kAllowed[] = "-._~!$&'()*+,;=:@/?";
    for (const char* p = kAllowed; *p; ++p)
        if (static_cast<unsigned char>(*p) == c) return true;
    return false;
}

}  // namespace

// A high surrogate must be directly followed by a low one, which the loop then steps over; a lone
// high surrogate at the end, or a low one with no high one before it, makes the result empty.
QString mtgUrlQueryEncoded(const QString& text) {
    // A lone surrogate has no UTF-8 form: the encoding fails.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return QStringLiteral("");
            ++i;
        } else if (c.isLowSurrogate()) {
            return QStringLiteral("");
        }
    }
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    // Three output bytes per input byte covers the worst case, where every byte becomes %XX.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (isQueryAllowed(c)) {
            out.append(ch);
        } else {
            // Each escaped byte is split into its two nibbles: é is C3 A9 in UTF-8 and comes out
            // as "%C3%A9".
            out.append('%');
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 0x0F]);
        }
    }
    // The output holds only ASCII, so decoding it as Latin-1 gives back the same text.
    return QString::fromLatin1(out);
}

// synchronize() is called right after each write; _forget does the same after a removal.
void MtgEngineMgr::_remember(const char* key, const QString& deviceID) {
    UserDefaults& store = MtgUserDefaultUtils::shared().store();
    store.setString(QString::fromLatin1(key), deviceID);
    store.synchronize();
}

void MtgEngineMgr::_forget(const char* key) {
    UserDefaults& store = MtgUserDefaultUtils::shared().store();
    store.removeObject(QString::fromLatin1(key));
    store.synchronize();
}

// Hands the camera to the video kit with its source id and a localized label for the first or
// second slot; without a kit nothing happens.
void MtgEngineMgr::_bindCamera(const MtgUIVideoDevicePtr& camera, bool first) {
    if (auto kit = videoDeviceKit())
        kit->setDevice(camera->deviceID, camera->sourceID,
                       localizedString(first ? QStringLiteral("userList_label_cameraOne")
                                             : QStringLiteral("userList_label_cameraTwo")));
}

// Passes the device with an empty source id and name; onVideoDeviceChanged calls this only for a
// removed camera that held a slot.
void MtgEngineMgr::_unbindCamera(const QString& deviceID) {
    if (auto kit = videoDeviceKit()) kit->setDevice(deviceID, QString(), QString());
}

// The order matters. All three lists are built first, each device being matched against the
// remembered ids; only after that are empty slots filled with the first listed device. askUser
// records whether an automatic choice was made among several devices, and it opens the settings
// view at the end.
void MtgEngineMgr::enumerateCameras() {
    bool askUser = false;
    auto video = videoDeviceKit();
    auto audio = audioDeviceKit();
    if (!video || !audio || !video->engineExists() || !audio->engineExists()) {
        // Without the engine every list would read as empty and every remembered choice be forgotten.
        mtgstore::logServer("error", QStringLiteral("[app],enumerateCameras(),no engine, devices left as they are"));
        return;
    }
    MtgUserDefaultUtils& settings = MtgUserDefaultUtils::shared();

    // Cameras.
    _cameraDeviceArr.clear();
    const qint64 cameraCount = joinCount(video->devicesCount());
    const QString firstId = remembered(kFirstCamera);
    const QString secondId = remembered(kSecondCamera);
    bool firstFound = false;
    bool secondFound = false;
    for (qint64 i = 0; i < cameraCount; ++i) {
        QString id, name;
        video->deviceInfo(static_cast<quint64>(i), &id, &name);
        // Devices with an empty id are skipped, so _cameraDeviceArr can be shorter than
        // cameraCount.
        if (id.isEmpty()) {
            mtgstore::logServer("info", QStringLiteral("initMediaDevice deviceID is empty"));
            continue;
        }
        auto camera = cameraRecord(id, name);
        _cameraDeviceArr.push_back(camera);
        // A device that matches the first slot is not checked against the second. If both keys
        // hold the same id, only the first slot is bound, secondFound stays false, and the second
        // key is forgotten below.
        if (counts(firstId) && firstId == id) {
            _bindCamera(camera, true);
            settings.limitVideoProfile(id);
            firstFound = true;
        } else if (counts(secondId) && secondId == id) {
            _bindCamera(camera, false);
            settings.limitVideoProfile(id);
            secondFound = true;
        }
    }
    // The key of each remembered camera that was not found is dropped.
    if (!firstFound) _forget(kFirstCamera);
    if (!secondFound) _forget(kSecondCamera);

    // Microphones.
    _audioRecordDeviceArr.clear();
    const qint64 micCount = joinCount(audio->recordDevicesCount());
    const QString micId = remembered(kAudioRecord);
    bool micFound = false;
    for (qint64 i = 0; i < micCount; ++i) {
        QString id, name;
        audio->recordDeviceInfo(i, &id, &name);
        if (id.isEmpty()) continue;  // a device without an id cannot be chosen
        _audioRecordDeviceArr.push_back(audioRecord(id, name));
        // A remembered microphone is selected in the kit as soon as it is matched; the speaker
        // loop below does the same.
        if (counts(micId) && micId == id) {
            audio->setRecordDevice(id);
            micFound = true;
        }
    }

    // Speakers.
    const QString speakerId = remembered(kAudioPlayback);
    _audioPlayDeviceArr.clear();
    const qint64 speakerCount = joinCount(audio->playbackDevicesCount());
    bool speakerFound = false;
    for (qint64 i = 0; i < speakerCount; ++i) {
        QString id, name;
        audio->playbackDeviceInfo(i, &id, &name);
        if (id.isEmpty()) continue;
        _audioPlayDeviceArr.push_back(audioRecord(id, name));
        if (counts(speakerId) && speakerId == id) {
            audio->setPlaybackDevice(id);
            speakerFound = true;
        }
    }
    // If the remembered speaker is missing, the first listed speaker is chosen and remembered
    // instead. For example, with speakers A and B and a remembered C, A is selected, kHasSpeaker
    // is set, and askUser is set because the count is 2.
    if (speakerFound) {
        _selfUser->status |= kHasSpeaker;
    } else {
        _forget(kAudioPlayback);
        // speakerCount is the kit's count, while the list leaves out devices without an id; if
        // either is empty, the speaker bit is cleared.
        if (speakerCount == 0 || _audioPlayDeviceArr.empty()) {
            _selfUser->status &= ~kHasSpeaker;
        } else {
            const QString first = _audioPlayDeviceArr.front()->deviceID;
            audio->setPlaybackDevice(first);
            _remember(kAudioPlayback, first);
            _selfUser->status |= kHasSpeaker;
            // askUser compares the kit's count, which can include devices skipped for having an
            // empty id.
            if (speakerCount >= 2) askUser = true;
        }
    }

    // Automatic camera choice.
    if (cameraCount >= 1 && !firstFound && !secondFound && !_cameraDeviceArr.empty()) {
        const auto& camera = _cameraDeviceArr.front();
        _bindCamera(camera, true);
        _remember(kFirstCamera, camera->deviceID);
        settings.limitVideoProfile(camera->deviceID);
        if (cameraCount >= 2) askUser = true;
    }

    // Automatic microphone choice.
    if (!micFound) {
        // Same rule as for the speakers: the stale key is dropped and the first listed microphone
        // is selected and remembered. The microphone status bits are not touched here.
        _forget(kAudioRecord);
        if (!_audioRecordDeviceArr.empty()) {
            const QString first = _audioRecordDeviceArr.front()->deviceID;
            audio->setRecordDevice(first);
            _remember(kAudioRecord, first);
            if (micCount >= 2) askUser = true;
        }
    }

    // At most one settings view is posted, however many of the three automatic choices had several
    // candidates.
    if (askUser) MtgUIEvent::postShowSetView();
}

void MtgEngineMgr::onAudioDeviceChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) {
    // Events of any other device type or state are ignored. The list, the settings key and the
    // select helper are picked up front, so one path serves microphones and speakers.
    if (deviceType != 1 && deviceType != 2) return;
    if (deviceState != 0 && deviceState != 1) return;
    const bool microphone = deviceType == 1;
    auto& list = microphone ? _audioRecordDeviceArr : _audioPlayDeviceArr;
    const char* key = microphone ? kAudioRecord : kAudioPlayback;
    auto audio = audioDeviceKit();
    // Without an audio kit, select does nothing, but the list and the remembered choice are still
    // updated.
    auto select = [&](const QString& id) {
        if (!audio) return;
        if (microphone) audio->setRecordDevice(id);
        else audio->setPlaybackDevice(id);
    };

    if (deviceState == 1) {
        // A null id removes nothing from the list, and the check below then returns without
        // posting the settings view.
        if (!deviceID.isNull()) {
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const MtgUIAudioDevicePtr& d) { return d && d->deviceID == deviceID; });
            if (it != list.end()) list.erase(it);
        }
        const QString inUse = remembered(key);
        // Only the removal of the remembered device changes the choice; removing any other device
        // returns here with no event.
        if (!counts(inUse) || deviceID.isNull() || inUse != deviceID) return;
        // When no device is left, the microphone case clears both its device and enabled bits, the
        // speaker case clears its bit, and the key is forgotten. Otherwise the first remaining
        // device takes over and is remembered.
        if (list.empty()) {
            if (microphone) _selfUser->status &= ~(kAudioEnable | kHasAudioDevice);
            else _selfUser->status &= ~kHasSpeaker;
            _forget(key);
        } else {
            const QString first = list.front()->deviceID;
            select(first);
            _remember(key, first);
        }
        MtgUIEvent::postShowSetView();
        return;
    }

    // Added.
    const qint64 count = audio ? (microphone ? audio->recordDevicesCount() : audio->playbackDevicesCount()) : 0;
    // Every kit index whose id matches the added id appends a record; a null id appends none.
    for (qint64 i = 0; i < count && !deviceID.isNull(); ++i) {
        QString id, name;
        if (microphone) audio->recordDeviceInfo(i, &id, &name);
        else audio->playbackDeviceInfo(i, &id, &name);
        if (id == deviceID) list.push_back(audioRecord(id, name));
    }
    // The device is selected automatically only when the kit now has exactly one device of its
    // kind. For example, a first microphone plugged in sets kHasAudioDevice, clears kAudioEnable
    // and is remembered; with two or more, the user picks in the settings view.
    if (count == 1 && !list.empty()) {
        const QString first = list.front()->deviceID;
        select(first);
        if (microphone) _selfUser->status = (_selfUser->status & ~kAudioEnable) | kHasAudioDevice;
        else _selfUser->status |= kHasSpeaker;
        _remember(key, first);
    }
    MtgUIEvent::postShowSetView();
}

void MtgEngineMgr::onVideoDeviceChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) {
    // Only camera events are handled. Unlike audio, an addition with a null or unknown id returns
    // without posting anything.
    if (deviceType != 1) return;
    auto video = videoDeviceKit();
    MtgUserDefaultUtils& settings = MtgUserDefaultUtils::shared();

    if (deviceState == 0) {
        const qint64 count = video ? video->devicesCount() : 0;
        if (count == 0 || deviceID.isNull()) return;
        MtgUIVideoDevicePtr camera;
        // The loop stops at the first matching index, so at most one record is added per event.
        for (qint64 i = 0; i < count && !camera; ++i) {
            QString id, name;
            video->deviceInfo(static_cast<quint64>(i), &id, &name);
            if (id == deviceID) camera = cameraRecord(id, name);
        }
        if (!camera) return;
        _cameraDeviceArr.push_back(camera);
        // Only a camera that is alone in the list is bound and remembered automatically; later
        // cameras are only listed and announced.
        if (_cameraDeviceArr.size() == 1) {
            _bindCamera(camera, true);
            _remember(kFirstCamera, camera->deviceID);
            settings.limitVideoProfile(camera->deviceID);
        }
        MtgUIEvent::postVideoCaptureDevice(MtgUIEvent::addVideoCaptureDevice, deviceID);
        MtgUIEvent::postShowSetView();
        return;
    }

    if (deviceState != 1) return;
    // Removing an unlisted or null id returns silently, with no event posted.
    if (_cameraDeviceArr.empty() || deviceID.isNull()) return;
    auto it = std::find_if(_cameraDeviceArr.begin(), _cameraDeviceArr.end(),
                           [&](const MtgUIVideoDevicePtr& d) { return d && d->deviceID == deviceID; });
    if (it == _cameraDeviceArr.end()) return;
    _cameraDeviceArr.erase(it);

    const QString firstId = remembered(kFirstCamera);
    const QString secondId = remembered(kSecondCamera);
    const bool wasFirst = counts(firstId) && firstId == deviceID;
    const bool wasSecond = counts(secondId) && secondId == deviceID;
    // When the first-slot camera goes, a remembered second camera takes over the first key. Only
    // the keys move; the kit is not called for that camera.
    if (wasFirst) {
        _forget(kFirstCamera);
        if (counts(secondId)) {
            // The second camera moves to the first slot; its binding and name stay.
            _remember(kFirstCamera, secondId);
            _forget(kSecondCamera);
        } else if (video && video->devicesCount() >= 1 && !_cameraDeviceArr.empty()) {
            const auto& camera = _cameraDeviceArr.front();
            _remember(kFirstCamera, camera->deviceID);
            settings.limitVideoProfile(camera->deviceID);
            _bindCamera(camera, true);
        }
    } else if (wasSecond) {
        _forget(kSecondCamera);
    }
    // Listeners get the removal event first, then a camera that held a slot is unbound and the
    // settings view is posted, and the after-removal event comes last.
    MtgUIEvent::postVideoCaptureDevice(MtgUIEvent::removeVideoCaptureDevice, deviceID);
    if (wasFirst || wasSecond) {
        _unbindCamera(deviceID);
        MtgUIEvent::postShowSetView();
    }
    MtgUIEvent::postVideoCaptureDevice(MtgUIEvent::afterRemoveVideoCaptureDevice, deviceID);
}
