// The chat's texts: the "MessageUIAssets" resource's string table (English, and Simplified Chinese where the
// system asks for it); a key without wording is shown as the key itself.
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "ChatModels.h"
#include "QuilloLanguage.h"

static void initMessageUIAssets() {
    Q_INIT_RESOURCE(MessageUIAssets);
}

namespace {
struct Tables {
    QHash<QString, QString> en, zh;
};
const Tables& tables() {
    static const Tables t = [] {
        initMessageUIAssets();
        Tables out;
        QFile file(":/MessageUIAssets/strings.json");
        if (!file.open(QIODevice::ReadOnly)) {
            // Part of the application: without it the build is broken.
            std::fprintf(stderr, "couldNotLoadAssetsBundle\n");
            std::abort();
        }
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        for (auto [name, table] : {std::pair{"en", &out.en}, std::pair{"zh_Hans", &out.zh}}) {
            const QJsonObject o = root.value(name).toObject();
            for (auto it = o.begin(); it != o.end(); ++it) table->insert(it.key(), it.value().toString());
        }
        return out;
    }();
    return t;
}
}  // namespace

QString messageUIText(const QString& key) {
    const auto& t = tables();
    const auto& table = QuilloLanguage::isSimplifiedChinese() ? t.zh : t.en;
    const auto it = table.find(key);
    return it == table.end() ? key : *it;
}

std::optional<ConversationType> conversationTypeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return ConversationType(raw);
}

const char* conversationTypeName(ConversationType type) {
    switch (type) {
        case ConversationType::undefine:
            return "undefine";
        case ConversationType::groupChat:
            return "groupChat";
        case ConversationType::askChat:
            return "askChat";
        case ConversationType::systemNotifi:
            return "systemNotifi";
    }
    return "undefine";
}
