// The main page's handlers: the 19 names the site's page may call, turned into operations of the main
// window (JsBridgeDeleagte) or of the main page's file operations, and the four page handlers native code
// calls. No Qt: it works on the bridge's message core. Made and held by std::shared_ptr (an upload's
// outcome may come after the object is gone).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/TessamirBase.h"

namespace brelin {

// The main window's side; every operation is optional (does nothing unless overridden).
class JsBridgeDeleagte {
public:
    virtual ~JsBridgeDeleagte() = default;
    virtual void onJsbridgeJoinMeeting(bool haveError, const std::string& data) {
        (void)haveError, (void)data;
    }
    virtual void onJsbridgeScan(const std::string& data) { (void)data; }
    virtual void onJsbridgeSwitchSite(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeContact(const std::string& data) { (void)data; }
    virtual void onJsbridgeUpdataNewVirson(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeOverLoad(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeCancelShortLink(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeAgreementBack(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeSetWhiteStatusColor(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeSetBlackStatusColor(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgeShareMeetingInfo(bool haveError, const std::string& data) {
        (void)haveError, (void)data;
    }
    virtual void onJsbridgeShareLiveInfo(bool haveError, const std::string& data) {
        (void)haveError, (void)data;
    }
    virtual void onJsbridgeVersionInfo(const BridgeValue& data) { (void)data; }
    virtual void onJsbridgePermitSdk(const BridgeValue& data) { (void)data; }
    virtual void webViewDidFinishNavigation() {}
};

// The main page's file transfers (save, download, upload). The standard one does nothing; the file panels
// fill it in.
class MainPageFileOperations {
public:
    virtual ~MainPageFileOperations() = default;
    // The whole content of an address (handler 16), none when it cannot be read.
    virtual std::optional<std::string> readAddress(const std::string& address) {
        (void)address;
        return std::nullopt;
    }
    virtual void saveFileData(const std::string& fileName, const std::optional<std::string>& content) {
        (void)fileName, (void)content;
    }
    // Handler 16: the content of an address saved as a file (by default read with readAddress, then saved).
    virtual void saveFileFromAddress(const std::string& fileName, const std::string& address) {
        saveFileData(fileName, readAddress(address));
    }
    virtual void saveFileFromUrl(const std::string& fileName, const std::string& fileUrl,
                                 const std::string& token) {
        (void)fileName, (void)fileUrl, (void)token;
    }
    // Handlers 18, 19: a file panel, then the upload of the chosen file. false: refused at once (a panel is
    // open already), and neither callback is called.
    virtual bool selectFile(const std::string& uploadUrl, const std::string& token,
                            std::function<void(const std::string& outcome)> result,
                            std::function<void()> picked) {
        (void)uploadUrl, (void)token, (void)result, (void)picked;
        return true;
    }
    virtual bool selectUploadFile(const std::string& uploadUrl, const std::string& token,
                                  std::function<void(const std::string& outcome)> result,
                                  std::function<void()> started) {
        (void)uploadUrl, (void)token, (void)result, (void)started;
        return true;
    }
    static MainPageFileOperations& shared();
    static void setShared(MainPageFileOperations* files);  // null: the standard one
};

class JstBridgeUtils : public BridgeWebViewDelegate, public std::enable_shared_from_this<JstBridgeUtils> {
public:
    const std::string JsbridgeCallLeftMeeting = "exitConference";
    const std::string JsbridgeCallMacShortLinkJoin = "macShortLinkJoin";
    const std::string JsbridgeCallJSMessage = "messageJSBrige";
    const std::string JsbridgeRegistJoinMeeting = "joinMeeting";
    const std::string JsbridgeRegistScan = "scan";
    const std::string JsbridgeRegistSwitchSite = "switchSite";
    const std::string JsbridgeRegistContact = "contact";
    const std::string JsbridgeRegistUpdataNewVirson = "updataNewVirson";
    const std::string JsbridgeRegistOverLoad = "overLoad";
    const std::string JsbridgeRegistCancleShortLink = "cancleShortLink";
    const std::string JsbridgeRegistAgreementBack = "agreementBack";
    const std::string JsbridgeRegistSetWhiteStatusColor = "setWhiteStatusColor";
    const std::string JsbridgeRegistSetBlackStatusColor = "setBlackStatusColor";
    const std::string JsbridgeRegistShareMeetingInfo = "shareMeetingInfo";
    const std::string JsbridgeRegistShareLiveInfo = "shareLiveInfo";
    const std::string JsbridgeRegistTuneUpSdk = "tuneUpSdk";
    const std::string JsbridgeRegistVersionInfo = "versionInfo";
    const std::string JsbridgeRegistExitMeeting = "exitMeeting";
    const std::string JsbridgeRegistMacDownload = "macJsBridgeDownload";
    const std::string JsbridgeRegistMacUpload = "macJsBridgeUpload";
    const std::string JsbridgeRegistMacImgDownload = "macJsBridgeImgDownload";
    const std::string JsbridgeRegistMacJumpVideoDownload = "macJumpVideoDownload";
    const std::string JsbridgeRegistMacUploadBg = "jsBridgeUploadBg";

    // The bridge's message core (owned by the web-view side, which outlives this object's use of it).
    TessamirBase* _jsbridge = nullptr;
    std::weak_ptr<JsBridgeDeleagte> _jsBridgeDelegate;
    // Opens a web address in the default browser (handler 15); only http and https reach it, one at a time.
    std::function<void(const std::string& url)> openExternal;
    // The site's address: an address on its origin opens without a question.
    std::string siteAddress;
    // Asks the user whether an address off the site may open; `answer` is called once (maybe later). None:
    // such an address never opens.
    std::function<void(const std::string& url, std::function<void(bool agreed)> answer)> confirmOpen;
    // After an address opened, the next one waits this long; while a question is open none is asked.
    static constexpr int kOpenIntervalMs = 2000;
    // The reply ({"error": this}) to an upload asked for while a file panel is open.
    static constexpr const char* kPanelOpenError = "a file panel is open already";

    // The origin of an http(s) address ("scheme://host:port", lower case, the port always given); none for
    // any other address, one with a user or password, or one with blanks or control characters.
    static std::optional<std::string> webOrigin(const std::string& address);
    // The name a save panel offers for a page's file name: its last path component, without control
    // characters, separators or leading dots and blanks; "download" when nothing is left.
    static std::string cleanDownloadName(const std::string& pageName);

    void registerHandlers();
    void callJSMessage();
    // The four native-to-page calls; each reply is only printed.
    void callPage(const std::string& handlerName, const char* replyPrefix,
                  const BridgeValue& data = std::nullopt);
    void leftMeeting() { callPage(JsbridgeCallLeftMeeting, "leftMeeting response "); }
    void exitMeeting() { callPage(JsbridgeRegistExitMeeting, "exitMeeting response "); }
    void shortLinkJoin(const std::string& link) {
        callPage(JsbridgeCallMacShortLinkJoin, "short link join response ", BridgeJson(link));
    }

    // The data as a JSON object when it is a text holding one.
    static std::optional<BridgeJson> jsonDictionary(const BridgeValue& data);
    // The textual description of a value as the console lines show it.
    static std::string describe(const BridgeValue& value);

    // BridgeWebViewDelegate
    void webViewDidFinishNavigation() override;

private:
    void p_open(const std::string& url);
    std::shared_ptr<JsBridgeDeleagte> p_delegate() const { return _jsBridgeDelegate.lock(); }
    bool m_asking = false;
    int64_t m_lastOpenMs = -1;
    void p_jsonObjectHandler(const BridgeValue& data, void (JsBridgeDeleagte::*op)(bool, const std::string&));
};

}  // namespace brelin
