// The settings module and the camera preview module over the meeting kit's fake engine: cameras chosen,
// bound and stored, clarity reopening the open video, previews shared by the two windows, the microphone
// test and meter, the audio device changes, and the preview items' states and sizes.
#include <QApplication>
#include <QScrollBar>

#include "LocalizedString.h"
#include "QuilloClock.h"
#include "store_fixture.h"
#include "ui/cameraPreview/MtgUICameraPreviewModule.h"
#include "ui/set/MtgSetRules.h"
#include "ui/set/MtgUISettingModule.h"

namespace {

using namespace storetest;

// Records what the settings module reports to the main module.
class RecordingMain : public MtgSetModuleBtnDeleagte {
public:
    std::vector<std::string> log;
    void onVideoRenderModeChanged(qint64 mode) override { log.push_back("renderMode " + std::to_string(mode)); }
    void updateLoudSpeakerButton() override { log.push_back("speakerButton"); }
    void setShowNowSpeaker(bool show) override { log.push_back(std::string("nowSpeaker ") + (show ? "1" : "0")); }
};

class SettingsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        forgetPageSettings();
        MtgUserDefaultUtils::shared().store().setInteger("videoProfileFromServer", 3);
        engine->audioList.record = {{"mic-0", "Mic"}, {"mic-1", "Mic"}};
        engine->audioList.playback = {{"spk-0", "Desk"}, {"spk-1", "Phones"}};
        remember("audioRecordDeviceId", "mic-0");
        remember("audioPlaybackId", "spk-1");
    }
    void TearDown() override {
        module.reset();
        preview.reset();
        forgetPageSettings();
        StoreTest::TearDown();
    }
    static void forgetPageSettings() {
        UserDefaults& s = MtgUserDefaultUtils::shared().store();
        for (const char* key : {"audioRecordVolume", "audioPlaybackVolume", "videoRenderMode", "disPlayNameFont",
                                "disPlayNameColor", "disPlayNamePosition", "ShowNowSpeaker"})
            s.removeObject(QString::fromLatin1(key));
        s.synchronize();
    }
    void cameras(DeviceList list) {
        engine->videoList.cameras = std::move(list);
        store->enumerateCameras();
        engine->videoList.log.clear();
    }
    void makeModule() {
        module = std::make_unique<MtgUISettingModule>();
        module->setModuleDelegate(main);
    }
    MtgUISetViewController* page() { return module->page(); }
    MtgUIVideoPreviewContainer* block() { return page()->_videoPreviewContainer; }
    static void pick(QComboBox* pop, const QString& title) {
        const int i = pop->findText(title);
        ASSERT_GE(i, 0) << title.toStdString();
        pop->setCurrentIndex(i);
    }
    static std::vector<std::string> titles(QComboBox* pop) {
        std::vector<std::string> out;
        for (int i = 0; i < pop->count(); ++i)
            out.push_back(pop->itemText(i).toStdString() + (i == pop->currentIndex() ? "*" : ""));
        return out;
    }
    size_t canvases() const { return engine->videoList.previews.size(); }

    std::shared_ptr<RecordingMain> main = std::make_shared<RecordingMain>();
    std::unique_ptr<MtgUISettingModule> module;
    std::unique_ptr<MtgUICameraPreviewModule> preview;
};

