/*
 * Delivers named notifications to handlers registered under a target address, on the main thread
 * whenever an application object exists. Calls made off the main thread, and every postToMain(),
 * are queued to one dispatcher object that lives on the main thread and is created on first use.
 * Observers are shared records with an alive flag. Delivery copies the matching records under the
 * mutex, then calls each one outside it after checking the flag again.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>

QObject* quilloMainDispatcher() {
    static std::mutex mutex;
    static QPointer<QObject> dispatcher;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to aim at, so nothing is created.
    if (!app) return nullptr;
    std::lock_guard lock(mutex);
    if (!dispatcher) {
        // Made on whichever thread asks first, then handed to the main thread (allowed from the thread an
        // object lives in). The application object owns it.
        auto* obj = new QObject();
        obj->setObjectName(QStringLiteral("quilloMainDispatcher"));
        if (obj->thread() != app->thread()) obj->moveToThread(app->thread());
        // Deleted together with the application object; the QPointer then reads null, so a later
        // application object would get a new dispatcher.
        QObject::connect(app, &QObject::destroyed, obj, [obj] { delete obj; }, Qt::DirectConnection);
        dispatcher = obj;
    }
    return dispatcher.data();
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::observe(const void* target, const QString& name, Handler handler) {
    // Empty names and empty handlers are ignored. Registering the same target and name twice keeps
    // both records, and both run.
    if (!handler || name.isEmpty()) return;
    auto obs = std::make_shared<Observer>();
    obs->target = target;
    obs->name = name;
    obs->handler = std::move(handler);
    std::lock_guard lock(_mutex);
    _observers.push_back(std::move(obs));
}

void NotificationCenter::unregister(const void* target) {
    std::lock_guard lock(_mutex);
    std::erase_if(_observers, [&](const std::shared_ptr<Observer>& o) {
        if (o->target != target) return false;
        // Cleared before removal so that a delivery which has already copied this observer skips
        // it.
        o->alive = false;
        return true;
    });
}

void NotificationCenter::unregister(const void* target, const QString& name) {
    std::lock_guard lock(_mutex);
    std::erase_if(_observers, [&](const std::shared_ptr<Observer>& o) {
        if (o->target != target || o->name != name) return false;
        o->alive = false;
        return true;
    });
}

int NotificationCenter::observerCount(const QString& name) const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(std::count_if(_observers.begin(), _observers.end(),
                                          [&](const std::shared_ptr<Observer>& o) { return o->name == name; }));
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object this test fails, and the notification is delivered at once on
    // the calling thread.
    if (app && QThread::currentThread() != app->thread()) {
        postToMain(name, object, userInfo);
        return;
    }
    p_deliver(MtgNotification{name, object, userInfo});
}

void NotificationCenter::postToMain(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    QObject* dispatcher = quilloMainDispatcher();
    if (!dispatcher) {
        qWarning().noquote() << "[app],NotificationCenter,postToMain,no application object, dropped" << name;
        return;
    }
    MtgNotification note{name, object, userInfo};
    // Queued even when called on the main thread. The lambda holds its own copy of the
    // notification and runs on the dispatcher's thread.
    QMetaObject::invokeMethod(dispatcher, [this, note = std::move(note)] { p_deliver(note); }, Qt::QueuedConnection);
}

void NotificationCenter::p_deliver(const MtgNotification& note) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(_mutex);
        for (const auto& o : _observers) {
            // Matching observers are copied under the lock and called outside it, so a handler may
            // observe, unregister or post without blocking on the mutex.
            if (o->name == note.name) targets.push_back(o);
        }
    }
    for (const auto& o : targets) {
        {
            // Checked under the lock because unregister() can clear the flag from any thread while
            // this loop runs.
            std::lock_guard lock(_mutex);
            if (!o->alive) continue;
        }
        // Our own reference keeps the handler alive even if it unregisters itself while running.
        o->handler(note);
    }
}
