#include "videorender/TyxVideoRender.h"

#include <atomic>
#include <cstdio>
#include <strings.h>

#include "devices/TyxDevLog.h"

namespace tyx {

namespace {
// Live renderers. Changed on the engine thread only; atomic so that readers elsewhere see a whole value.
std::atomic<uint16_t> s_tyxRenderCount{0};

bool hasPrefixNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::char_traits<char>::length(prefix)) == 0;
}
}  // namespace

TyxColor TyxParseColor(const char* text) {
    TyxColor c;
    if (!text || !*text) return c;
    if (text[0] == '#') {
        unsigned v[4] = {255, 255, 255, 255};
        std::sscanf(text, "#%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3]);
        c.red = static_cast<int>(v[0]);
        c.green = static_cast<int>(v[1]);
        c.blue = static_cast<int>(v[2]);
        c.alpha = static_cast<int>(v[3]);
    } else if (hasPrefixNoCase(text, "rgba")) {
        // The prefix was matched without regard to case; the numbers follow it.
        std::sscanf(text + 4, "(%d,%d,%d,%d)", &c.red, &c.green, &c.blue, &c.alpha);
    } else if (hasPrefixNoCase(text, "rgb")) {
        std::sscanf(text + 3, "(%d,%d,%d)", &c.red, &c.green, &c.blue);
    }
    return c;
}

CMACVideoRender::CMACVideoRender(void* view, TyxVideoRenderMode /*mode*/, int /*red*/, int /*green*/,
                                 int /*blue*/)
    : m_view(view) {}

CMACVideoRender::~CMACVideoRender() {
    // Leave every signal before this object goes: a frame being drawn on a render thread holds the
    // signal's lock, so this waits for it to finish.
    disconnect_all();
    m_view = nullptr;
}

void CMACVideoRender::Rend(unsigned int /*uid*/, const char* /*sourceId*/, void* data, int len,
                           TyxVideoFormat& format) {
    if (!m_view) return;
    static_cast<TyxVideoRenderer*>(m_view)->setBuffer(data, static_cast<uint64_t>(static_cast<int64_t>(len)),
                                                      &format);
}

void CMACVideoRender::SetStyle(TyxVideoRenderMode mode, const char* /*bkColor*/) {
    if (!m_view) return;
    static_cast<TyxVideoRenderer*>(m_view)->setRenderMode(mode);
}

void CMACVideoRender::SetMirror(bool /*mirror*/) {}

void CMACVideoRender::SetHardware(bool /*hardware*/) {}

ITyxVideoRender* createTyxVideoRender(void* view, TyxVideoRenderMode mode, const char* bkColor) {
    const TyxColor c = TyxParseColor(bkColor);
    auto* render = new CMACVideoRender(view, mode, c.red, c.green, c.blue);
    const unsigned count = s_tyxRenderCount.fetch_add(1) + 1u;
    TYXDEV_INFO("createTyxVideoRender(), canvas=" << view << ",this=" << static_cast<void*>(render)
                                                  << ",render count=" << count);
    if (count >= 10) TYXDEV_TRACE("too many TyxRenders, count=" << count);
    return render;
}

void destroyTyxVideoRender(ITyxVideoRender* render) {
    if (render) {
        auto* own = dynamic_cast<CMACVideoRender*>(render);
        void* view = own ? own->GetView() : nullptr;
        TYXDEV_INFO("canvas=" << view << ",this=" << static_cast<void*>(render));
        s_tyxRenderCount.fetch_sub(1);
        delete render;
    }
    TYXDEV_INFO("remain render count=" << static_cast<unsigned>(s_tyxRenderCount.load()));
}

unsigned getTyxRenderCount() { return s_tyxRenderCount.load(); }

}  // namespace tyx