TEST_F(SettingsTest, ChosenCamerasAreBoundStoredAndPreviewed) {
    cameras({{"cam-0", "A"}, {"cam-1", "B"}});
    makeModule();
    module->showSetWindow(false);
    ASSERT_TRUE(module->window()->isVisible());
    // The first camera (chosen at join) previews at the meeting's cap; the second slot offers none first.
    EXPECT_EQ(block()->_firstVideoViewItem->deviceId(), "cam-0");
    EXPECT_EQ(engine->videoList.log, std::vector<std::string>{"start cam-0 3"});
    EXPECT_TRUE(block()->_secondVideoViewItem->isVisibleTo(block()));
    EXPECT_EQ(block()->height(), 450);
    EXPECT_EQ(page()->_documentView->height(), 1580);
    EXPECT_EQ(titles(block()->_firstVideoViewItem->videoDevicePopUpBtn), (std::vector<std::string>{"0A*", "1B"}));
    const QString none = localizedString("set_btn_DeviceIsNone");
    EXPECT_EQ(titles(block()->_secondVideoViewItem->videoDevicePopUpBtn),
              (std::vector<std::string>{none.toStdString() + "*", "1B"}));

    // The second camera chosen: bound as camera two, stored, capped, previewed; the first pop-up drops it.
    QComboBox* second = block()->_secondVideoViewItem->videoDevicePopUpBtn;
    pick(second, "1B");
    block()->p_secondCameraSelected(second);
    const std::string cameraTwo = localizedString("userList_label_cameraTwo").toStdString();
    EXPECT_EQ(engine->videoList.log, (std::vector<std::string>{"start cam-0 3", "bind cam-1 cam-1 " + cameraTwo,
                                                               "start cam-1 3"}));
    EXPECT_EQ(setting("secondCameraDeviceId"), "cam-1");
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoProfile("cam-1"), 3);
    EXPECT_EQ(titles(block()->_firstVideoViewItem->videoDevicePopUpBtn), std::vector<std::string>{"0A*"});
    EXPECT_EQ(canvases(), 2u);

    // The same entry again changes nothing.
    const auto before = engine->videoList.log;
    block()->p_secondCameraSelected(second);
    EXPECT_EQ(engine->videoList.log, before);

    // None: unbound, forgotten, its preview stopped, offered again in the first pop-up.
    pick(second, none);
    block()->p_secondCameraSelected(second);
    EXPECT_EQ(std::vector<std::string>(engine->videoList.log.begin() + 3, engine->videoList.log.end()),
              (std::vector<std::string>{"unbind cam-1", "stop cam-1", "unbind cam-1"}));
    EXPECT_TRUE(setting("secondCameraDeviceId").isNull());
    EXPECT_FALSE(block()->_secondVideoViewItem->videoClarityPopUpBtn->isEnabled());
    EXPECT_EQ(titles(block()->_firstVideoViewItem->videoDevicePopUpBtn), (std::vector<std::string>{"0A*", "1B"}));
    EXPECT_EQ(canvases(), 1u);

    // Closing the window stops the previews: no canvas stays in the engine.
    module->window()->close();
    EXPECT_EQ(canvases(), 0u);
    EXPECT_TRUE(block()->_firstVideoViewItem->deviceId().isEmpty());
}

TEST_F(SettingsTest, CamerasComingAndGoingReachTheShownBlockOnly) {
    cameras({{"cam-0", "A"}, {"cam-1", "B"}});
    remember("secondCameraDeviceId", "cam-1");
    makeModule();
    // Hidden: a new camera changes nothing on the page until it is shown.
    engine->videoList.cameras.push_back({"cam-2", "C"});
    store->onVideoDeviceChanged("cam-2", 1, 0);
    EXPECT_EQ(block()->_firstVideoViewItem->videoDevicePopUpBtn->count(), 0);
    module->showSetWindow(false);
    EXPECT_EQ(block()->_firstVideoViewItem->deviceId(), "cam-0");
    EXPECT_EQ(block()->_secondVideoViewItem->deviceId(), "cam-1");
    EXPECT_EQ(titles(block()->_firstVideoViewItem->videoDevicePopUpBtn), (std::vector<std::string>{"0A*", "2C"}));

    // The first slot's camera goes while the second holds one: the second moves up, with its own clarity.
    MtgUserDefaultUtils::shared().store().setCameraProfile("cam-1", 1);
    engine->videoList.cameras.erase(engine->videoList.cameras.begin());
    store->onVideoDeviceChanged("cam-0", 1, 1);
    EXPECT_EQ(block()->_firstVideoViewItem->deviceId(), "cam-1");
    EXPECT_FALSE(block()->_secondVideoViewItem->holdsCamera());
    EXPECT_EQ(block()->_firstVideoViewItem->videoClarityPopUpBtn->currentIndex(), 0);
    EXPECT_EQ(titles(block()->_secondVideoViewItem->videoDevicePopUpBtn).front(),
              localizedString("set_btn_DeviceIsNone").toStdString() + "*");
    EXPECT_EQ(canvases(), 1u);

    // Down to one camera: the block and the document shrink, the second slot hides.
    engine->videoList.cameras.pop_back();
    store->onVideoDeviceChanged("cam-2", 1, 1);
    EXPECT_EQ(block()->height(), 250);
    EXPECT_EQ(page()->_documentView->height(), 1380);
    EXPECT_FALSE(block()->_secondVideoViewItem->isVisibleTo(block()));

    // The last one goes: nothing previews, the first slot's pop-ups are disabled.
    engine->videoList.cameras.clear();
    store->onVideoDeviceChanged("cam-1", 1, 1);
    EXPECT_FALSE(block()->_firstVideoViewItem->holdsCamera());
    EXPECT_FALSE(block()->_firstVideoViewItem->videoDevicePopUpBtn->isEnabled());
    EXPECT_FALSE(block()->_firstVideoViewItem->videoClarityPopUpBtn->isEnabled());
    EXPECT_EQ(canvases(), 0u);
}

