// Fuzz target: the server's frame decoding (splitting a byte stream into frames and decoding each as a client
// message), then applying decoded changes to a tree.
#include <cstddef>
#include <cstdint>

#include "oxem/OxemTree.h"
#include "oxem/OxemWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace oxemwire;
    FrameSplitter splitter;
    Tree tree;
    // Feed in two pieces to exercise frames split across reads.
    size_t half = size / 2;
    splitter.Feed(reinterpret_cast<const char*>(data), half);
    std::string frame;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            auto r = splitter.Next(frame);
            if (r != FrameSplitter::kFrame) {
                if (r == FrameSplitter::kMalformed) return 0;
                break;
            }
            Message m;
            if (!Decode(frame, false, m)) return 0;
            if (m.type == CHANGE && CheckPath(m.record.path) == 0) tree.Apply(m.record);
            // What decodes must encode back to the same bytes.
            std::string again = Encode(m, false).substr(4);
            if (again != frame) __builtin_trap();
        }
        if (pass == 0) splitter.Feed(reinterpret_cast<const char*>(data) + half, size - half);
    }
    return 0;
}
