// The keys of the chat service, shared with the meeting service that hands them out in the join data:
//   - the chat token "c1.<roomId>.<uid>.<mac>": who a participant is in which meeting's chat (the service
//     trusts nothing else a client says about itself);
//   - the meeting's upload sign key, derived from the room;
//   - a file's download token "f1.<roomId>.<fileId>.<mac>".
// MACs are lowercase hex HMAC-SHA256 under a random key of this process, compared in constant time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace devserver {

class CChatKeys {
public:
    // A fresh random key; null when the system's random source fails.
    static std::shared_ptr<const CChatKeys> Generate();
    // The key kept in `folder`/chat.key (made, mode 600, when missing; the folder made with mode 700), so a
    // devserver restarted on the same data folder takes the tokens it gave before. Null with `error` when the
    // file cannot be made or read, or others can read it.
    static std::shared_ptr<const CChatKeys> FromFolder(const std::string& folder, std::string& error);
    explicit CChatKeys(std::string secret) : m_secret(std::move(secret)) {}

    std::string ChatToken(uint64_t roomId, uint64_t uid) const;
    struct Member {
        uint64_t roomId = 0;
        uint64_t uid = 0;
    };
    std::optional<Member> CheckChatToken(const std::string& token) const;

    std::string SignKey(uint64_t roomId) const;
    std::string FileToken(uint64_t roomId, const std::string& fileId) const;
    bool CheckFileToken(const std::string& token, uint64_t roomId, const std::string& fileId) const;

private:
    std::string _mac(const std::string& text) const;
    std::string m_secret;
};

// The MD5 of a text as 32 lowercase hex digits (the upload's signature).
std::string Md5Hex(const std::string& text);

}  // namespace devserver

namespace devserver {
// The keys of this process (random ones made on first use unless set), shared by the meeting service's join
// and the chat service.
std::shared_ptr<const CChatKeys> ProcessChatKeys();
void SetProcessChatKeys(std::shared_ptr<const CChatKeys> keys);
}  // namespace devserver
