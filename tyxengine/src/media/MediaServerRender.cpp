// The media-server connection's rendering half: canvases, snapshots, audio recordings and raw media data.
#include <algorithm>

#include "media/MediaLog.h"
#include "media/MediaServerConn.h"
#include "record/TyxAudioRecord.h"

namespace tyx {

// Binds a native view to one stream's renderer. A null view or sourceId returns 3 before anything
// changes. A view seen for the first time gets a new renderer and is stored in m_canvases. A known
// view is either restyled in place or moved to the stream named by uid and sourceId. Any other
// path returns 0.
int CMediaServerConn::addOrUpdateVideoCanvas(void* view, uint32_t uid, TyxVideoRenderMode mode, const char* bkColor,
                                             const char* sourceId) {
    if (!view || !sourceId) return 3;
    auto found = m_canvases.find(view);
    if (found == m_canvases.end()) {
        // The render pointer starts null and is set on the next line, so the canvas entry never
        // holds a half-built renderer.
        TyxCanvasInfo info(uid, sourceId, mode, bkColor, nullptr);
        info.render = createTyxVideoRender(view, mode, bkColor);
        // New renderers take the current hardware flag here; SetVideoRenderHw only updates
        // renderers that already exist.
        info.render->SetHardware(m_renderHw);
        auto sub = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), [&](const RecvVideoInfo& v) {
            return v.uid == uid && v.sourceId == sourceId;
        });
        // The renderer is connected only if a matching remote subscription already exists. If
        // there is none, the canvas is stored unconnected and still returns 0.
        if (sub != m_recvVideos.end()) sub->renderSink->m_sigRenderData.connect(info.render, &ITyxVideoRender::Rend);
        TYX_INFO("insert canvas,canvas=" << view << ",render=" << static_cast<const void*>(info.render));
        // The map entry owns the renderer from here on; removeVideoCanvas and _clearCanvas are
        // what destroy it.
        m_canvases.emplace(view, std::move(info));
        return 0;
    }

    TyxCanvasInfo& canvas = found->second;
    // Mode and colour are stored before the stream comparison, so both the restyle path and the
    // switch path keep them; a null bkColor is stored as an empty string.
    canvas.mode = mode;
    canvas.bkColor = bkColor ? bkColor : "";
    // Same uid and sourceId means only the look changes; the existing sink connections stay as
    // they are.
    if (canvas.uid == uid && canvas.sourceId == sourceId) {
        if (canvas.render) canvas.render->SetStyle(mode, bkColor);
        TYX_INFO("modify render mode,uid=" << uid << ",sourceId=" << sourceId
                                           << ",render=" << static_cast<const void*>(canvas.render));
        return 0;
    }

    // The view now shows another stream, and only that one: it leaves the stream it showed, a remote
    // subscription or one of our own publications.
    if (canvas.render) {
        auto old = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), [&](const RecvVideoInfo& v) {
            return v.uid == canvas.uid && v.sourceId == canvas.sourceId;
        });
        if (old != m_recvVideos.end()) {
            old->renderSink->m_sigRenderData.disconnect(canvas.render);
            TYX_INFO("disconnect tyxRender,uid=" << canvas.uid << ",sourceId=" << canvas.sourceId
                                                 << ",sink=" << static_cast<const void*>(old->renderSink)
                                                 << ",render=" << static_cast<const void*>(canvas.render));
        }
        // For our own uid the renderer may hang on any publication's sink with that sourceId, so
        // every matching m_sendVideos entry is disconnected, skipping entries without a sink.
        if (canvas.uid == m_uid) {
            for (auto& send : m_sendVideos) {
                if (send.sourceId != canvas.sourceId || !send.renderSink) continue;
                send.renderSink->m_sigRenderData.disconnect(canvas.render);
                TYX_INFO("disconnect tyxRender,uid=" << canvas.uid << ",sourceId=" << canvas.sourceId
                                                     << ",sink=" << static_cast<const void*>(send.renderSink)
                                                     << ",render=" << static_cast<const void*>(canvas.render));
            }
        }
    }
    for (auto& recv : m_recvVideos) {
        if (recv.uid != uid || recv.sourceId != sourceId) continue;
        // A canvas may reach this point without a renderer; one is created lazily, but only when a
        // matching subscription exists to feed it.
        if (!canvas.render) {
            canvas.render = createTyxVideoRender(view, mode, bkColor);
            canvas.render->SetHardware(m_renderHw);
        }
        recv.renderSink->m_sigRenderData.connect(canvas.render, &ITyxVideoRender::Rend);
        TYX_INFO("connect tyxRender,uid=" << uid << ",sourceId=" << sourceId
                                          << ",sink=" << static_cast<const void*>(recv.renderSink)
                                          << ",render=" << static_cast<const void*>(canvas.render));
    }
    // The new uid and sourceId are written last, because the disconnect steps above still need the
    // old pair to find the old sinks.
    canvas.uid = uid;
    canvas.sourceId = sourceId;
    return 0;
}

