// quillo_demo's settings and camera preview commands:
//   settings [second DEVICE | tab TAG]
//                   opens the settings window (as "showSetView": never closes it), chooses DEVICE in the
//                   second camera pop-up or presses the tab TAG (5 camera ... 6 assistant) when asked, and
//                   answers its state: each camera slot with the frame
//                   number its canvas shows, the lit level bars, the microphone test's seconds left and the
//                   stored choices
//   mic-test        presses the microphone test button (starts or stops the test)
//   preview         opens the camera preview window
//   preview-items   the preview window's items: source, camera, state, open, name
#include <QImage>
#include <QWidget>

#include "DemoCommands.h"
#include "MtgEngineMgr.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ovrtc/MirovaTesting.h"
#include "ui/cameraPreview/MtgUICameraPreviewModule.h"
#include "ui/set/MtgUISettingModule.h"

namespace {

using demo::Command;
using demo::Json;

// Null outside a meeting or when the main module's setting module is of another type; each command
// then answers "no meeting".
MtgUISettingModule* settingModule() {
    auto* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUISettingModule*>(main->settingModule()) : nullptr;
}

// Same lookup for the camera preview module, with the same null cases.
MtgUICameraPreviewModule* previewModule() {
    auto* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUICameraPreviewModule*>(main->camerasPreviewModule()) : nullptr;
}

// The frame number of the camera picture a canvas shows (a 16:9 picture filling the canvas, cropped on its
// longer axis); -1 when none can be read.
qint64 canvasFrameNumber(QWidget* canvas) {
    // A canvas smaller than 16x9 is too small to read and answers -1 without grabbing.
    if (!canvas || canvas->width() < 16 || canvas->height() < 9) return -1;
    QImage shot = canvas->grab().toImage();
    if (shot.isNull()) return -1;
    // Scaling back to the widget's logical size keeps the grab and the crop geometry below in the
    // same pixel units on high-density screens.
    shot = shot.scaled(canvas->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int w = shot.width(), h = shot.height();
    QRect picture(0, 0, w, h);
    // picture is the rectangle the whole 16:9 frame occupies, larger than the canvas on the
    // cropped axis: a 1920x800 canvas gives height 1080 at y -140, a 400x300 one gives width 533
    // at x -66.
    if (w * 9 > h * 16) picture = QRect(0, (h - w * 9 / 16) / 2, w, w * 9 / 16);  // taller than shown: cropped
    else picture = QRect((w - h * 16 / 9) / 2, 0, h * 16 / 9, h);
    // The frame is always resampled to 640x360 before reading, whatever the canvas size.
    constexpr int frameW = 640, frameH = 360;
    const QImage scaled = shot.copy(picture).scaled(frameW, frameH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    std::vector<uint8_t> luma(size_t(frameW) * frameH);
    for (int y = 0; y < frameH; ++y)
        for (int x = 0; x < frameW; ++x) {
            const QRgb p = scaled.pixel(x, y);
            // Integer luma with weights summing to 1000, so white (255,255,255) gives 255 and the
            // value always fits in a byte.
            luma[size_t(y) * frameW + x] = uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    // Rows are packed, so the stride passed equals the width.
    return ovrtc::testctl::readFrameNumber(luma.data(), frameW, frameH, frameW);
}

// Names each VideoPreviewStatus value; the empty string comes back only for a value outside these
// four.
const char* statusName(VideoPreviewStatus s) {
    switch (s) {
        case VideoPreviewStatus::noPermission: return "noPermission";
        case VideoPreviewStatus::request: return "request";
        case VideoPreviewStatus::openVideo: return "openVideo";
        case VideoPreviewStatus::closeVideo: return "closeVideo";
    }
    return "";
}

// Null entries of the engine's camera array are skipped.
Json cameraList() {
    Json out = Json::array();
    for (const auto& c : MtgEngineMgr::shared()._cameraDeviceArr)
        if (c) out.push_back({{"deviceId", c->deviceID.toStdString()}, {"sourceId", c->sourceID.toStdString()}});
    return out;
}

Json settingsState(MtgUISettingModule* module) {
    MtgUISetViewController* page = module->page();
    Json cameras = Json::array();
    // Only the two fixed slots are read, and a slot holding no camera is left out, so cameras has
    // zero to two entries.
    for (auto* slot : {page->_videoPreviewContainer->_firstVideoViewItem, page->_videoPreviewContainer->_secondVideoViewItem}) {
        if (!slot->holdsCamera()) continue;
        cameras.push_back({{"deviceId", slot->deviceId().toStdString()},
                           {"frame", canvasFrameNumber(slot->videoView)},
                           {"ring", slot->ringTurning()},
                           {"clarity", slot->videoClarityPopUpBtn->currentIndex()}});
    }
    int lit = 0;
    // Counts the bars whose isGray is false; for example three coloured bars out of ten give bars
    // 3.
    for (auto* bar : page->_volumeArr) lit += !bar->isGray;
    auto& defaults = MtgUserDefaultUtils::shared();
    return Json{{"visible", module->window()->isVisible()},
                {"cameras", cameras},
                {"bars", lit},
                {"micTest", page->isTestingMic() ? page->micSecondsLeft() : 0},
                {"tab", page->selectedTab()},
                {"documentHeight", page->_documentView->height()},
                {"firstCamera", defaults.firstCameraDeviceId().toStdString()},
                {"secondCamera", defaults.secondCameraDeviceId().toStdString()},
                {"microphone", defaults.audioRecordDeviceId().toStdString()},
                {"speaker", defaults.audioPlaybackId().toStdString()},
                {"microphones", page->_microphonePop->count()},
                {"cameraList", cameraList()},
                {"speakers", page->_speakerPop->count()}};
}

const bool g_settingsCommands = [] {
    demo::registerDemoCommand("settings", "opens the settings window; its cameras (frame numbers), bars and choices",
                              [](const Command& c) -> Json {
                                  auto* module = settingModule();
                                  if (!module) return Json{{"error", "no meeting"}};
                                  // Opened before any choice, since the choices below act on the
                                  // page's widgets.
                                  module->showSetWindow(false);
                                  if (c.args.size() == 2 && c.args[0] == QLatin1String("second")) {
                                      auto* block = module->page()->_videoPreviewContainer;
                                      auto* slot = block->_secondVideoViewItem;
                                      const auto& items = slot->videoDevicePopUpItemArr;
                                      // When several items share the device ID the last one wins;
                                      // no match answers an error without touching the pop-up.
                                      int index = -1;
                                      for (size_t i = 0; i < items.size(); ++i)
                                          if (items[i]->deviceID == c.args[1]) index = static_cast<int>(i);
                                      if (index < 0) return Json{{"error", "no such camera in the second pop-up"}};
                                      // The index is set on the pop-up, then the container's
                                      // selection handler is called with that pop-up.
                                      slot->videoDevicePopUpBtn->setCurrentIndex(index);
                                      block->p_secondCameraSelected(slot->videoDevicePopUpBtn);
                                  }
                                  if (c.args.size() == 2 && c.args[0] == QLatin1String("tab")) {
                                      // Both the left button action and the tab selection get the
                                      // same number; a non-numeric TAG becomes 0 through toInt.
                                      module->page()->p_leftBtnAction(c.args[1].toInt());
                                      module->page()->p_selectTab(c.args[1].toInt());
                                  }
                                  // The state is read after any choice, so it reflects the new
                                  // selection.
                                  return settingsState(module);
                              });
    demo::registerDemoCommand("mic-test", "presses the microphone test button", [](const Command&) -> Json {
        auto* module = settingModule();
        if (!module || !module->page()) return Json{{"error", "no meeting"}};
        // One press starts or stops the test; testing and secondsLeft are read right after it.
        module->page()->p_micTestBtnAction();
        return Json{{"testing", module->page()->isTestingMic()}, {"secondsLeft", module->page()->micSecondsLeft()}};
    });
    demo::registerDemoCommand("preview", "opens the camera preview window", [](const Command&) -> Json {
        auto* module = previewModule();
        if (!module) return Json{{"error", "no meeting"}};
        module->showPreviewWindow();
        // items is the number of preview items after the window is shown.
        return Json{{"visible", module->window()->isVisible()},
                    {"items", module->items().size()},
                    {"height", module->window()->height()}};
    });
    demo::registerDemoCommand("preview-items", "the camera preview items as JSON", [](const Command&) -> Json {
        auto* module = previewModule();
        if (!module) return Json{{"error", "no meeting"}};
        Json items = Json::array();
        for (const auto& item : module->items()) {
            // A missing userVideo or view yields empty strings for sourceId or name instead of
            // failing.
            items.push_back({{"sourceId", item->userVideo ? item->userVideo->sourceID.toStdString() : std::string()},
                             {"deviceId", item->deviceId.toStdString()},
                             {"status", statusName(item->status)},
                             {"open", item->isOpen},
                             {"name", item->view ? item->view->nameText->text().toStdString() : std::string()}});
        }
        return Json{{"visible", module->window()->isVisible()}, {"items", items}};
    });
    return true;
}();

}  // namespace
