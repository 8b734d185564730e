/*
 * Holds a resource tree as a map from full path to node, sorted by path, and applies change
 * records to it while keeping a byte count for the whole tree and for each owning account. Apply
 * handles action 1 (create or overwrite), 2 (delete with all descendants) and 3 (overwrite, append
 * or splice), and creates missing ancestors on the way. Growth works out the byte change a record
 * would cause without touching the tree. Accounts are uids with the kRoleMask bits cleared, so one
 * user under different roles shares one count. ForEach replays the tree as action-1 records, and
 * the other iterators walk it in path order.
 */
#include "oxem/OxemTree.h"

#include <algorithm>

namespace oxemwire {

namespace {
uint64_t Account(uint64_t uid) { return uid & ~kRoleMask; }
}  // namespace

const TreeNode* Tree::Find(const std::string& path) const {
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : &it->second;
}

// The total and the account move by the same delta. An account whose count reaches zero is erased,
// so m_owners holds only accounts that have bytes.
void Tree::_charge(uint64_t owner, int64_t delta) {
    m_bytes = static_cast<size_t>(static_cast<int64_t>(m_bytes) + delta);
    auto it = m_owners.try_emplace(Account(owner), 0).first;
    it->second = static_cast<size_t>(static_cast<int64_t>(it->second) + delta);
    if (it->second == 0) m_owners.erase(it);
}

size_t Tree::BytesOf(uint64_t owner) const {
    auto it = m_owners.find(Account(owner));
    return it == m_owners.end() ? 0 : it->second;
}

int64_t Tree::Growth(const Record& r, uint64_t& account) const {
    account = r.uid;
    if (r.action != 1 && r.action != 3) return 0;
    int64_t growth = 0;
    auto it = m_nodes.find(r.path);
    if (it == m_nodes.end()) {
        // Each '/' after the first character ends an ancestor path. Example: for "/a/b/c" with
        // only "/a" present, this adds NodeCost(4, 0) for "/a/b", and the return adds NodeCost(6,
        // payload size).
        for (size_t pos = r.path.find('/', 1); pos != std::string::npos; pos = r.path.find('/', pos + 1))
            if (m_nodes.count(r.path.substr(0, pos)) == 0) growth += static_cast<int64_t>(NodeCost(pos, 0));
        return growth + static_cast<int64_t>(NodeCost(r.path.size(), r.payload.size()));
    }
    // For an existing node the change is charged to its owner, not to the record's uid.
    account = it->second.owner;
    const int64_t old = static_cast<int64_t>(it->second.value.size());
    int64_t next = static_cast<int64_t>(r.payload.size());
    // In append mode the kept part of the old value is added. Example: old 10 bytes, payload 3, dw
    // 4 gives next 7 and growth −3; dw 0xFFFFFFFF keeps all 10 and gives growth 3.
    if (r.action == 3 && r.dw2 == 0xFFFFFFFFu) next += r.dw == 0xFFFFFFFFu ? old : std::min<int64_t>(r.dw, old);
    return next - old;
}

int Tree::Apply(const Record& r) {
    // A writer of 0 falls back to the record's uid.
    const uint64_t writer = r.writer != 0 ? r.writer : r.uid;
    auto setNode = [&](TreeNode& n) {
        n.writer = writer;
        n.dataType = r.dataType;
        n.attrib = r.attrib;
        n.priority = r.priority;
        n.dw = r.dw;
        n.dw2 = r.dw2;
        n.dw3 = r.dw3;
        n.w = r.w;
    };
    // The resource at r.path, made with its missing parents when absent (owned by the writer).
    auto node = [&]() -> TreeNode& {
        // Missing ancestors are owned and paid for by r.uid; ancestors that already exist are left
        // as they are.
        for (size_t pos = r.path.find('/', 1); pos != std::string::npos; pos = r.path.find('/', pos + 1)) {
            auto [it, inserted] = m_nodes.try_emplace(r.path.substr(0, pos));
            if (inserted) {
                it->second.owner = r.uid;
                it->second.writer = writer;
                _charge(r.uid, static_cast<int64_t>(NodeCost(pos, 0)));
            }
        }
        auto [it, inserted] = m_nodes.try_emplace(r.path);
        if (inserted) {
            it->second.owner = r.uid;
            _charge(r.uid, static_cast<int64_t>(NodeCost(r.path.size(), 0)));
        }
        return it->second;
    };
    auto setValue = [&](TreeNode& n, std::string value) {
        // The owner pays the difference, which is negative when the value shrinks.
        _charge(n.owner, static_cast<int64_t>(value.size()) - static_cast<int64_t>(n.value.size()));
        n.value = std::move(value);
    };
    switch (r.action) {
    case 1: {
        TreeNode& n = node();
        setNode(n);
        setValue(n, r.payload);
        return 0;
    }
    case 2: {
        auto it = m_nodes.find(r.path);
        if (it == m_nodes.end()) return 104;
        // The refund is each removed node's full cost, value included, returned to that node's own
        // owner.
        _charge(it->second.owner, -static_cast<int64_t>(NodeCost(it->first.size(), it->second.value.size())));
        m_nodes.erase(it);
        // The children follow "<path>/" in order; a sibling such as "<path>.x" sorts between the two.
        const std::string prefix = r.path + "/";
        auto first = m_nodes.lower_bound(prefix), end = first;
        for (; end != m_nodes.end() && end->first.compare(0, prefix.size(), prefix) == 0; ++end)
            _charge(end->second.owner, -static_cast<int64_t>(NodeCost(end->first.size(), end->second.value.size())));
        m_nodes.erase(first, end);
        return 0;
    }
    case 3: {
        auto it = m_nodes.find(r.path);
        // Action 3 on an absent path creates it the same way as action 1.
        if (it == m_nodes.end()) {
            TreeNode& n = node();
            setNode(n);
            setValue(n, r.payload);
            return 0;
        }
        TreeNode& n = it->second;
        // A dw2 of 0xFFFFFFFF selects append mode: dw 0xFFFFFFFF appends at the end, and any other
        // dw first cuts the value to dw bytes. Example: "abcdef" with dw 2 and payload "XY"
        // becomes "abXY", a charge of −2.
        if (r.dw2 == 0xFFFFFFFFu) {
            if (r.dw == 0xFFFFFFFFu) {
                if (n.value.size() + r.payload.size() > kMaxPayload) return 104;
                _charge(n.owner, static_cast<int64_t>(r.payload.size()));
                n.value += r.payload;
            } else {
                // Refused with 104, leaving the node as it was, when dw lies past the end or the
                // result would exceed kMaxPayload.
                if (r.dw > n.value.size() || size_t(r.dw) + r.payload.size() > kMaxPayload) return 104;
                _charge(n.owner, static_cast<int64_t>(r.dw + r.payload.size()) - static_cast<int64_t>(n.value.size()));
                n.value.resize(r.dw);
                n.value += r.payload;
            }
        } else {
            setValue(n, r.payload);
        }
        // The node fields, including the dw and dw2 that chose the mode, are copied after the
        // value.
        setNode(n);
        return 0;
    }
    default:
        return 104;
    }
}

void Tree::ForEachNode(const std::function<void(const std::string&, const TreeNode&)>& fn) const {
    for (const auto& [path, n] : m_nodes) fn(path, n);
}

void Tree::ForEachUnder(const std::string& path,
                        const std::function<void(const std::string&, const TreeNode&)>& fn) const {
    // The node itself comes first, then its descendants; a sibling such as "<path>.x" does not
    // match the "/" prefix.
    if (auto it = m_nodes.find(path); it != m_nodes.end()) fn(it->first, it->second);
    const std::string prefix = path + "/";
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        fn(it->first, it->second);
}

void Tree::ForEachAfter(const std::string& after,
                        const std::function<bool(const std::string&, const TreeNode&)>& fn) const {
    // Iteration starts strictly after the given path, or at the beginning when it is empty, and
    // stops once fn returns false, so a caller can resume from the last path it saw.
    for (auto it = after.empty() ? m_nodes.begin() : m_nodes.upper_bound(after); it != m_nodes.end(); ++it)
        if (!fn(it->first, it->second)) return;
}

void Tree::ForEach(const std::function<void(const Record&)>& fn) const {
    Record r;
    for (const auto& [path, n] : m_nodes) {
        r.dataType = n.dataType;
        // Each node is reported as action 1 with its owner as uid and its writer, so feeding the
        // records to Apply in this order recreates the nodes; a single Record is reused for every
        // call.
        r.action = 1;
        r.attrib = n.attrib;
        r.priority = n.priority;
        r.path = path;
        r.uid = n.owner;
        r.writer = n.writer;
        r.dw = n.dw;
        r.dw2 = n.dw2;
        r.dw3 = n.dw3;
        r.w = n.w;
        r.payload = n.value;
        fn(r);
    }
}

}  // namespace oxemwire
