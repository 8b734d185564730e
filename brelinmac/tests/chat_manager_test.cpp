// The chat manager and the chat page protocol without a window system: a recording page stands for the web
// page, a recording window for the panel, fake transfers for the file service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <set>

#include "AppHelpers.h"
#include "ChatFileRules.h"
#include "FileChooser.h"
#include "MessageManager.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "QuilloLanguage.h"

using Json = nlohmann::json;

namespace {

// One call the manager made into the page, decoded by RecordingPage from the bridge text: the
// action name and its parameters, or a null Json when the text had no "parameters" key.
struct Sent {
    std::string action;
    Json parameters;  // null when absent
};

// Stands in for the chat web page: it keeps each handler the manager registers in the fixture's
// map, so a test can call "overLoad" or "jsCallNative" as the page would, and it records each
// outgoing call and each load instead of running anything.
class RecordingPage : public ChatPage {
public:
    // All three point into the ChatManager fixture's members and the page owns none of them, so
    // every page that makePage creates shares one record of calls, handlers and loads.
    std::vector<Sent>* sent;
    std::map<std::string, brelin::BridgeHandler>* handlers;
    QUrl* loaded;
    RecordingPage(std::vector<Sent>* s, std::map<std::string, brelin::BridgeHandler>* h, QUrl* l)
        : sent(s), handlers(h), loaded(l) {}
    // Map assignment replaces an earlier handler of the same name, so after a rejoin the map holds
    // the new page's handlers and the test drives that page.
    void registerHandler(const std::string& name, brelin::BridgeHandler handler) override {
        (*handlers)[name] = handler;
    }
    // The manager is expected to reach the page only through "callJsBridge" with one JSON text
    // holding "action" and optionally "parameters"; any other name or a non-text argument fails
    // the running test, and at() throws when "action" is missing.
    void callHandler(const std::string& name, const brelin::BridgeValue& data,
                     brelin::ResponseCallback) override {
        EXPECT_EQ(name, "callJsBridge");
        ASSERT_TRUE(data && data->is_string());
        const Json j = Json::parse(data->get<std::string>());
        sent->push_back(
            {j.at("action").get<std::string>(), j.contains("parameters") ? j["parameters"] : Json()});
    }
    // Only the last URL is kept; an empty QUrl means load never ran, which the bad-address test
    // relies on.
    void load(const QUrl& url) override { *loaded = url; }
};

// Stands in for the chat panel: its public fields record what the manager did to it, and a test
// sets selected, text and attached to control what the manager reads back.
class RecordingWindow : public ChatWindow {
public:
    // Written by switchConversation and set directly by tests, so the tab a reopened window lands
    // on can be checked.
    ConversationType selected = ConversationType::groupChat;
    std::map<ConversationType, bool> badgeHidden;
    // The tabs the panel has; tabButtonOn answers nullopt for any other tab and, for these,
    // whether it is the selected one.
    std::set<ConversationType> tabs{ConversationType::groupChat, ConversationType::askChat,
                                    ConversationType::systemNotifi};
    QString text;
    // The outer optional stays empty until setInputSelectedUser runs; a held inner nullopt records
    // a call that cleared the selection, as resetUserList does.
    std::optional<std::optional<MtgUser>> selectedUser;
    int refreshes = 0, reloads = 0, closes = 0;
    bool attached = false;
    ConversationType selectedTab() const override { return selected; }
    std::optional<bool> tabButtonOn(ConversationType t) const override {
        if (!tabs.count(t)) return std::nullopt;
        return t == selected;
    }
    void setTabBadgeHidden(ConversationType t, bool hidden) override { badgeHidden[t] = hidden; }
    void switchConversation(ConversationType t) override { selected = t; }
    void refreshUserList() override { ++refreshes; }
    void reloadSystemMessages() override { ++reloads; }
    QString inputText() const override { return text; }
    void setInputSelectedUser(const std::optional<MtgUser>& u) override { selectedUser = u; }
    // Never recognises a widget as its own panel.
    bool isPanel(const QWidget*) const override { return false; }
    bool isAttached() const override { return attached; }
    void attach(QWidget*) override { attached = true; }
    void detach() override { attached = false; }
    void show() override {}
    void close() override { ++closes; }
};

// A transfer handle whose cancel marks itself and then calls the stored failure with -1, so the
// manager's failure path also runs on a cancel and the tests can check what it does with it.
struct FakeTask : ChatTask {
    bool cancelled = false;
    ChatFailure failure;
    void cancel() override {
        cancelled = true;
        if (failure) failure(-1, "cancelled");
    }
};

// Records each upload and download request with its callbacks; the tests later drive progress,
// success or failure of a given transfer by its index in calls.
class FakeTransfers : public ChatTransfers {
public:
    // One request: an upload fills path and uploaded, a download fills sorvId, fileName, token,
    // target and downloaded; the rest stay empty.
    struct Call {
        QString path, sorvId, fileName, token, target;
        ChatProgress progress;
        std::function<void(const Json&)> uploaded;
        std::function<void(const QString&)> downloaded;
        ChatFailure failure;
        std::shared_ptr<FakeTask> task;
    };
    std::vector<Call> calls;
    bool failNow = false;  // as without a configuration: failure before returning, no task
    std::shared_ptr<ChatTask> uploadFile(const QString& path, ChatProgress p,
                                         std::function<void(const Json&)> s, ChatFailure f) override {
        // The failure callback runs synchronously and the comma operator then returns null, with
        // nothing recorded, so the manager meets a failure before it ever holds a task.
        if (failNow) return f(-1, "sorvConfig upload url is empty."), nullptr;
        auto t = std::make_shared<FakeTask>();
        t->failure = f;
        // Positional initialisation in Call's field order: path, three empty ids, progress,
        // success callback, no download callback, failure, task.
        calls.push_back({path, {}, {}, {}, {}, p, s, {}, f, t});
        return t;
    }
    std::shared_ptr<ChatTask> downloadFile(const QString& sorvId, const QString& fileName, const QString& target,
                                           const QString& token, uint64_t, ChatProgress p,
                                           std::function<void(const QString&)> s, ChatFailure f) override {
        if (failNow) return f(-1, "sorvConfig download url is empty."), nullptr;
        auto t = std::make_shared<FakeTask>();
        t->failure = f;
        // Same order as the upload record, with path and the upload callback left empty.
        calls.push_back({{}, sorvId, fileName, token, target, p, {}, s, f, t});
        return t;
    }
};

// The save panel: answers at once with a file of the offered name in /tmp/chosen, or, when held, keeps the
// answer for the test to give.
class SavePanel : public FileChooser {
public:
    // Every request in the order it was made, including those answered at once.
    std::vector<Request> requests;
    bool hold = false;
    // Holds only the latest held answer; a second choose while holding would overwrite it, which
    // is why the download test moves it out before asking again.
    Done held;
    void choose(QWidget*, const Request& request, Done done) override {
        requests.push_back(request);
        if (hold)
            held = std::move(done);
        else
            done({QUrl::fromLocalFile("/tmp/chosen/" + request.suggestedName)});
    }
};

// Drives the process-wide MessageManager through fakes: SetUp installs a page, window, transfers,
// toast, reveal and save-panel environment and counts two notifications; TearDown leaves the
// meeting before it removes them.
class ChatManager : public ::testing::Test {
protected:
    SavePanel panel;
    std::vector<Sent> sent;
    std::map<std::string, brelin::BridgeHandler> handlers;
    QUrl loaded;
    FakeTransfers transfers;
    RecordingWindow* window = nullptr;
    std::vector<QString> toasts;
    std::vector<QString> revealed;
    int newMessage = 0, present = 0;
    // The shared instance outlives each test, so its state carries over unless TearDown resets it.
    MessageManager& m = MessageManager::shared();

