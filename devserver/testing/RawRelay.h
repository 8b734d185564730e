// Pieces of raw clients of the media relay for its tests: tickets of one test key, as the web side's join
// signs them, and the frames a client reads off its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaTicket.h"
#include "ovrtc/MirovaWire.h"

namespace rawrelay {

// The key of the tests' in-process relays.
inline std::shared_ptr<const devserver::CMediaTicketKey> TicketKey() {
    static auto key = std::make_shared<const devserver::CMediaTicketKey>(std::string(32, 'k'));
    return key;
}
// A ticket of the key, valid for `validFor` seconds from now: two of one room and uid differ in it.
inline std::string Ticket(uint64_t room, uint64_t uid, int64_t validFor = 3600) {
    return TicketKey()->Issue(room, uid, devserver::NowUnixSeconds() + validFor);
}

enum class Frame { Incomplete, Bad, Whole };

// Takes the first frame out of `in` once it is there whole, into `frame` (what `out` may point into) and
// decoded into `out`: Bad where its length is out of bounds or it does not decode; Incomplete while more
// bytes are to come.
inline Frame TakeFrame(std::vector<uint8_t>& in, std::vector<uint8_t>& frame, ovrtc::wire::Message& out) {
    using namespace ovrtc::wire;
    if (in.size() < 4) return Frame::Incomplete;
    const uint32_t len = ReadLength(in.data());
    if (!LengthOk(len)) return Frame::Bad;
    if (in.size() < 4 + len) return Frame::Incomplete;
    frame.assign(in.begin() + 4, in.begin() + 4 + len);
    in.erase(in.begin(), in.begin() + 4 + len);
    return Decode(frame.data(), frame.size(), false, out) ? Frame::Whole : Frame::Bad;
}

}  // namespace rawrelay
