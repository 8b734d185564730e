// dravon_kit_demo's control part: the control and classroom kits' events printed on stdout, and commands
// read from stdin, one a line, each answered "COMMAND -> RESULT":
//
//   host UID          make UID the host (setHost)
//   mute UID          take the audio right from UID (removePermission, bit 1)
//   unmute UID        give it back (addPermission, bit 1)
//   lock / unlock     lock or unlock the meeting (lockMeeting / unlockMeeting)
//   chat N            the meeting's chat permission N (the one control operation without a kit method:
//                     the engine's control interface is called directly)
//   lockscreen 0|1    lock the participants' screens (classroom kit)
//   state             prints "state host=.. presenter=.. syncer=.. self=.. sync=.."
//   quit              leaves, destroys the kit and ends
// and the demo's own commands, handed to `more` (dravon_kit_demo.cpp lists them).
//
// The end of stdin ends nothing (the demo also runs without input).
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>

#include "EduControlKit.h"
#include "MtgControlKit.h"
#include "MtgEngineKit.h"

namespace kitdemo {

// Flushes after each line, so a program reading the demo through a pipe sees each event as it
// happens.
inline void line(const QString& text) {
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// A null string prints as "nil", unlike an empty one, which leaves its place in the line blank.
inline QString shown(const QString& s) {
    return s.isNull() ? QStringLiteral("nil") : s;
}

// Prints each control-kit event as one line: the event name, then its arguments in the order the
// callback receives them.
class ControlPrinter : public MtgControlEvHandlerDelegate {
public:
    void onModifyHost(qint64 o, qint64 n) override { line(QString("onModifyHost %1 %2").arg(o).arg(n)); }
    void onModifyPresenter(qint64 o, qint64 n) override {
        line(QString("onModifyPresenter %1 %2").arg(o).arg(n));
    }
    void onModifySyncer(qint64 o, qint64 n) override { line(QString("onModifySyncer %1 %2").arg(o).arg(n)); }
    void onModifyGlobalPermission(quint64 o, quint64 n) override {
        line(QString("onModifyGlobalPermission %1 %2").arg(o).arg(n));
    }
    void onModifyPermission(qint64 uid, quint64 o, quint64 n, bool b) override {
        line(QString("onModifyPermission %1 %2 %3 %4").arg(uid).arg(o).arg(n).arg(b));
    }
    void onModifyVideoPermission(qint64 uid, const QString& s, quint64 o, quint64 n, bool b) override {
        line(QString("onModifyVideoPermission %1 %2 %3 %4 %5").arg(uid).arg(shown(s)).arg(o).arg(n).arg(b));
    }
    void onModifyDisplayName(qint64 uid, const QString& o, const QString& n) override {
        line(QString("onModifyDisplayName %1 %2 %3").arg(uid).arg(shown(o), shown(n)));
    }
    void onModifyReqVideoPermission(qint64 uid, const QString& s, quint64 o, quint64 n) override {
        line(QString("onModifyReqVideoPermission %1 %2 %3 %4").arg(uid).arg(shown(s)).arg(o).arg(n));
    }
    void onModifyReqPermission(qint64 uid, quint64 o, quint64 n) override {
        line(QString("onModifyReqPermission %1 %2 %3").arg(uid).arg(o).arg(n));
    }
    void onModifyMeetingStatus(qint64 o, qint64 n) override {
        line(QString("onModifyMeetingStatus %1 %2").arg(o).arg(n));
    }
    void onModifyGlobalControl(quint64 o, quint64 n) override {
        line(QString("onModifyGlobalControl %1 %2").arg(o).arg(n));
    }
    void onModifyMeetingSyncType(qint64 t) override { line(QString("onModifyMeetingSyncType %1").arg(t)); }
    // Prints the layout, the fixed flag and the number of sub-items rather than the items; l is
    // dereferenced, so it must not be null.
    void onModifyMeetingSyncLayout(std::shared_ptr<MtgSyncLayout> l) override {
        line(QString("onModifyMeetingSyncLayout %1 %2 %3")
                 .arg(l->layout)
                 .arg(l->bLayoutFixed)
                 .arg(l->vctSyncSubItem.size()));
    }
    void onModifyFollowPresenterType(qint64 t) override {
        line(QString("onModifyFollowPresenterType %1").arg(t));
    }
    void onKickOut(qint64 uid) override { line(QString("onKickOut %1").arg(uid)); }
    void onCheckHostPwdResult(qint64 c) override { line(QString("onCheckHostPwdResult %1").arg(c)); }
    void onLocalVideoToOpenByHost(qint64 uid, const QString& s) override {
        line(QString("onLocalVideoToOpenByHost %1 %2").arg(uid).arg(shown(s)));
    }
    void onLocalVideoToCloseByHost(qint64 uid, const QString& s) override {
        line(QString("onLocalVideoToCloseByHost %1 %2").arg(uid).arg(shown(s)));
    }
    void onLocalAudioToOpenByHost(qint64 uid, bool f) override {
        line(QString("onLocalAudioToOpenByHost %1 %2").arg(uid).arg(f));
    }
    void onLocalAudioToCloseByHost(qint64 uid, bool f) override {
        line(QString("onLocalAudioToCloseByHost %1 %2").arg(uid).arg(f));
    }
    void onHandsUp(qint64 uid, bool st, quint64 ts) override {
        line(QString("onHandsUp %1 %2 %3").arg(uid).arg(st).arg(ts));
    }
    void onAppEnterBackground(qint64 uid, bool st) override {
        line(QString("onAppEnterBackground %1 %2").arg(uid).arg(st));
    }
    void onModifyMeetingAntPermission(bool a, qint64 t) override {
        line(QString("onModifyMeetingAntPermission %1 %2").arg(a).arg(t));
    }
    void onModifyMeetingShareDataPermission(bool a, qint64 t) override {
        line(QString("onModifyMeetingShareDataPermission %1 %2").arg(a).arg(t));
    }
    void onLockMeetingStatus(bool l) override { line(QString("onLockMeetingStatus %1").arg(l)); }
    void onLockMeeting(qint64 c) override { line(QString("onLockMeeting %1").arg(c)); }
    void onUnlockMeeting(qint64 c) override { line(QString("onUnlockMeeting %1").arg(c)); }
    void onSendSortedUserList(qint64 c) override { line(QString("onSendSortedUserList %1").arg(c)); }
    void onQuerySortedUserList(const QString& j) override { line("onQuerySortedUserList " + shown(j)); }
};

// The classroom kit's events, printed the same way.
class EduPrinter : public EduControlEvHandlerDelegate {
public:
    void onCallRollHostOpen(qint64 uid, const QString& h) override {
        line(QString("onCallRollHostOpen %1 %2").arg(uid).arg(shown(h)));
    }
    void onCallRollStart(qint64 uid, const QString& h, const QString& a) override {
        line(QString("onCallRollStart %1 %2 %3").arg(uid).arg(shown(h), shown(a)));
    }
    void onCallRollStop(qint64 uid) override { line(QString("onCallRollStop %1").arg(uid)); }
    void onExaminationHostOpen(qint64 uid, const QString& h) override {
        line(QString("onExaminationHostOpen %1 %2").arg(uid).arg(shown(h)));
    }
    void onExaminationStart(qint64 uid, const QString& h, const QString& a) override {
        line(QString("onExaminationStart %1 %2 %3").arg(uid).arg(shown(h), shown(a)));
    }
    void onExaminationStop(qint64 uid) override { line(QString("onExaminationStop %1").arg(uid)); }
    void onMeetingState(qint64 st, quint64 ts) override {
        line(QString("onMeetingState %1 %2").arg(st).arg(ts));
    }
    void onLockScreen(bool l) override { line(QString("onLockScreen %1").arg(l)); }
    void onChatPermission(qint64 p) override { line(QString("onChatPermission %1").arg(p)); }
};

// The control kit's commands from stdin, on the main thread.
class ControlCommands {
public:
    // The printers live as long as this object, which shares them with the kits as their handlers.
    ControlCommands()
        : m_printer(std::make_shared<ControlPrinter>()), m_eduPrinter(std::make_shared<EduPrinter>()) {}

    // Sets the delegates of the kits of the created engine and starts reading stdin.
    void start() {
        // Each kit is fetched into obj and cast; a failed lookup or an object of another type
        // leaves the member null, and the commands needing that kit are then not taken.
        auto* kit = MtgEngineKit::shareInstance();
        std::shared_ptr<MtgKitObject> obj;
        kit->interface(5, &obj);
        m_control = std::dynamic_pointer_cast<MtgControlKit>(obj);
        kit->interface(8, &obj);
        m_edu = std::dynamic_pointer_cast<EduControlKit>(obj);
        // Prints the result of installing each handler, and nothing for a kit that was not found.
        if (m_control)
            line(QString("setMtgControlHandler -> %1").arg(m_control->setMtgControlHandler(m_printer)));
        if (m_edu) line(QString("setEduControlHandler -> %1").arg(m_edu->setEduControlHandler(m_eduPrinter)));
        // Fires on the main event loop whenever stdin has data; p_read then does the reading.
        m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        // The notifier belongs to this object, so it and its connection end with it before this
        // can dangle.
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { p_read(); });
    }

    // The demo's own commands: the words of a line the control commands do not take; true when taken.
    std::function<bool(const QStringList&)> more;

    // One command; false for a line that is not one.
    bool run(const QString& text) {
        // simplified collapses whitespace, so "  host   7 " gives the words "host" and "7".
        const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
        // A blank line counts as handled and prints no "unknown command".
        if (words.isEmpty()) return true;
        const QString& op = words[0];
        // ok holds only for exactly two words whose second parses as an integer; "host x" leaves
        // ok false and ends as an unknown command.
        bool ok = words.size() == 2;
        const qint64 arg = ok ? words[1].toLongLong(&ok) : 0;
        const bool noArg = words.size() == 1;
        // Echoes the normalised line with the result, as in "mute 7 -> 0".
        auto answer = [&](int64_t r) { line(QString("%1 -> %2").arg(text.simplified()).arg(r)); };
        // Here quit only asks the Qt event loop to end; it prints no "->" answer.
        if (op == "quit" && noArg) {
            QCoreApplication::quit();
            return true;
        }
        // Without a control kit, state falls through to more and, if not taken there, becomes an
        // unknown command.
        if (op == "state" && noArg && m_control) {
            line(QString("state host=%1 presenter=%2 syncer=%3 self=%4 sync=%5")
                     .arg(m_control->hostUid())
                     .arg(m_control->presenterUid())
                     .arg(m_control->syncerUid())
                     .arg(m_control->isSelfHost() ? "host" : "guest")
                     .arg(m_control->meetingSyncType()));
            return true;
        }
        if (more && more(words)) return true;
        // The comma operator prints the answer and then returns true.
        if (op == "lock" && noArg && m_control) return answer(m_control->lockMeeting()), true;
        if (op == "unlock" && noArg && m_control) return answer(m_control->unlockMeeting()), true;
        // The remaining commands need exactly one integer argument.
        if (!ok) return false;
        if (op == "host" && m_control) return answer(m_control->setHost(arg)), true;
        if (op == "mute" && m_control) return answer(m_control->removePermission(arg, 1)), true;
        if (op == "unmute" && m_control) return answer(m_control->addPermission(arg, 1)), true;
        if (op == "lockscreen" && m_edu) return answer(m_edu->lockScreen(arg != 0)), true;
        // chat does not need the control kit: it goes to the engine's control interface.
        if (op == "chat") {
            mtg::IMtgEngine* engine = MtgEngineKit::shareInstance()->engine();
            void* control = nullptr;
            // A missing engine or interface is answered with kMtgErrState rather than returning
            // false, so the line still counts as a command.
            if (!engine || engine->getInterface(mtg::kMtgIidMtgControl, &control) != 0 || !control)
                return answer(mtg::kMtgErrState), true;
            // The argument is narrowed to int32 before becoming a permission value.
            return answer(static_cast<mtg::IMtgControl*>(control)->setChatPermission(
                       static_cast<mtg::MtgChatPermission>(static_cast<int32_t>(arg)))),
                   true;
        }
        return false;
    }

private:
    // One read takes up to 4096 bytes, which may hold part of a line or several lines.
    void p_read() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {  // end of input (or an error): stop reading, keep running
            // Disabling the notifier stops further activations, since stdin at end of input keeps
            // reporting readable.
            m_notifier->setEnabled(false);
            return;
        }
        // Raw bytes are buffered and decoded only per complete line, so a UTF-8 character split
        // across two reads stays whole.
        m_pending.append(buffer, n);
        // Runs each complete line in order; a trailing carriage return is whitespace that
        // simplified removes, so "host 7\r\n" runs as "host 7".
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QString text = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (!run(text)) line("unknown command: " + text.simplified());
        }
        // Past 64 KiB without a newline the buffered partial line is dropped.
        if (m_pending.size() > 65536) m_pending.clear();  // no line is that long
    }

    std::shared_ptr<ControlPrinter> m_printer;
    std::shared_ptr<EduPrinter> m_eduPrinter;
    std::shared_ptr<MtgControlKit> m_control;
    std::shared_ptr<EduControlKit> m_edu;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Bytes read but not yet ended by a newline.
    QByteArray m_pending;
};

}  // namespace kitdemo
