// The exported key texts the user interface spells its lookups and layout JSON with: the meeting
// configuration (the flattened meeting token, read with MtgControlKit's findParamBool, findParamInt and
// findParamString), the live-streaming layout and the server-recording layout. The texts are part of the
// interface: the meeting service and the engines use exactly these. The library itself never reads them.
#pragma once

#include <QString>

#include "mtg/MtgExport.h"

// Meeting configuration.
// "clarity": video resolution of the meeting
extern MTG_API const QString kMtgConfigKeyVideoResution;
// "serverRecord": server recording available
extern MTG_API const QString kMtgConfigHasServerRecord;
// "recordResolution": resolution of server recordings
extern MTG_API const QString kMtgConfigKeyRecordClarity;
// "cdnConfig": content-delivery settings of live streaming
extern MTG_API const QString kMtgConfigKeyCdnConfig;
// "videoRenderMode": video render mode
extern MTG_API const QString kMtgConfigVideoRenderMode;
// "mcAudio": audio module available
extern MTG_API const QString kMtgConfigHasAudioModule;
// "mcVideo": video module available
extern MTG_API const QString kMtgConfigHasVideoModule;
// "desktopSharing": screen-share module available
extern MTG_API const QString kMtgConfigHasDesktopShareModule;
// "showMeetingInfo": meeting information shown
extern MTG_API const QString kMtgConfigHasMeetingInfoModule;
// "liveBroadcast": live-streaming module available
extern MTG_API const QString kMtgConfigHasLiveBroadcastModule;
// "reqHost": asking for the host role allowed
extern MTG_API const QString kMtgConfigHasReqHost;
// "meetingStartTime": start time of the meeting
extern MTG_API const QString kMtgConfigMeetingStartTime;
// "meetingTopic": topic of the meeting
extern MTG_API const QString kMtgConfigMeetingTopic;
// "meetingType": meeting type
extern MTG_API const QString kMtgConfigMeetingType;
// "handsUp": hands up available
extern MTG_API const QString kMtgConfigKeyHandsUp;
// "countDown": countdown available
extern MTG_API const QString kMtgConfigKeyCountDown;
// "syncMode": sync mode
extern MTG_API const QString kMtgConfigKeySyncMode;
// "audioDump": audio dump switch
extern MTG_API const QString kMtgConfigKeyAudioDump;
// "audioReplace": audio replacement switch
extern MTG_API const QString kMtgConfigKeyAudioReplace;
// "sortAudioPriority": speakers sorted first
extern MTG_API const QString kMtgConfigKeySortAudioPriority;
// "layoutTrim": layout trimming switch
extern MTG_API const QString kMtgConfigKeyLayoutTrim;
// "layoutAutoAndFixed": automatic and fixed layouts offered
extern MTG_API const QString kMtgConfigKeyLayoutAutoAndFixed;
// "joinPrompt": prompt when participants join
extern MTG_API const QString kMtgConfigKeyJoinPrompt;
// "musicMode": music audio mode
extern MTG_API const QString kMtgConfigKeyMusicMode;
// "mcChat": chat module available
extern MTG_API const QString kMtgConfigKeyHasChatModule;
// "mcWb": whiteboard module available
extern MTG_API const QString kMtgConfigKeyHasWBModule;
// "wbNumber": maximum number of whiteboard pages
extern MTG_API const QString kMtgConfigKeyMaxWBPageCount;
// "industryVersion": industry edition of the meeting
extern MTG_API const QString kMtgConfigKeyIndustryVersion;

// Live-streaming layout: the top level ("layouts" holds the layout entries), a layout entry ("layout":
// its regions) and a region.
extern MTG_API const QString kMtgLiveKeyAutoBroadcastChannelCount;  // "autoCount"
extern MTG_API const QString kMtgLiveKeyDirector;                   // "director"
extern MTG_API const QString kMtgLiveKeyLiveLayoutType;             // "liveType"
extern MTG_API const QString kMtgLiveKeySyncLayoutType;             // "syncType"
extern MTG_API const QString kMtgLiveLayoutKeyLayouts;              // "layouts"
extern MTG_API const QString kMtgLiveLayoutKeyLayout;               // "layout"
extern MTG_API const QString kMtgLiveLayoutKeyContent;              // "content"
extern MTG_API const QString kMtgLiveLayoutKeyRenderMode;           // "renderMode"
extern MTG_API const QString kMtgLiveLayoutKeyWidth;                // "width"
extern MTG_API const QString kMtgLiveLayoutKeyHeight;               // "height"
extern MTG_API const QString kMtgLiveLayoutKeySourceId;             // "sourceId"
extern MTG_API const QString kMtgLiveLayoutKeyUid;                  // "uid"
extern MTG_API const QString kMtgLiveLayoutKeyPosX;                 // "x"
extern MTG_API const QString kMtgLiveLayoutKeyPosY;                 // "y"
extern MTG_API const QString kMtgLiveLayoutKeyZOrder;               // "z"

// Server-recording layout: the texts of the live layout's layout and region keys, without "layouts".
extern MTG_API const QString kMtgRecordLayoutKeyLayout;      // "layout"
extern MTG_API const QString kMtgRecordLayoutKeyContent;     // "content"
extern MTG_API const QString kMtgRecordLayoutKeyRenderMode;  // "renderMode"
extern MTG_API const QString kMtgRecordLayoutKeyWidth;       // "width"
extern MTG_API const QString kMtgRecordLayoutKeyHeight;      // "height"
extern MTG_API const QString kMtgRecordLayoutKeySourceId;    // "sourceId"
extern MTG_API const QString kMtgRecordLayoutKeyUid;         // "uid"
extern MTG_API const QString kMtgRecordLayoutKeyPosX;        // "x"
extern MTG_API const QString kMtgRecordLayoutKeyPosY;        // "y"
extern MTG_API const QString kMtgRecordLayoutKeyZOrder;      // "z"