TEST_F(SettingsTest, ClarityReopensTheOpenVideoByItsEncodedSource) {
    cameras({{"cam A#1", "Desk cam"}});
    auto item = std::make_shared<VideoItem>();
    item->sourceID = mtgUrlQueryEncoded("cam A#1");
    ASSERT_NE(item->sourceID, "cam A#1");
    item->isSubscribe = true;
    item->videoProfile = 3;
    store->_localVideoItemArr->push_back(item);
    makeModule();
    module->showSetWindow(false);
    QComboBox* clarity = block()->_firstVideoViewItem->videoClarityPopUpBtn;
    ASSERT_EQ(clarity->count(), 3);  // the meeting allows high at most
    EXPECT_EQ(clarity->currentIndex(), 2);
    const size_t from = engine->calls().size();

    clarity->setCurrentIndex(0);  // smooth
    block()->p_claritySelected(clarity);
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoProfile("cam A#1"), 1);
    EXPECT_EQ(item->videoProfile, 1);
    EXPECT_EQ(engine->videoList.log.back(), "start cam A#1 1");
    const auto calls = callsSince(from);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "openVideo 1 " + item->sourceID.toStdString() + " 0"), calls.end())
        << ::testing::PrintToString(calls);

    // A stored profile 0 starts no preview (the canvas is added all the same).
    MtgUserDefaultUtils::shared().store().setCameraProfile("cam A#1", 0);
    const size_t logged = engine->videoList.log.size();
    EXPECT_FALSE(store->startPreview("cam A#1", block()->_firstVideoViewItem->videoView).first);
    EXPECT_EQ(engine->videoList.log.size(), logged);
    MtgUserDefaultUtils::shared().store().setCameraProfile("cam A#1", 1);

    // The same clarity again: nothing; a closed video: only the preview restarts.
    const auto log = engine->videoList.log;
    block()->p_claritySelected(clarity);
    EXPECT_EQ(engine->videoList.log, log);
    item->isSubscribe = false;
    clarity->setCurrentIndex(1);
    block()->p_claritySelected(clarity);
    EXPECT_EQ(item->videoProfile, 1);
    EXPECT_EQ(engine->videoList.log.back(), "start cam A#1 2");
}

TEST_F(SettingsTest, ToolbarTogglesShowSetViewOnlyOpensAndClearDataStopsAll) {
    cameras({{"cam-0", "A"}});
    makeModule();
    module->clearData();  // before the first show: nothing visible, no failure
    EXPECT_FALSE(module->window()->isVisible());
    module->showSetWindow(false);
    EXPECT_TRUE(module->window()->isVisible());
    const auto log = engine->videoList.log;
    module->showSetWindow(false);  // already open: neither closed nor refreshed
    EXPECT_TRUE(module->window()->isVisible());
    EXPECT_EQ(engine->videoList.log, log);
    module->showSetWindow(true);
    EXPECT_FALSE(module->window()->isVisible());
    module->showSetWindow(true);
    EXPECT_TRUE(module->window()->isVisible());

    // A running test and the previews end with clearData.
    page()->p_micTestBtnAction();
    EXPECT_TRUE(page()->isTestingMic());
    module->clearData();
    EXPECT_FALSE(page()->isTestingMic());
    EXPECT_FALSE(module->window()->isVisible());
    EXPECT_EQ(canvases(), 0u);
    EXPECT_EQ(engine->videoList.log.back(), "stop cam-0");

    // Closing another window does not touch the page.
    module->showSetWindow(true);
    FloatingWindow other(QStringLiteral("meetingInfoWindow"));
    other.show();
    other.close();
    EXPECT_EQ(canvases(), 1u);
}

