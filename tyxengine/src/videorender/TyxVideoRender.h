// The view renderer made by createTyxVideoRender, and its colour parsing.
#pragma once

#include "tyx/ITyxVideoRender.h"

namespace tyx {

// Red, green, blue and alpha of a background colour text; every component starts at 255 and keeps it
// when the text does not give it.
struct TyxColor {
    int red = 255;
    int green = 255;
    int blue = 255;
    int alpha = 255;
};

TyxColor TyxParseColor(const char* text);

// The renderer: keeps the view and forwards frames and render-mode changes to it. Mirroring and
// hardware rendering are the view's business and have no effect here.
class CMACVideoRender : public ITyxVideoRender {
public:
    CMACVideoRender(void* view, TyxVideoRenderMode mode, int red, int green, int blue);
    ~CMACVideoRender() override;

    void Rend(unsigned int uid, const char* sourceId, void* data, int len, TyxVideoFormat& format) override;
    void SetStyle(TyxVideoRenderMode mode, const char* bkColor) override;
    void SetMirror(bool mirror) override;
    void SetHardware(bool hardware) override;

    void* GetView() const { return m_view; }

private:
    void* m_view;
};

}  // namespace tyx