    // English is chosen first because the tests compare notice texts such as "Cy left the
    // meeting".
    void SetUp() override {
        QuilloLanguage::setSimplifiedChineseForTests(false);
        MessageManager::Environment env;
        env.makePage = [this] { return std::make_unique<RecordingPage>(&sent, &handlers, &loaded); };
        env.transfers = &transfers;
        // The size arguments are ignored; the attach flag sets attached, and window points at the
        // newest window while the manager owns it through the returned unique_ptr.
        env.makeWindow = [this](QWidget*, int, int, int, bool attach) {
            auto w = std::make_unique<RecordingWindow>();
            w->attached = attach;
            window = w.get();
            return w;
        };
        env.toast = [this](const QString& k) { toasts.push_back(k); };
        env.revealFile = [this](const QString& p) { revealed.push_back(p); };
        // The folder the save panel is asked to open in, checked by the download test.
        env.downloadsFolder = [] { return QDir::homePath() + "/chat-downloads"; };
        m.setEnvironment(env);
        FileChooser::setCurrent(&panel);
        auto& nc = NotificationCenter::defaultCenter();
        // Observers are keyed by this fixture, so TearDown's unregister removes both.
        nc.observe(this, MtgUIEvent::MessageUIHasNewMessageNotification,
                   [this](const MtgNotification&) { ++newMessage; });
        nc.observe(this, MtgUIEvent::PresentIMChat, [this](const MtgNotification&) { ++present; });
    }
    // The meeting is left while the fakes are still installed, so cancellations and page messages
    // of the leave reach them; only then is the environment emptied.
    void TearDown() override {
        m.onMeetingLeft();
        NotificationCenter::defaultCenter().unregister(this);
        m.setEnvironment({});
        FileChooser::setCurrent(nullptr);
    }