TEST_F(SettingsTest, WindowFollowsTheMeetingWindowUnlessItIsFullScreen) {
    QWidget meeting;
    meeting.setObjectName(QStringLiteral("meetingWindow"));
    meeting.show();
    makeModule();
    module->showSetWindow(false);
    EXPECT_EQ(module->window()->attachedParent(), &meeting);
    store->meetingWindowIsFullScreen = true;
    module->_settingWC->p_windowDidBecomeKey();
    EXPECT_EQ(module->window()->attachedParent(), nullptr);  // stands on its own
    module->_settingWC->p_windowDidBecomeKey();
    EXPECT_EQ(module->window()->attachedParent(), nullptr);
    module->showSetWindow(true);
    module->showSetWindow(true);  // opened while full screen: on its own
    EXPECT_EQ(module->window()->attachedParent(), nullptr);
    store->meetingWindowIsFullScreen = false;
    module->showSetWindow(true);
    module->showSetWindow(true);
    EXPECT_EQ(module->window()->attachedParent(), &meeting);
    module->_settingWC->p_windowDidBecomeKey();  // back above the meeting window
    EXPECT_EQ(module->window()->attachedParent(), &meeting);
    module->window()->close();
    EXPECT_EQ(module->window()->attachedParent(), nullptr);  // closing detaches
    store->_meetingWindow = nullptr;
}

TEST_F(SettingsTest, MicrophoneTestRunsTenTicksAndLightsBars) {
    ScopedManualClock clock;
    store->enumerateCameras();  // the level counts only while a microphone is listed
    makeModule();
    module->showSetWindow(false);
    MtgUISetViewController* p = page();
    const auto lit = [p] {
        int n = 0;
        for (auto* bar : p->_volumeArr) n += !bar->isGray;
        return n;
    };
    module->onRecordVolumeIndication(80);  // outside a test: nothing
    EXPECT_EQ(lit(), 0);
    p->p_micTestBtnAction();
    EXPECT_TRUE(p->_micTestBtn->text().endsWith("(10s)"));
    EXPECT_TRUE(p->_micTestBtn->isHighlighted());
    EXPECT_FALSE(p->_micTestBtn->isNeedTracArea);
    for (auto [level, bars] : {std::pair{55, 5}, {-1, 5}, {9, 0}, {100, 10}}) {
        module->onRecordVolumeIndication(level);
        EXPECT_EQ(lit(), bars) << level;
    }
    EXPECT_EQ(p->_volumeArr[0]->palette().color(QPalette::Window), QColor(41, 239, 129));
    clock.clock.advance(9000);
    EXPECT_TRUE(p->isTestingMic());
    EXPECT_TRUE(p->_micTestBtn->text().endsWith("(1s)"));
    clock.clock.advance(1000);  // the tenth tick ends it
    EXPECT_FALSE(p->isTestingMic());
    EXPECT_EQ(p->_micTestBtn->text(), localizedString("set_btn_testForMic"));
    EXPECT_EQ(lit(), 0);
    EXPECT_TRUE(p->_micTestBtn->isNeedTracArea);
    EXPECT_EQ(clock.clock.pendingCount(), 0);

    // Pressed again during a test: stopped at once; closing the window does the same.
    p->p_micTestBtnAction();
    p->p_micTestBtnAction();
    EXPECT_FALSE(p->isTestingMic());
    p->p_micTestBtnAction();
    module->window()->close();
    EXPECT_FALSE(p->isTestingMic());
    EXPECT_EQ(clock.clock.pendingCount(), 0);
}

