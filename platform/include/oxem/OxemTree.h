// A conference's tree of resources, as the server keeps it and as each client mirrors it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "oxem/OxemWire.h"

namespace oxemwire {

struct TreeNode {
    uint8_t dataType = 1;
    uint8_t attrib = 0;
    uint8_t priority = 0;
    uint64_t owner = 0;
    uint64_t writer = 0;  // whose create or update last set the value (the owner for a resource never rewritten)
    uint32_t dw = 0, dw2 = 0, dw3 = 0;
    uint16_t w = 0;
    std::string value;
};

// What one resource counts against the bounds of a tree: its path, its value and a fixed share for the node.
constexpr size_t kNodeOverhead = 96;
inline size_t NodeCost(size_t pathSize, size_t valueSize) { return pathSize + valueSize + kNodeOverhead; }

class Tree {
public:
    // Applies a create, destroy or update. 0 when applied, 104 when the tree refuses it (destroy of a missing
    // path, an update offset past the end, an unknown action). A resource keeps the owner that created it:
    // a later create or update by another writer changes its value, never its owner. The resource's last
    // writer is the record's `writer`, or its `uid` when that is 0.
    int Apply(const Record& r);
    // What applying a create or update would add to the tree's bytes (negative when it shrinks), and whose
    // account takes it (the owner of an existing resource, else the writer). 0 for other actions.
    int64_t Growth(const Record& r, uint64_t& account) const;
    bool Exists(const std::string& path) const { return path == "/" || m_nodes.count(path) != 0; }
    const TreeNode* Find(const std::string& path) const;
    // Every resource, parents before children, as create records.
    void ForEach(const std::function<void(const Record&)>& fn) const;
    // Every resource in the same order, as it is kept (no copy of its value).
    void ForEachNode(const std::function<void(const std::string& path, const TreeNode&)>& fn) const;
    // The resources at and below `path`, parents before children.
    void ForEachUnder(const std::string& path,
                      const std::function<void(const std::string& path, const TreeNode&)>& fn) const;
    // The resources after `after` in the order of ForEach (all of them when `after` is empty), until `fn`
    // answers false.
    void ForEachAfter(const std::string& after,
                      const std::function<bool(const std::string& path, const TreeNode&)>& fn) const;
    size_t Size() const { return m_nodes.size(); }
    // The bytes of all resources (NodeCost of each), and of those owned by one user id (role bits ignored).
    size_t Bytes() const { return m_bytes; }
    size_t BytesOf(uint64_t owner) const;
    void Clear() {
        m_nodes.clear();
        m_owners.clear();
        m_bytes = 0;
    }

private:
    void _charge(uint64_t owner, int64_t delta);
    std::map<std::string, TreeNode> m_nodes;
    std::map<uint64_t, size_t> m_owners;  // bytes by owner
    size_t m_bytes = 0;
};

}  // namespace oxemwire