// Unknown views return 600. Remote sinks are disconnected before the renderer is destroyed, and
// then the map entry is erased.
int CMediaServerConn::removeVideoCanvas(void* view) {
    auto found = m_canvases.find(view);
    if (found == m_canvases.end()) return 600;
    TyxCanvasInfo& canvas = found->second;
    if (canvas.render) {
        for (auto& recv : m_recvVideos) {
            if (recv.uid == canvas.uid && recv.sourceId == canvas.sourceId) {
                recv.renderSink->m_sigRenderData.disconnect(canvas.render);
            }
        }
        // Destroying the renderer cuts every connection it still has (a local publication's sink too).
        destroyTyxVideoRender(canvas.render);
        canvas.render = nullptr;
    }
    m_canvases.erase(found);
    return 0;
}

void CMediaServerConn::SetVideoRenderHw(bool hw) {
    // Unchanged flags return early, so renderers are not touched needlessly.
    if (hw == m_renderHw) return;
    m_renderHw = hw;
    for (auto& [view, canvas] : m_canvases) {
        if (canvas.render) canvas.render->SetHardware(hw);
    }
}

// Tears down every remote subscription's render path and then empties m_recvVideos. The render is
// destroyed before the sink it delivers to is deleted, the same order stopAudioRecording uses.
void CMediaServerConn::_clearRtcRender() {
    for (auto& recv : m_recvVideos) {
        TYX_INFO("destroy rtcRender,rtcRender=" << static_cast<const void*>(recv.render));
        ovrtc::destroyRender(recv.render);
        delete recv.renderSink;
    }
    m_recvVideos.clear();
}

void CMediaServerConn::_clearCanvas() {
    // Destroys each canvas renderer and empties the map; the view pointers themselves are not
    // owned here.
    for (auto& [view, canvas] : m_canvases) destroyTyxVideoRender(canvas.render);
    m_canvases.clear();
}

// ----- snapshots -------------------------------------------------------------------------------------

int CMediaServerConn::snapshot(uint32_t uid, const char* sourceId) {
    // A null sourceId returns 3 and nothing is registered.
    if (!sourceId) {
        MSC_TRACE("snapshot() invalid argument, no sourceid, uid=" << uid);
        return 3;
    }
    // Only one snapshot may be pending per uid and sourceId pair; a second request returns 6 while
    // the first is still in m_snapshots.
    const bool pending = std::any_of(m_snapshots.begin(), m_snapshots.end(), [&](const SnapshotInfo& s) {
        return s.uid == uid && s.sourceId == sourceId;
    });
    if (pending) {
        MSC_TRACE("snapshot() invalid state, has snapshot, uid=" << uid << ",sourceid=" << sourceId);
        return 6;
    }
    bool exists = false;
    // Our own uid is looked up among publications by sourceId alone; any other uid must match a
    // subscription on both uid and sourceId.
    if (uid == m_uid) {
        exists = std::any_of(m_sendVideos.begin(), m_sendVideos.end(),
                             [&](const SendVideoInfo& v) { return v.sourceId == sourceId; });
    } else {
        exists = std::any_of(m_recvVideos.begin(), m_recvVideos.end(),
                             [&](const RecvVideoInfo& v) { return v.uid == uid && v.sourceId == sourceId; });
    }
    if (!exists || !m_mirova) {
        MSC_TRACE("snapshot() invalid state, not find, uid=" << uid);
        return 6;
    }

    SnapshotInfo info;
    info.uid = uid;
    info.sourceId = sourceId;
    // The capture sink delivers frames through m_sigFrame to onCaptueVideoFrame, and the external
    // render created from it is what m_mirova feeds.
    info.renderSink = new CVideoCaptureRenderSink(uid, sourceId, this);
    info.renderSink->m_sigFrame.connect(this, &CMediaServerConn::onCaptueVideoFrame);
    info.render = ovrtc::createVideoExternalRender(info.renderSink);
    // The entry is recorded before it is handed to m_mirova, so the pending check above already
    // sees it.
    m_snapshots.push_back(info);
    if (uid == m_uid) {
        m_mirova->setLocalVideoExternalRender(info.render, sourceId);
    } else {
        m_mirova->setRemoteVideoExternalRender(uid, info.render, sourceId);
    }
    return 0;
}