TEST_F(SettingsTest, AudioSectionsFollowChoicesAndDeviceChanges) {
    store->enumerateCameras();
    makeModule();
    // A stale mark on the first speaker: the stored second one wins alone.
    store->_audioPlayDeviceArr[0]->isSelected = true;
    engine->audioList.log.clear();
    module->showSetWindow(false);
    MtgUISetViewController* p = page();
    EXPECT_EQ(titles(p->_microphonePop), (std::vector<std::string>{"0 Mic*", "1 Mic"}));
    EXPECT_EQ(titles(p->_speakerPop), (std::vector<std::string>{"0 Desk", "1 Phones*"}));
    EXPECT_EQ(engine->audioList.log, std::vector<std::string>{"playback spk-1"});
    EXPECT_FALSE(store->_audioPlayDeviceArr[0]->isSelected);
    EXPECT_EQ(p->_speakerSlider->value(), 60);
    EXPECT_EQ(p->_micVolumeLable->text(), "60%");
    EXPECT_EQ(main->log, std::vector<std::string>{"speakerButton"});

    // Choosing the stored microphone again sends nothing; the other one is set and stored.
    p->_microphonePop->setCurrentIndex(0);
    p->p_micDevicePopUpBtnAction();
    p->_microphonePop->setCurrentIndex(1);
    p->p_micDevicePopUpBtnAction();
    EXPECT_EQ(engine->audioList.log.back(), "record mic-1");
    EXPECT_EQ(setting("audioRecordDeviceId"), "mic-1");

    // The speaker slider stores, sets and tells everyone; another poster only moves the slider.
    std::vector<qint64> volumes;
    NotificationCenter::defaultCenter().observe(&volumes, MtgUIEvent::onVolumeChange, [&](const MtgNotification& n) {
        volumes.push_back(n.object.toLongLong());
    });
    p->_speakerSlider->setValue(0);
    EXPECT_EQ(MtgUserDefaultUtils::shared().audioPlaybackVolume(), 0u);
    MtgUIEvent::postVolumeChange(30);
    EXPECT_EQ(p->_speakerSlider->value(), 30);
    EXPECT_EQ(p->_speakerVolumeLable->text(), "30%");
    EXPECT_EQ(MtgUserDefaultUtils::shared().audioPlaybackVolume(), 0u);
    EXPECT_EQ(volumes, (std::vector<qint64>{0, 30}));
    NotificationCenter::defaultCenter().unregister(&volumes);

    // The last microphone unplugged disables the controls; a microphone back enables them even with an id
    // stored.
    store->_audioRecordDeviceArr.clear();
    module->onAudioDeviceStateChanged("mic-1", 1, 1);
    EXPECT_FALSE(p->_microphonePop->isEnabled());
    EXPECT_FALSE(p->_microphoneSlider->isEnabled());
    EXPECT_EQ(p->_microphonePop->count(), 0);
    auto mic = std::make_shared<MtgUIAudioDevice>();
    mic->deviceID = "mic-1";
    mic->deviceName = "Mic";
    store->_audioRecordDeviceArr.push_back(mic);
    module->onAudioDeviceStateChanged("mic-1", 1, 0);
    EXPECT_TRUE(p->_microphonePop->isEnabled());
    EXPECT_EQ(titles(p->_microphonePop), std::vector<std::string>{"0 Mic*"});

    // A speaker change refills the speaker section; no speaker disables it.
    store->_audioPlayDeviceArr.clear();
    module->onAudioDeviceStateChanged("spk-1", 2, 1);
    EXPECT_FALSE(p->_speakerPop->isEnabled());
    EXPECT_EQ(p->_speakerPop->count(), 0);
}