    // Defaults give chat, questions and notices; option(0, 0) has neither chat nor questions and
    // option(1, 2, 0) lacks notices. The page load is only recorded, so the loopback addresses are
    // never contacted.
    brelin::ConfigOption option(int chat = 1, int ask = 2, int notices = 1) {
        brelin::ConfigOption o;
        o.dispalyName = "Ann";
        o.chatPermission = chat;
        o.askPermission = ask;
        o.hasSystemNotifyPermission = notices;
        o.chatUrl = "http://127.0.0.1:9/chat/?t=x";
        o.sorvConfig = {"key", "http://127.0.0.1:9/dl", "http://127.0.0.1:9/up"};
        return o;
    }
    // The self uid 7 is what initIM reports as "userId" and what userJoined ignores as self.
    void join(brelin::ConfigOption o, int64_t self = 7) {
        m.siteAddress = "http://127.0.0.1:8";
        m.configure(o);
        m.onMeetingJoined(self);
    }
    // Sends a page message as a Json string and then runs queued events, because the manager acts
    // on page messages a turn after the handler returns; at() throws if no page registered the
    // handler.
    void pageSays(const std::string& json) {
        handlers.at("jsCallNative")(Json(json), nullptr);
        QCoreApplication::processEvents();
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> a;
        for (const auto& s : sent) a.push_back(s.action);
        return a;
    }
};

// Dark mode is forced so initIM carries "darkMode": true, and the override is cleared again before
// the rename part.
TEST_F(ChatManager, JoinLoadsThePageAndOverLoadSendsInitAndHost) {
    MUIJavascriptBridgeManager::setDarkModeForTests(true);
    auto o = option();
    o.isSelfAssistant = true;
    join(o);
    EXPECT_EQ(loaded, QUrl("http://127.0.0.1:9/chat/?t=x"));
    ASSERT_TRUE(handlers.count("overLoad"));
    EXPECT_TRUE(sent.empty());
    m.changeHost(99);  // before the page: only the configuration changes
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(m.configOption->isSelfHost);
    // Calling overLoad plays the page reporting itself loaded; initIM and changeHost go out only
    // now, in that order.
    handlers.at("overLoad")(Json("ok"), nullptr);
    ASSERT_EQ(actions(), (std::vector<std::string>{"initIM", "changeHost"}));
    EXPECT_EQ(sent[0].parameters,
              (Json{{"userId", "7"}, {"nickName", "Ann"}, {"isHost", true}, {"darkMode", true}}));
    EXPECT_EQ(sent[1].parameters, (Json{{"changeHost", true}}));
    MUIJavascriptBridgeManager::setDarkModeForTests(std::nullopt);
    m.userUpdated(7, "Annie");  // own rename: the page hears it
    EXPECT_EQ(sent.back().action, "updateNick");
    EXPECT_EQ(sent.back().parameters, (Json{{"nickName", "Annie"}}));
    // The own rename leaves the participant list empty.
    EXPECT_TRUE(m.userList.empty());
    m.onMeetingLeft();
    EXPECT_EQ(sent.back().action, "leaveMeeting");
    EXPECT_TRUE(sent.back().parameters.is_null());
}

// Neither chat nor questions means no bridge manager; an unparsable chat address still gets one
// but never loads.
TEST_F(ChatManager, NoPageWithoutChatOrQuestionsAndNoLoadForABadAddress) {
    join(option(0, 0));
    EXPECT_EQ(m.jsbridgeManager, nullptr);
    m.onMeetingLeft();
    auto o = option();
    o.chatUrl = "not a url";
    join(o);
    EXPECT_NE(m.jsbridgeManager, nullptr);
    EXPECT_TRUE(loaded.isEmpty());
}

TEST_F(ChatManager, NoticesAndReceivers) {
    join(option());
    m.userJoined("8", "Bob");  // before ready: listed, no notice
    EXPECT_EQ(m.userList.size(), 1u);
    EXPECT_TRUE(m.notifyMessageArr.empty());
    // Notices start only once the meeting is ready.
    m.onMeetingReady();
    m.userJoined("7", "Me");  // self: ignored
    m.userJoined("9", "Cy");
    m.userJoined("x", "NoNumber");
    m.userJoined("9", "Cy");  // twice: listed twice
    // Four entries: Bob from before ready, Cy, NoNumber and Cy again; self is not counted, and
    // front() being Cy shows the newest joiner goes first.
    ASSERT_EQ(m.userList.size(), 4u);
    EXPECT_EQ(m.userList.front().displayName, "Cy");
    struct Case {
        int64_t uid;
        RemoveUserReason reason;
        QString notice;
    };
    // Making Bob the receiver lets his leave show the receiver falling back to everyone.
    m.receiverUser = MtgUser{"8", "Bob"};
    const std::vector<Case> cases{
        {9, RemoveUserReason::callInterrput, "Cy left the meeting (call interrupted)"},
        {9, RemoveUserReason::other, "Cy left the meeting (connection lost)"},
        {8, RemoveUserReason::none, "Bob left the meeting"},
    };
    // Each leave's notice, with wording chosen by its reason, becomes the newest entry at the
    // front.
    for (const auto& c : cases) {
        m.userLeft(c.uid, c.reason);
        EXPECT_EQ(m.notifyMessageArr.front().content, c.notice);
    }
    EXPECT_EQ(m.receiverUser, MessageManager::allUser());  // the receiver left
    const size_t notices = m.notifyMessageArr.size();
    m.userLeft(12345, RemoveUserReason::none);  // unknown: nothing
    m.userUpdated(12345, "Ghost");
    EXPECT_EQ(m.notifyMessageArr.size(), notices);
    // Notices are sent under the own uid "7" with an empty display name.
    EXPECT_EQ(m.notifyMessageArr.front().sender.senderId, "7");
    EXPECT_TRUE(m.notifyMessageArr.front().sender.displayName.isEmpty());

    // A rename of the receiver: receiver and the open input bar follow.
    m.userJoined("5", "Di");
    m.receiverUser = MtgUser{"5", "Di"};
    // A null meeting widget still creates a RecordingWindow, so window is set.
    m.presentChatWindow(nullptr);
    ASSERT_NE(window, nullptr);
    m.userUpdated(5, "Diana");
    EXPECT_EQ(m.receiverUser, (MtgUser{"5", "Diana"}));
    ASSERT_TRUE(window->selectedUser.has_value());
    EXPECT_EQ(*window->selectedUser, (MtgUser{"5", "Diana"}));
    // The reset empties the list, returns the receiver to everyone and clears the input bar's user
    // to nullopt.
    m.resetUserList();
    EXPECT_TRUE(m.userList.empty());
    EXPECT_EQ(m.receiverUser, MessageManager::allUser());
    EXPECT_EQ(*window->selectedUser, std::nullopt);

    // No notices without their permission.
    m.onMeetingLeft();
    // The notices permission is 0 here, so a join after ready adds no notice.
    join(option(1, 2, 0));
    m.onMeetingReady();
    m.userJoined("8", "Bob");
    EXPECT_TRUE(m.notifyMessageArr.empty());
}

// A lost connection closes the chat window; once the meeting is back (ready after the rejoin) a window that
// was open opens again by itself on its tab, with the page of the rejoin. Nothing opens what was closed, what
// the user opened meanwhile stays as it is, and a meeting left meanwhile opens nothing in the next one.
TEST_F(ChatManager, AWindowClosedByALostConnectionOpensAgainWhenTheMeetingIsBack) {
    // beforeLoss runs while the meeting is up, meanwhile between the loss and the rejoin;
    // openAfter is whether a window exists after the next ready.
    struct Case {
        const char* name;
        bool openAtDisconnect;
        std::function<void(MessageManager&, QWidget&)> meanwhile;
        bool openAfter;
        std::function<void(MessageManager&)> beforeLoss = nullptr;
    };
    // The two share cases differ only in processEvents: a share end still queued when the
    // connection drops leaves the window to reopen, one processed before the drop has closed it
    // for good.
    const auto shareEnds = [](MessageManager& m) {
        m.screenShareChanged(true);
        m.screenShareChanged(false);
    };
    const std::vector<Case> cases{
        {"open at the loss", true, nullptr, true},
        {"closed at the loss", false, nullptr, false},
        {"closed by the end of the own share that the loss brings", true, nullptr, true, shareEnds},
        {"closed by the end of an earlier share", true, nullptr, false,
         [&](MessageManager& m) { shareEnds(m), QCoreApplication::processEvents(); }},
        {"opened and closed by the user meanwhile", true,
         [](MessageManager& m, QWidget& w) { m.presentChatWindow(&w), m.closeChatWindow(); }, false},
        {"the meeting window went meanwhile", true, [](MessageManager&, QWidget& w) { w.deleteLater(); },
         false},
        {"the meeting was left meanwhile", true,
         [this](MessageManager& m, QWidget&) { m.onMeetingLeft(), join(option()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh meeting widget per case; the QPointer turns null if the case deletes it.
        auto* meetingWindow = new QWidget;
        QPointer<QWidget> alive(meetingWindow);
        join(option());
        m.onMeetingReady();
        if (c.openAtDisconnect) {
            m.presentChatWindow(meetingWindow);
            ASSERT_TRUE(m.hasWindowController());
            // A tab other than the default is chosen so the reopened window's tab can be checked.
            window->selected = ConversationType::askChat;
        }
        if (c.beforeLoss) c.beforeLoss(m);
        m.onMeetingDisconnected();
        EXPECT_FALSE(m.hasWindowController());
        EXPECT_FALSE(m.meetingReady);
        if (c.meanwhile) c.meanwhile(m, *meetingWindow);
        // Runs the deleteLater of the "meeting window went" case now, so that widget is gone
        // before the rejoin.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m.onMeetingJoined(7);  // the rejoin: a new page
        // The rejoin alone opens nothing; only the following ready does.
        EXPECT_FALSE(m.hasWindowController());
        m.onMeetingReady();
        EXPECT_EQ(m.hasWindowController(), c.openAfter);
        if (c.openAfter) {
            EXPECT_EQ(window->selected, ConversationType::askChat);
            EXPECT_TRUE(window->attached);
        }
        m.onMeetingLeft();
        // Deletes the widget unless the case already did, in which case the QPointer is null and
        // the delete does nothing.
        delete alive.data();
    }
}

// The rejoin after a lost connection loads a new page: until it reports itself loaded, a message typed
// meanwhile is not sent (the input bar keeps it and says so) and nothing is handed to it. Once loaded it gets
// the meeting's state again, the open window included, and takes messages.
TEST_F(ChatManager, TheRejoinsPageTakesMessagesOnceItHasLoaded) {
    join(option());
    handlers.at("overLoad")(Json(), nullptr);
    m.onMeetingReady();
    // With the first page loaded, a send reports success.
    ASSERT_TRUE(m.sendMessage("before", "0", QString()));
    m.presentChatWindow(nullptr);
    m.onMeetingDisconnected();
    m.onMeetingJoined(7);
    m.onMeetingReady();  // the window opens again, the new page still loading
    ASSERT_TRUE(m.hasWindowController());
    // Cleared so only what the new page is handed counts.
    sent.clear();
    EXPECT_FALSE(m.sendMessage("too early", "0", QString()));
    EXPECT_TRUE(sent.empty()) << actions().front();
    handlers.at("overLoad")(Json(), nullptr);
    // After initIM and changeHost the new page hears the window, chat room and questions states;
    // the first of these carries openBool true because the window reopened.
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"initIM", "changeHost", "isIMOpen", "isChatroomOpen", "isAskOpen"}));
    EXPECT_EQ(sent[2].parameters, (Json{{"openBool", true}}));
    EXPECT_TRUE(m.sendMessage("after", "0", QString()));
    EXPECT_EQ(sent.back().action, "sendMessage");
    EXPECT_EQ(sent.back().parameters["content"], "after");
}

TEST_F(ChatManager, UnreadRuleAndBothNotifications) {
    join(option());
    m.onMeetingReady();
    handlers.at("overLoad")(Json(), nullptr);
    // Window closed: every item posts again.
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"msg"}})");
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"msg"}})");
    // An attention of type "other" is not counted, so three calls leave newMessage at 2.
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"other"}})");
    EXPECT_EQ(newMessage, 2);
    // With the window closed the unread flag for the chat tab is set.
    EXPECT_TRUE(m.isChatTabBtnBageViewShow);
    // Opening with an unread tab posts no "PresentIMChat".
    m.presentChatWindow(nullptr);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(sent.back().action, "isIMOpen");
    // Loading the selected chat tab clears that flag.
    m.tabBarLoaded(ConversationType::groupChat);
    EXPECT_FALSE(m.isChatTabBtnBageViewShow);
    // Window open: the selected tab posts nothing; another tab posts once.
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"msg"}})");
    EXPECT_EQ(newMessage, 2);
    // Two questions on a tab that is not selected post once: newMessage goes from 2 to 3.
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"question"}})");
    pageSays(R"({"action":"newAttention","parameters":{"attentionType":"question"}})");
    EXPECT_EQ(newMessage, 3);
    EXPECT_FALSE(window->badgeHidden[ConversationType::askChat]);
    m.userJoined("8", "Bob");  // a notice marks the notices tab
    EXPECT_EQ(newMessage, 4);
    // The questions tab is now read, but Bob's notice keeps the notices tab unread, so nothing is
    // presented.
    m.didSelectConversation(ConversationType::askChat);
    EXPECT_EQ(present, 0);  // notices still unread
    sent.clear();
    // Reading the last unread tab posts PresentIMChat once and tells the page the chat room and
    // questions states.
    m.didSelectConversation(ConversationType::systemNotifi);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(actions(), (std::vector<std::string>{"isChatroomOpen", "isAskOpen"}));
    // An undefined tab changes nothing.
    m.didSelectConversation(ConversationType::undefine);
    EXPECT_EQ(present, 1);
}

