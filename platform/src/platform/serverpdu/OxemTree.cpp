#include "oxem/OxemTree.h"

namespace oxemwire {

const TreeNode* Tree::Find(const std::string& path) const {
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : &it->second;
}

int Tree::Apply(const Record& r) {
    auto setNode = [&](TreeNode& n) {
        n.dataType = r.dataType;
        n.attrib = r.attrib;
        n.priority = r.priority;
        n.owner = r.uid;
        n.dw = r.dw;
        n.dw2 = r.dw2;
        n.dw3 = r.dw3;
        n.w = r.w;
    };
    auto makeParents = [&] {
        for (size_t pos = r.path.find('/', 1); pos != std::string::npos; pos = r.path.find('/', pos + 1)) {
            auto [it, inserted] = m_nodes.try_emplace(r.path.substr(0, pos));
            if (inserted) it->second.owner = r.uid;
        }
    };
    switch (r.action) {
    case 1: {
        makeParents();
        TreeNode& n = m_nodes[r.path];
        setNode(n);
        n.value = r.payload;
        return 0;
    }
    case 2: {
        auto it = m_nodes.find(r.path);
        if (it == m_nodes.end()) return 104;
        m_nodes.erase(it);
        // The children follow "<path>/" in order; a sibling such as "<path>.x" sorts between the two.
        const std::string prefix = r.path + "/";
        auto first = m_nodes.lower_bound(prefix), end = first;
        while (end != m_nodes.end() && end->first.compare(0, prefix.size(), prefix) == 0) ++end;
        m_nodes.erase(first, end);
        return 0;
    }
    case 3: {
        auto it = m_nodes.find(r.path);
        if (it == m_nodes.end()) {
            makeParents();
            TreeNode& n = m_nodes[r.path];
            setNode(n);
            n.value = r.payload;
            return 0;
        }
        TreeNode& n = it->second;
        if (r.dw2 == 0xFFFFFFFFu) {
            if (r.dw == 0xFFFFFFFFu) {
                if (n.value.size() + r.payload.size() > kMaxPayload) return 104;
                n.value += r.payload;
            } else {
                if (r.dw > n.value.size() || size_t(r.dw) + r.payload.size() > kMaxPayload) return 104;
                n.value.resize(r.dw);
                n.value += r.payload;
            }
        } else {
            n.value = r.payload;
        }
        uint64_t owner = n.owner;
        setNode(n);
        n.owner = owner;
        return 0;
    }
    default:
        return 104;
    }
}

void Tree::ForEachNode(const std::function<void(const std::string&, const TreeNode&)>& fn) const {
    for (const auto& [path, n] : m_nodes) fn(path, n);
}

void Tree::ForEach(const std::function<void(const Record&)>& fn) const {
    Record r;
    for (const auto& [path, n] : m_nodes) {
        r.dataType = n.dataType;
        r.action = 1;
        r.attrib = n.attrib;
        r.priority = n.priority;
        r.path = path;
        r.uid = n.owner;
        r.dw = n.dw;
        r.dw2 = n.dw2;
        r.dw3 = n.dw3;
        r.w = n.w;
        r.payload = n.value;
        fn(r);
    }
}

}  // namespace oxemwire