TEST_F(SettingsTest, VideoModeDisplayNameAndHelpLink) {
    makeModule();
    MtgUISetViewController* p = page();
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setInteger("videoRenderMode", 1);
    s.setInteger("disPlayNameColor", 0);  // RED: entry 1
    s.setInteger("disPlayNamePosition", 9);  // out of range: selection kept
    module->showSetWindow(false);
    EXPECT_TRUE(p->_fullRadioBtn->isChecked());
    EXPECT_EQ(p->_colorPop->currentIndex(), 1);
    EXPECT_EQ(p->_positionPop->currentIndex(), 0);
    EXPECT_EQ(p->_fontPop->currentIndex(), 2);
    EXPECT_TRUE(p->_nowSpeakerCheckbox->isChecked());

    std::vector<QVariantMap> posted;
    NotificationCenter::defaultCenter().observe(&posted, MtgUIEvent::setVideoDisplayShowConfig,
                                                [&](const MtgNotification& n) { posted.push_back(n.userInfo); });
    p->_colorPop->setCurrentIndex(0);  // GREEN
    p->p_displayNameColorPopUpBtnAction();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value("fontColor").toLongLong(), 4);
    EXPECT_EQ(posted[0].value("position").toLongLong(), 0);  // absent goes out as left top
    EXPECT_FLOAT_EQ(posted[0].value("fontSize").toFloat(), 16);
    EXPECT_EQ(MtgUserDefaultUtils::shared().displayNameColor(), DISPLAYNAMECOLOR::GREEN);
    NotificationCenter::defaultCenter().unregister(&posted);

    p->p_videoRenderRadioClick(100);
    p->p_videoRenderRadioClick(7);
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoRenderMode(), 3);
    p->_nowSpeakerCheckbox->setChecked(false);
    p->p_nowSpeakerShowClick();
    EXPECT_EQ(main->log.back(), "nowSpeaker 0");
    EXPECT_NE(std::find(main->log.begin(), main->log.end(), "renderMode 3"), main->log.end());

    // The help link from the meeting data opens only as a web address.
    std::vector<QUrl> opened;
    auto saved = MtgUISetViewController::urlOpener();
    MtgUISetViewController::urlOpener() = [&](const QUrl& u) { opened.push_back(u); };
    for (const char* link : {"file:///etc/passwd", "https://help.example/audio"}) {
        store->_mtgToken = std::make_shared<MtgToken>();
        ASSERT_TRUE(store->_mtgToken->parseMeetingData(QStringLiteral("{\"audioHelpUrl\":\"%1\"}").arg(link)));
        p->p_micHelpBtnAction();
    }
    MtgUISetViewController::urlOpener() = saved;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "https://help.example/audio");
}