TEST_F(ChatManager, ClosingKeepsTheDraftAndFullScreenAndShareClose) {
    join(option());
    m.closeChatWindow();  // no window: the draft stays
    m.inputViewControllerStoredText = "draft";
    // Without a window, closing does not overwrite the stored draft.
    m.closeChatWindow();
    EXPECT_EQ(m.inputViewControllerStoredText, "draft");
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    m.presentChatWindow(&meeting);
    EXPECT_TRUE(window->attached);
    window->text = "typed";
    // Going full screen closes the window and saves its typed text as the draft.
    m.meetingWindowFullScreen(&meeting, true);
    EXPECT_FALSE(m.hasWindowController());
    EXPECT_EQ(m.inputViewControllerStoredText, "typed");
    m.presentChatWindow(&meeting);
    EXPECT_FALSE(window->attached);  // full screen: floating
    m.meetingWindowFullScreen(&meeting, false);
    // While the own share runs, a newly presented window floats.
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, {}, {{"isStart", true}});
    m.presentChatWindow(&meeting);
    EXPECT_FALSE(window->attached);  // sharing: floating
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, {}, {{"isStart", "no"}});
    EXPECT_TRUE(m.hasWindowController());  // not a boolean: ignored
    // The end of the own share closes the window.
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, {}, {{"isStart", false}});
    EXPECT_FALSE(m.hasWindowController());
    // configure twice registers the screen-share observer once.
    m.configure(option());
    m.configure(option());
    // The fixture observes other events only, so this count of 1 is the manager's observer alone.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(MtgUIEvent::SelfStartScreenShare), 1);
}