// ----- audio recordings ------------------------------------------------------------------------------

int CMediaServerConn::startAudioRecording(uint32_t uid, const char* filePath, int /*unused*/) {
    // Our own uid is always allowed; a remote uid must have an m_remoteAudios entry, otherwise 6
    // is returned.
    if (uid != m_uid && m_remoteAudios.find(uid) == m_remoteAudios.end()) {
        MSC_TRACE("startAudioRecording() invalid state, not subscribeaudio, uid=" << uid);
        return 6;
    }
    auto running = std::find_if(m_audioRecords.begin(), m_audioRecords.end(),
                                [&](const AudioInfo& a) { return a.uid == uid; });
    // An existing recording for the uid wins: the call warns and returns 0 without opening
    // filePath. This check runs before the null-path check, so a null path still returns 0 here.
    if (running != m_audioRecords.end()) {
        TYX_WARN("has recored file,uid = " << uid << ",filePath = " << (filePath ? filePath : ""));
        return 0;
    }
    if (!filePath) return 3;
    if (!m_mirova) return 6;

    // The list entry owns the writer, the sink and the render; stopAudioRecording releases all
    // three.
    AudioInfo info;
    info.uid = uid;
    info.filePath = filePath;
    info.record = new TyxAudioRecord(filePath);
    // The sink hands its blocks to the writer, which is why the writer must outlive it.
    info.renderSink = new CAudioRenderSink(uid, info.record);
    info.render = ovrtc::createAudioExternalRender(info.renderSink);
    m_audioRecords.push_back(info);
    // The writer runs before the first block can arrive.
    info.record->run();
    if (uid == m_uid) {
        m_mirova->setLocalAudioExternalRender(info.render);
    } else {
        m_mirova->setRemoteAudioExternalRender(uid, info.render);
    }
    return 0;
}

// A uid with no recording returns 3. The external render is detached from m_mirova before it is
// destroyed.
int CMediaServerConn::stopAudioRecording(uint32_t uid) {
    auto it = std::find_if(m_audioRecords.begin(), m_audioRecords.end(),
                           [&](const AudioInfo& a) { return a.uid == uid; });
    if (it == m_audioRecords.end()) return 3;
    if (m_mirova) {
        if (uid == m_uid) {
            m_mirova->setLocalAudioExternalRender(nullptr);
        } else {
            m_mirova->setRemoteAudioExternalRender(uid, nullptr);
        }
    }
    // No block reaches the sink once its render is gone; then the writer can be completed safely.
    ovrtc::destroyRender(it->render);
    it->render = nullptr;
    if (it->record) {
        it->record->stop();
        // The writer is deleted before the sink that points at it. No block can reach the sink by
        // then because the render is already gone.
        delete it->record;
    }
    TYX_INFO("stop AudioRecord,uid = " << uid << ",filePath = " << it->filePath);
    delete it->renderSink;
    m_audioRecords.erase(it);
    return 0;
}

// ----- raw media data --------------------------------------------------------------------------------

int CMediaServerConn::enableMediaDataCallback(bool enable) {
    // The flag is atomic, so onRenderData can read it without a lock.
    m_mediaDataCallback.store(enable);
    return 0;
}

// Forwards raw frames to the extended handler only while callbacks are enabled and a handler is
// set; otherwise the call returns 0 and does nothing.
int CMediaServerConn::onRenderData(uint32_t uid, const char* sourceId, void* data, int length,
                                   ovrtc::RTCMediaFormat& format) {
    if (!m_mediaDataCallback.load()) return 0;
    // The handler is loaded once and that copy is used, so the check and the call use the same
    // pointer.
    ITyxMediaExEvHandler* handler = m_mediaExEvHandler.load();
    if (!handler) return 0;
    // Video keeps its sourceId in the callback, while audio is reported per uid only; any other
    // media type is ignored.
    if (format.mediaType == ovrtc::kMediaTypeVideo) {
        TyxVideoFormat videoFormat = TyxVideoFormatFromRtc(format);
        handler->onUserVideoData(uid, sourceId, data, static_cast<unsigned>(length), videoFormat);
    } else if (format.mediaType == ovrtc::kMediaTypeAudio) {
        TyxAudioFormat audioFormat = TyxAudioFormatFromRtc(format);
        handler->onUserAudioData(uid, data, static_cast<unsigned>(length), audioFormat);
    }
    return 0;
}

}  // namespace tyx
