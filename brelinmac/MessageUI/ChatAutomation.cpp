// The chat's --automation commands:
//   {"cmd":"toggleChat"} -> {"ev":"toggleChat","open":BOOL} (as the meeting's chat button)
//   {"cmd":"chatReceiver","uid":N} (0: everybody) -> {"ev":"chatReceiver","ok":BOOL}
//   {"cmd":"chatSend","text":T} -> {"ev":"chatSend","sent":BOOL,"input":TEXT} (typed into the input bar and
//       sent; "input" is what the bar holds afterwards: empty once sent, the text when it did not go out)
//   {"cmd":"chatUpload","path":P} -> {"ev":"chatUpload","started":BOOL} (as picked with the file button)
//   {"cmd":"chatJs","js":T[,"id":X]} -> {"ev":"chatJs","id":X,"result":VALUE} (in the chat page)
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "Automation.h"
#include "ChatViews.h"
#include "FileChooser.h"
#include "MessageManager.h"

using Json = nlohmann::json;

namespace {

// Null when no chat window is open or its controller is not a ChatPanel.
MUIContentViewController* groupChat() {
    auto* panel = dynamic_cast<ChatPanel*>(MessageManager::shared().windowController.get());
    return panel ? panel->root()->chatViewController : nullptr;
}

// A chooser that opens no dialog and answers at once with the files set on it.
class GivenFiles : public FileChooser {
public:
    QList<QUrl> files;
    void choose(QWidget*, const Request&, Done done) override { done(files); }
};

}  // namespace

bool handleChatAutomation(const Json& cmd) {
    // False only for names this handler does not know; a known command returns true even when it
    // fails, and its reply says so.
    const std::string name = cmd.value("cmd", "");
    auto& m = MessageManager::shared();
    if (name == "toggleChat") {
        // The reply gives the state after the toggle: with no "meetingWindow" nothing opens, and
        // "open" reports false.
        if (m.hasWindowController()) {
            m.closeChatWindow();
        } else {
            QWidget* meeting = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "meetingWindow") meeting = w;
            if (meeting) m.presentChatWindow(meeting);
        }
        Automation::print({{"ev", "toggleChat"}, {"open", m.hasWindowController()}});
    } else if (name == "chatReceiver") {
        // A missing uid means 0, everybody; any other uid is compared as decimal text with each
        // user's senderId, and the first match is chosen.
        const int64_t uid = cmd.value("uid", int64_t(0));
        MUIContentViewController* c = groupChat();
        bool ok = false;
        if (c && uid == 0) {
            c->didSelectUser(MessageManager::allUser()), ok = true;
        } else if (c) {
            for (const MtgUser& u : m.userList)
                if (u.senderId == QString::number(uid)) {
                    c->didSelectUser(u), ok = true;
                    break;
                }
        }
        Automation::print({{"ev", "chatReceiver"}, {"ok", ok}});
    } else if (name == "chatSend") {
        MUIContentViewController* c = groupChat();
        const QString text = QString::fromStdString(cmd.value("text", ""));
        bool sent = false;
        QString input;
        if (c && c->inputViewController && !text.isEmpty()) {
            c->inputViewController->inputTextField->setText(text);
            c->inputViewController->send();
            // Whether it went out is judged only by the input bar being cleared; empty text is not
            // typed at all and reports false with empty input.
            input = c->inputViewController->inputTextField->text();
            sent = input.isEmpty();
        }
        Automation::print({{"ev", "chatSend"}, {"sent", sent}, {"input", input.toStdString()}});
    } else if (name == "chatUpload") {
        MUIContentViewController* c = groupChat();
        // "started" is judged by the number of upload tasks growing from this count.
        const size_t before = m.sessionTaskMap.size();
        if (c) {
            GivenFiles chooser;
            chooser.files = {QUrl::fromLocalFile(QString::fromStdString(cmd.value("path", "")))};
            FileChooser* before = &FileChooser::current();
            FileChooser::setCurrent(&chooser);
            c->chooseUploadFiles();
            // The chooser lives on this stack frame, so the previous one must be back before the
            // block ends.
            FileChooser::setCurrent(before);
        }
        Automation::print({{"ev", "chatUpload"}, {"started", m.sessionTaskMap.size() > before}});
    } else if (name == "chatJs") {
        auto* view = m.webView ? qobject_cast<QWebEngineView*>(m.webView->view()) : nullptr;
        const Json id = cmd.value("id", Json());
        // The id is echoed even on this error reply, and true is still returned.
        if (!view || !cmd.contains("js") || !cmd["js"].is_string()) {
            Automation::print(
                {{"ev", "chatJs"}, {"id", id}, {"result", Json()}, {"error", "no chat page or no js"}});
            return true;
        }
        view->page()->runJavaScript(
            QString::fromStdString(cmd["js"].get<std::string>()), [id](const QVariant& result) {
                // The result is wrapped in a one-element array so a bare number or string still
                // serializes as a JSON document; JS returning 3 yields "[3]" and then 3. Parsing
                // runs without exceptions, so text that fails to parse gives a discarded value,
                // which is not an array, and the reply carries null.
                const QByteArray text =
                    QJsonDocument(QJsonArray{QJsonValue::fromVariant(result)}).toJson(QJsonDocument::Compact);
                const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
                Automation::print({{"ev", "chatJs"},
                                   {"id", id},
                                   {"result", parsed.is_array() && !parsed.empty() ? parsed[0] : Json()}});
            });
    } else {
        return false;
    }
    return true;
}