TEST_F(ChatManager, PageActionsBothWays) {
    join(option());
    handlers.at("overLoad")(Json(), nullptr);
    sent.clear();
    struct SendCase {
        QString text, receiverId, receiverName;
        Json parameters;
    };
    // Content is percent-encoded from UTF-8 with "&" left as is, so "é#%" becomes "%C3%A9%23%25";
    // receiver "0" or a non-numeric id adds no private fields, while "42" adds priviteId as a
    // number and priviteName.
    const std::vector<SendCase> sends{
        {"a b&c", "0", "Everyone", Json{{"content", "a%20b&c"}, {"type", 0}}},
        {"hi", "x1", "NaN", Json{{"content", "hi"}, {"type", 0}}},
        {"hi", "42", "", Json{{"content", "hi"}, {"type", 0}, {"priviteId", 42}, {"priviteName", ""}}},
        {"   ", "0", "", Json{{"content", "%20%20%20"}, {"type", 0}}},
        {"é#%", "0", "", Json{{"content", "%C3%A9%23%25"}, {"type", 0}}},
    };
    for (const auto& c : sends) {
        m.sendMessage(c.text, c.receiverId, c.receiverName);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().action, "sendMessage");
        EXPECT_EQ(sent.back().parameters, c.parameters) << c.text.toStdString();
    }
    // Page to native: malformed input is dropped; the delegate runs a turn later, never inside the handler.
    bool during = false;
    // Called directly, without running events, to show that nothing starts inside the handler.
    handlers.at("jsCallNative")(
        Json(
            R"({"action":"download","parameters":{"state":"start","sorvId":"s1","token":"t","fileName":"a.pdf","fileSize":"12"}})"),
        nullptr);
    during = !transfers.calls.empty();
    EXPECT_FALSE(during);
    QCoreApplication::processEvents();
    ASSERT_EQ(transfers.calls.size(), 1u);
    pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"s1"}})");  // running: ignored
    EXPECT_EQ(transfers.calls.size(), 1u);
    // Each is dropped: broken JSON, an array, a numeric action, no action, an unknown action, and
    // an upload start with no file.
    for (const char* bad : {"{", "[1]", R"({"action":5})", R"({"parameters":{}})", R"({"action":"nothing"})",
                            R"({"action":"upload","parameters":{"state":"start"}})"})
        pageSays(bad);
    handlers.at("jsCallNative")(Json::object({{"action", "open"}}), nullptr);  // not a text
    QCoreApplication::processEvents();
    EXPECT_EQ(transfers.calls.size(), 1u);
    EXPECT_TRUE(revealed.empty());
    // Download sizes as text or number.
    pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"s2","fileSize":12}})");
    pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"s3","fileSize":"12x"}})");
    sent.clear();
    // 6 of 12 bytes gives one message with fileSize 12 and filePercent 0.5.
    transfers.calls[1].progress(6, 12);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters["fileSize"], 12);
    EXPECT_EQ(sent[0].parameters["filePercent"], 0.5);
    // Progress: at most ten a second, the last always; a total of 0 sends 0.
    ScopedManualClock clock;
    sent.clear();
    // The first report goes out with percent 0 and size 0; the second, at the same instant and
    // still unfinished, is dropped, leaving one message.
    transfers.calls[2].progress(0, 0);
    transfers.calls[2].progress(1, 0);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters["filePercent"], 0);
    EXPECT_EQ(sent[0].parameters["fileSize"], 0);
    clock.clock.advance(100);
    // 100 ms later 2 of 4 goes out, and 4 of 4 goes out at once because it is complete: three
    // messages in all.
    transfers.calls[2].progress(2, 4);
    transfers.calls[2].progress(4, 4);
    EXPECT_EQ(sent.size(), 3u);
    // Success and open; failure with a toast; cancel without one.
    transfers.calls[0].downloaded("/tmp/a.pdf");
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "success"}, {"sorvId", "s1"}}));
    pageSays(R"({"action":"open","parameters":{"sorvId":"s1"}})");
    EXPECT_EQ(revealed, std::vector<QString>{"/tmp/a.pdf"});
    transfers.calls[1].failure(-1, "download failed.");
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "failure"}, {"sorvId", "s2"}}));
    EXPECT_EQ(toasts, std::vector<QString>{"chat_download_file_failed"});
    // The page's cancel cancels the task; FakeTask's cancel calls failure, yet no second toast
    // appears, so a cancel toasts nothing.
    pageSays(R"({"action":"download","parameters":{"state":"cancel","sorvId":"s3"}})");
    EXPECT_TRUE(transfers.calls[2].task->cancelled);
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "cancel"}, {"sorvId", "s3"}}));
    EXPECT_EQ(toasts.size(), 1u);
    // All three transfers have ended, so none is left in the map.
    EXPECT_TRUE(m.sessionTaskMap.empty());
}

