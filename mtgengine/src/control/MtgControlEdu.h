// What the classroom, sorted-list and live-layout code of the meeting control object shares with its tests.
#pragma once

#include <cstddef>
#include <string>

namespace mtg {

// The keys of the live layout text as the meeting core reads it.
inline constexpr const char* kLiveLayoutStreams = "layouts";
inline constexpr const char* kLiveLayoutLayout = "layout";
inline constexpr const char* kLiveLayoutSourceID = "sourceId";
inline constexpr const char* kLiveLayoutUid = "uid";
inline constexpr const char* kLiveLayoutContent = "content";

// The longest sorted participant list sent or taken back (the meeting service keeps no longer one).
constexpr size_t kMtgSortedListMax = 100 * 1024;

// The "list" member of the meeting service's getSortedUserList reply (serialised JSON, its texts
// form-encoded) as the list to share: the elements with a non-empty "userName", in order, or "null" when
// there is none. 0; 205 for empty text, text that is not an array or an element that is not an object;
// 104 for a list longer than kMtgSortedListMax.
int MtgDecodeSortedUserList(const std::string& listJson, std::string& out);

}  // namespace mtg
