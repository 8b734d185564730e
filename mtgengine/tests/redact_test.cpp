// The meeting core's log redaction on a join reply as the service sends it: the chat page's and the upload's
// addresses carry the participant's chat token, the file service its signing key; none may reach a log line
// (the log is uploaded) in the clear, whatever member holds it, while the rest stays readable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/MtgRedact.h"

using Json = nlohmann::json;

TEST(MtgRedact, EveryTokenAndKeyOfAJoinReplyWhateverMemberHoldsIt) {
    const Json reply = {
        {"code", 200},
        {"permissionsInfo",
         {{"chatUrl", "http://127.0.0.1:9/chat/?token=CHATSECRET1"},
          {"sorvConfig",
           {{"signKey", "SIGNSECRET2"},
            {"download", "http://127.0.0.1:9/chat/file"},
            {"upload", "http://127.0.0.1:9/chat/upload?v=1&token=CHATSECRET3&x=y"}}},
          {"liveUrl", "http://127.0.0.1:9/live/1"},
          {"meetingToken", {{"meetingKey", "KEYSECRET4"}, {"roomId", 5}}},
          {"userAccessToken", "TOKSECRET5"},
          {"livePwd", "PWSECRET6"},
          {"nested", Json::array({Json{{"SignKey", "SIGNSECRET7"}}, "a?accessCode=CODESECRET8"})}}}};
    const std::string text = mtg::MtgRedactJson(reply.dump());
    for (const char* secret : {"CHATSECRET1", "SIGNSECRET2", "CHATSECRET3", "KEYSECRET4", "TOKSECRET5",
                               "PWSECRET6", "SIGNSECRET7", "CODESECRET8"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    const Json out = Json::parse(text);
    const Json& p = out["permissionsInfo"];
    EXPECT_EQ(p["chatUrl"], "http://127.0.0.1:9/chat/?token=***");
    EXPECT_EQ(p["sorvConfig"]["upload"], "http://127.0.0.1:9/chat/upload?v=1&token=***&x=y");
    EXPECT_EQ(p["sorvConfig"]["download"], "http://127.0.0.1:9/chat/file");
    EXPECT_EQ(p["liveUrl"], "http://127.0.0.1:9/live/1");
    EXPECT_EQ(out["code"], 200);
}