TEST_F(ChatManager, UploadsAndTheLeaveCancelsTransfers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.pdf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
    f.close();
    join(option());
    sent.clear();
    // The same file twice: two transfers with two ids.
    ASSERT_TRUE(m.uploadFile(path, MtgUser{"9", "Cy"}));
    ASSERT_TRUE(m.uploadFile(path, MessageManager::allUser()));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].parameters["fileName"], "report.pdf");
    EXPECT_EQ(sent[0].parameters["priviteId"], 9);
    EXPECT_FALSE(sent[1].parameters.contains("priviteId"));
    EXPECT_NE(sent[0].parameters["fileId"], sent[1].parameters["fileId"]);
    // Each upload gets its own 32-character file id.
    EXPECT_EQ(sent[0].parameters["fileId"].get<std::string>().size(), 32u);
    EXPECT_EQ(m.sessionTaskMap.size(), 2u);
    // The upload's success answer makes the page hear success under the service's file id "f1"
    // with the receiver's name, and the local path is kept under that id.
    transfers.calls[0].uploaded(Json{{"token", "tk"}, {"sorvFileId", "f1"}});
    EXPECT_EQ(sent.back().parameters["state"], "success");
    EXPECT_EQ(sent.back().parameters["sorvId"], "f1");
    EXPECT_EQ(sent.back().parameters["priviteName"], "Cy");
    EXPECT_EQ(m.filePathMap["f1"], path);
    // No receiver: refused with its toast.
    EXPECT_FALSE(m.uploadFile(path, std::nullopt));
    EXPECT_EQ(toasts.back(), "chat_toast_msg_send_faild_user_exit");
    // A transfer that fails before it starts: the page hears the failure, nothing stays in the map.
    transfers.failNow = true;
    const size_t mapBefore = m.sessionTaskMap.size();
    EXPECT_FALSE(m.uploadFile(path, MessageManager::allUser()));
    EXPECT_EQ(sent.back().parameters["state"], "failure");
    EXPECT_EQ(toasts.back(), "chat_upload_file_failed");
    // A download failing before it starts is reported to the page as a failure for its id.
    m.onDownloadFile("s9", "t", "a.pdf", 1);
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "failure"}, {"sorvId", "s9"}}));
    EXPECT_EQ(m.sessionTaskMap.size(), mapBefore);
    transfers.failNow = false;
    // The leave cancels the running one, silently.
    auto running = transfers.calls[1].task;
    const size_t before = sent.size();
    const size_t toastsBefore = toasts.size();
    m.onMeetingLeft();
    EXPECT_TRUE(running->cancelled);
    EXPECT_TRUE(m.sessionTaskMap.empty());
    EXPECT_TRUE(m.filePathMap.empty());
    EXPECT_EQ(toasts.size(), toastsBefore);
    // The cancel from the leave sends no upload message to the page.
    for (size_t i = before; i < sent.size(); ++i) EXPECT_NE(sent[i].action, "upload");  // no failure for it
}

}  // namespace

