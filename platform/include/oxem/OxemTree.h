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
    uint32_t dw = 0, dw2 = 0, dw3 = 0;
    uint16_t w = 0;
    std::string value;
};

class Tree {
public:
    // Applies a create, destroy or update. 0 when applied, 104 when the tree refuses it (destroy of a missing
    // path, an update offset past the end, an unknown action).
    int Apply(const Record& r);
    bool Exists(const std::string& path) const { return path == "/" || m_nodes.count(path) != 0; }
    const TreeNode* Find(const std::string& path) const;
    // Every resource, parents before children, as create records.
    void ForEach(const std::function<void(const Record&)>& fn) const;
    // Every resource in the same order, as it is kept (no copy of its value).
    void ForEachNode(const std::function<void(const std::string& path, const TreeNode&)>& fn) const;
    size_t Size() const { return m_nodes.size(); }
    void Clear() { m_nodes.clear(); }

private:
    std::map<std::string, TreeNode> m_nodes;
};

}  // namespace oxemwire