TEST_F(SettingsTest, TabsAndScrollFollowEachOther) {
    makeModule();
    module->showSetWindow(false);
    MtgUISetViewController* p = page();
    EXPECT_EQ(p->selectedTab(), mtgset::cameraTab);
    p->p_leftBtnAction(mtgset::speakerTab);
    EXPECT_DOUBLE_EQ(p->visibleOrigin(), 400);
    EXPECT_EQ(p->selectedTab(), mtgset::speakerTab);
    p->scrollToVisibleOrigin(150);  // between two ranges: unchanged
    EXPECT_EQ(p->selectedTab(), mtgset::speakerTab);
    p->scrollToVisibleOrigin(143);
    EXPECT_EQ(p->selectedTab(), mtgset::displayNameTab);
    p->p_leftBtnAction(mtgset::cameraTab);
    p->p_selectTab(mtgset::cameraTab);  // the press handler after the action
    EXPECT_EQ(p->selectedTab(), mtgset::cameraTab);
    EXPECT_EQ(p->_scrollView->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(p->_micAutoCheck->isVisibleTo(p));
    EXPECT_FALSE(p->_playAudioBtn->isVisibleTo(p));
}

// A tab's press shows its section from the title on: the title whole inside the visible part, with one and
// two cameras.
TEST_F(SettingsTest, ATabShowsItsSectionTitleWhole) {
    for (int count : {1, 2}) {
        cameras(count == 1 ? DeviceList{{"cam-0", "A"}} : DeviceList{{"cam-0", "A"}, {"cam-1", "B"}});
        makeModule();
        module->showSetWindow(false);
        MtgUISetViewController* p = page();
        const std::pair<int, QLabel*> sections[] = {{mtgset::microphoneTab, p->_microphoneLable},
                                                    {mtgset::speakerTab, p->_speakerLable},
                                                    {mtgset::videoModeTab, p->_videoModeLable},
                                                    {mtgset::displayNameTab, p->_displayNameSetLable},
                                                    {mtgset::assistantTab, p->_assistantLable}};
        for (const auto& [tab, title] : sections) {
            SCOPED_TRACE(title->text().toStdString() + " with " + std::to_string(count) + " camera(s)");
            p->p_leftBtnAction(tab);
            p->p_selectTab(tab);
            QWidget* viewport = p->_scrollView->viewport();
            const QRect shown(title->mapTo(viewport, QPoint(0, 0)), title->size());
            EXPECT_GE(shown.top(), 0) << "cut at the top";
            EXPECT_LE(shown.bottom(), viewport->height() - 1) << "cut at the bottom";
            EXPECT_EQ(p->selectedTab(), tab);
        }
        module.reset();
    }
}

// ----- camera preview -----

class PreviewTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        cameras({{"cam-0", "A"}, {"cam-1", "B"}});
        engine->videoList.bound = {{"src-0", "cam-0"}, {"src-1", "cam-1"}};
        store->_selfUid = 7;
        store->_selfUser->uid = 7;
        src0 = addSource(store->_selfUser, "src-0", 0, 8);
        src1 = addSource(store->_selfUser, "src-1", 2, 8);
        src0->sourceName = "Camera 1";
        MtgUserDefaultUtils::shared().store().setCameraProfile("cam-1", 2);
        preview = std::make_unique<MtgUICameraPreviewModule>();
        StoreFakeEngine::control().clearCalls();
    }
    std::vector<VideoPreviewStatus> statuses() {
        std::vector<VideoPreviewStatus> out;
        for (const auto& i : preview->items()) out.push_back(i->status);
        return out;
    }
    MtgUIUserVideoPtr src0, src1;
};

TEST_F(PreviewTest, ItemsFollowSourcesStatusesAndHeights) {
    using S = VideoPreviewStatus;
    preview->updateCameraList("src-0", 1);  // hidden window: an item, no preview
    ASSERT_EQ(preview->items().size(), 1u);
    EXPECT_EQ(preview->items()[0]->deviceId, "cam-0");
    EXPECT_FALSE(preview->items()[0]->isOpen);
    EXPECT_EQ(statuses(), std::vector<S>{S::noPermission});
    EXPECT_TRUE(preview->items()[0]->view->coverView->isVisibleTo(preview->items()[0]->view));
    EXPECT_EQ(preview->items()[0]->view->nameText->text(), "Camera 1");

    preview->showPreviewWindow();
    EXPECT_EQ(preview->window()->height(), 146);
    EXPECT_TRUE(preview->items()[0]->isOpen);
    EXPECT_TRUE(preview->items()[0]->view->_aniView);
    EXPECT_EQ(canvases(), 1u);

    preview->updateCameraList("src-1", 1);  // visible: previewed at once, without a ring
    ASSERT_EQ(preview->items().size(), 2u);
    EXPECT_EQ(preview->window()->height(), 252);
    EXPECT_TRUE(preview->items()[1]->isOpen);
    EXPECT_FALSE(preview->items()[1]->view->_aniView);
    EXPECT_EQ(statuses(), (std::vector<S>{S::noPermission, S::closeVideo}));
    EXPECT_EQ(preview->container()->cells().size(), 2u);
    EXPECT_EQ(preview->container()->cells()[1]->height(), (252 - 50) / 2);

    preview->updateCameraList("src-1", 3);
    preview->updateCameraList("src-0", 2);
    preview->updateCameraList("src-0", 4);  // changes nothing
    EXPECT_EQ(statuses(), (std::vector<S>{S::request, S::openVideo}));
    EXPECT_TRUE(preview->items()[0]->view->requestAnimating());

    // First frames stop the ring of the item with that camera only.
    preview->onFirstVideoFrame("cam-1");
    EXPECT_TRUE(preview->items()[0]->view->_aniView);
    preview->onFirstVideoFrame("cam-0");
    EXPECT_FALSE(preview->items()[0]->view->_aniView);

    // Permission and request events of the local user only.
    src0->permission = 2;
    preview->onModifyVideoPermission(99, "src-0");
    EXPECT_EQ(statuses()[0], S::request);
    preview->onModifyVideoPermission(7, "src-0");
    EXPECT_EQ(statuses()[0], S::closeVideo);
    src0->reqPermission = 0;
    preview->onModifyReqVideoPermission(7, "src-0");
    EXPECT_EQ(statuses()[0], S::openVideo);
    preview->onLocalModifyVideoSourceName("src-0", "Desk");
    EXPECT_EQ(preview->items()[0]->view->nameText->text(), "Desk");

    // A source gone: its item and canvas go, the window shrinks; the last one closes the window.
    preview->updateCameraList("src-0", 0);
    EXPECT_EQ(preview->items().size(), 1u);
    EXPECT_EQ(preview->window()->height(), 146);
    EXPECT_EQ(canvases(), 1u);
    preview->updateCameraList("src-1", 0);
    EXPECT_TRUE(preview->items().empty());
    EXPECT_FALSE(preview->window()->isVisible());
    EXPECT_EQ(canvases(), 0u);
}