// The offscreen platform is used unless another is set, so widgets can be created without a
// display; the TEST_F after main still runs, since tests register before main starts.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A download start asks a save panel for the target; while one panel waits, further starts are
// turned down, and the answer decides whether anything is fetched and where.
TEST_F(ChatManager, EachDownloadIsChosenInASavePanelOneAtATime) {
    join(option());
    panel.hold = true;
    // Only the last component of the page's file name is offered in the panel.
    pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"s1","token":"t","fileName":"../../.config/autostart/x.desktop"}})");
    ASSERT_EQ(panel.requests.size(), 1u);
    EXPECT_EQ(panel.requests[0].mode, FileChooser::Mode::SaveFile);
    EXPECT_EQ(panel.requests[0].directory, QDir::homePath() + "/chat-downloads");
    EXPECT_EQ(panel.requests[0].suggestedName, "x.desktop");
    // Nothing starts before the answer; a storm meanwhile gets no panel and is turned down.
    sent.clear();
    // While the first panel waits, each of the 50 further starts gets a cancel message, no panel
    // and no transfer.
    for (int i = 0; i < 50; ++i)
        pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"storm)" + std::to_string(i) +
                 R"(","fileName":"s.desktop"}})");
    EXPECT_EQ(panel.requests.size(), 1u);
    EXPECT_TRUE(transfers.calls.empty());
    ASSERT_EQ(sent.size(), 50u);
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "cancel"}, {"sorvId", "storm49"}}));
    // Cancelled: the page hears it, nothing is fetched; chosen: fetched into the chosen file.
    auto answer = std::move(panel.held);
    // An empty answer cancels: the page hears a cancel for s1 and nothing is fetched.
    answer({});
    EXPECT_TRUE(transfers.calls.empty());
    EXPECT_EQ(sent.back().parameters, (Json{{"state", "cancel"}, {"sorvId", "s1"}}));
    pageSays(R"({"action":"download","parameters":{"state":"start","sorvId":"s1","token":"t","fileName":"a.pdf"}})");
    ASSERT_EQ(panel.requests.size(), 2u);
    answer = std::move(panel.held);
    // The path the user chose becomes the transfer's target, whatever name was offered.
    answer({QUrl::fromLocalFile("/tmp/elsewhere/mine.pdf")});
    ASSERT_EQ(transfers.calls.size(), 1u);
    EXPECT_EQ(transfers.calls[0].target, "/tmp/elsewhere/mine.pdf");
    EXPECT_EQ(transfers.calls[0].sorvId, "s1");
}
