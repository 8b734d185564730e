// Named notifications between the modules of the meeting UI (and the application), on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One posted notification: its name, an object (any value, possibly none) and user info.
struct MtgNotification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The object on the main thread that posted calls go through, in the order they were posted from any
// thread. Null before the application object exists.
QObject* quilloMainDispatcher();

// The process's notification centre, used as the event bus of the meeting UI.
//
// Observers are remembered under a target (any address identifying their owner, usually `this`) and
// always run on the main thread:
// - post() on the main thread runs every observer of the name at once, in registration order, before
//   it returns; from another thread it is queued to the main thread like postToMain().
// - postToMain() runs the same one turn of the main event loop later.
// An observer removed while a post is being delivered (by an earlier observer of the same post) is not
// called any more; one added meanwhile first hears the next post. A name posted while nobody observes it
// is lost: nothing is kept for later observers. Records travel as std::shared_ptr inside the QVariant.
class NotificationCenter {
public:
    using Handler = std::function<void(const MtgNotification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    void observe(const void* target, const QString& name, Handler handler);
    void unregister(const void* target);
    void unregister(const void* target, const QString& name);

    void post(const QString& name, const QVariant& object = QVariant(), const QVariantMap& userInfo = QVariantMap());
    void postToMain(const QString& name, const QVariant& object = QVariant(),
                    const QVariantMap& userInfo = QVariantMap());

    int observerCount(const QString& name) const;

private:
    struct Observer {
        const void* target = nullptr;
        QString name;
        Handler handler;
        bool alive = true;  // guarded by _mutex
    };

    void p_deliver(const MtgNotification& note);

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Observer>> _observers;
};
