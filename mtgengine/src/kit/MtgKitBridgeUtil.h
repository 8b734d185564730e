// Small helpers shared by the feature kits' sources (not exported): texts for the length of a call and the
// main-thread hop of the event bridges.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>

#include "MtgKitMain.h"

namespace mtgkit {

// A text for the length of a call: a null QString passes a null C text.
struct Utf8Arg {
    explicit Utf8Arg(const QString& s) : isNull(s.isNull()), bytes(s.toUtf8()) {}
    const char* get() const { return isNull ? nullptr : bytes.constData(); }
    bool isNull;
    QByteArray bytes;
};

// The hop of an event bridge: on the main thread the step runs at once; elsewhere it is posted to the main
// thread (the caller never waits) and runs there in posting order. The owner ends the bridge on a later
// turn of the main thread than the engine's end, so every posted step has run by then; a step that still
// finds its bridge gone (a kit object ended out of that order) is dropped.
class BridgeHop {
public:
    template <class Fn>
    void hop(Fn&& fn) {
        if (isMainThread()) {
            fn();
            return;
        }
        postToMain([life = std::weak_ptr<char>(m_life), fn = std::forward<Fn>(fn)]() mutable {
            if (!life.expired()) fn();
        });
    }

private:
    std::shared_ptr<char> m_life = std::make_shared<char>(0);
};

}  // namespace mtgkit