TEST_F(PreviewTest, ButtonsSendByStatusRoleAndRequest) {
    preview->updateCameraList("src-0", 1);
    preview->updateCameraList("src-1", 1);
    preview->showPreviewWindow();
    const auto press = [&](int i) { preview->items()[i]->view->videoBtnSeclectWithBtn(); };
    std::vector<QString> tips;
    MtgUITipManager::shared().presenter = [&](const auto& tip) { tips.push_back(tip.text); };
    const auto calls = [] { return StoreFakeEngine::control().calls(); };

    press(0);  // a participant without permission asks for it
    EXPECT_EQ(calls(), std::vector<std::string>{"reqVideoPermission src-0 0"});
    EXPECT_TRUE(preview->items()[0]->view->isHighlighted());
    src0->reqPermission = 2;
    press(0);  // already asked: only the tip
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(tips, std::vector<QString>{localizedString("toolbar_video_requesting")});
    preview->updateCameraList("src-0", 2);
    press(0);  // withdraws
    EXPECT_EQ(calls().back(), "giveupReqVideoPermission src-0");
    EXPECT_TRUE(preview->items()[0]->view->isHighlighted());  // every press inverts it, whatever it sent

    // The host grants himself.
    store->_hostUid = 7;
    src0->reqPermission = 0;
    preview->onModifyReqVideoPermission(7, "src-0");
    press(0);
    EXPECT_EQ(calls().back(), "addVideoPermission 7 src-0 0");
    MtgUITipManager::shared().presenter = nullptr;
}

TEST_F(PreviewTest, ACameraInBothWindowsRunsUntilBothCanvasesGo) {
    remember("firstCameraDeviceId", "cam-1");
    makeModule();
    module->showSetWindow(false);
    preview->updateCameraList("src-1", 1);
    preview->showPreviewWindow();
    EXPECT_EQ(canvases(), 2u);
    engine->videoList.log.clear();
    preview->closePreviewWindow();  // the settings page still shows the camera
    EXPECT_EQ(engine->videoList.log, std::vector<std::string>{});
    EXPECT_EQ(canvases(), 1u);
    preview->showPreviewWindow();
    // Render mode: the open item's canvas again, with its own camera (not the device at its position: the
    // preview's only item shows the second camera).
    const size_t before = engine->videoList.calls.size();
    preview->updateRenderMode(1);
    ASSERT_EQ(engine->videoList.calls.size(), before + 1);
    EXPECT_EQ(engine->videoList.calls.back(), "addPreview cam-1");
    module->clearData();
    EXPECT_EQ(engine->videoList.log, std::vector<std::string>{"start cam-1 2"});
    preview->closePreviewWindow();
    EXPECT_EQ(engine->videoList.log.back(), "stop cam-1");
    EXPECT_EQ(canvases(), 0u);
    preview->updateRenderMode(3);  // nothing open: nothing touched
    EXPECT_EQ(canvases(), 0u);
}

}  // namespace
