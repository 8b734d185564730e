// The chat's texts ("MessageUIAssets"): English wording, and Simplified Chinese where the system asks for it.
#include <QHash>
#include <QString>

#include "ChatModels.h"
#include "QuilloLanguage.h"

namespace {
struct Text {
    const char* en;
    const char* zh;
};
const QHash<QString, Text>& table() {
    static const QHash<QString, Text> t{
        {"chat_all_user", {"Everyone", "所有人"}},
        {"chat_noti_join_meeting", {" joined the meeting", " 加入了会议"}},
        {"chat_noti_leave_meeting", {" left the meeting", " 离开了会议"}},
        {"chat_noti_leave_oncall", {" (call interrupted)", "（通话中断）"}},
        {"chat_noti_leave_reason", {" (connection lost)", "（网络原因）"}},
        {"chat_download_file_failed", {"Download failed", "下载失败"}},
        {"chat_upload_file_failed", {"Upload failed", "上传失败"}},
        {"chat_tip_file_size_morethan_100M", {"Files larger than 100 MB cannot be sent", "文件不能超过100M"}},
        {"chat_toast_msg_send_faild_user_exit", {"The receiver has left the meeting", "接收者已离开会议"}},
        {"chat_title_im", {"Chat", "聊天"}},
        {"chat_title_qa", {"Q&A", "问答"}},
        {"chat_title_noti", {"Notices", "通知"}},
        {"chat_system_message", {"System message", "系统消息"}},
        {"chat_send_btn_title", {"Send", "发送"}},
    };
    return t;
}
}  // namespace

QString messageUIText(const QString& key) {
    const auto it = table().find(key);
    if (it == table().end()) return key;
    return QString::fromUtf8(QuilloLanguage::isSimplifiedChinese() ? it->zh : it->en);
}

std::optional<ConversationType> conversationTypeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return ConversationType(raw);
}

const char* conversationTypeName(ConversationType type) {
    switch (type) {
    case ConversationType::undefine: return "undefine";
    case ConversationType::groupChat: return "groupChat";
    case ConversationType::askChat: return "askChat";
    case ConversationType::systemNotifi: return "systemNotifi";
    }
    return "undefine";
}
