/*
 * Gives OxemUpdate value semantics over the param_bs chain it owns. Copying duplicates the chain,
 * moving hands over the pointer and nulls the source, and destruction or move assignment destroys
 * the chain held.
 */
#include "oxem/oxem.h"

#include "rtutil/RtMessageBlock.h"

OxemUpdate::OxemUpdate()
    : data_type(0), action(0), attrib(0), priority(0), uid(0), writer(0), param_dw(0), param_dw2(0), param_dw3(0),
      param_w(0), param_bs(nullptr) {}

OxemUpdate::~OxemUpdate() {
    if (param_bs) param_bs->DestroyChained();
}

OxemUpdate::OxemUpdate(const OxemUpdate& o)
    : data_type(o.data_type), action(o.action), attrib(o.attrib), priority(o.priority), path(o.path), uid(o.uid),
      writer(o.writer), param_dw(o.param_dw), param_dw2(o.param_dw2), param_dw3(o.param_dw3), param_w(o.param_w),
      param_bs(o.param_bs ? o.param_bs->DuplicateChained() : nullptr) {}

// The chain is duplicated into a temporary first, and the move assignment then destroys the old
// chain and takes over the new one.
OxemUpdate& OxemUpdate::operator=(const OxemUpdate& o) {
    if (this != &o) {
        OxemUpdate copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// The source keeps its scalar fields but loses the chain, so its destructor releases nothing.
OxemUpdate::OxemUpdate(OxemUpdate&& o) noexcept
    : data_type(o.data_type), action(o.action), attrib(o.attrib), priority(o.priority), path(std::move(o.path)),
      uid(o.uid), writer(o.writer), param_dw(o.param_dw), param_dw2(o.param_dw2), param_dw3(o.param_dw3),
      param_w(o.param_w), param_bs(o.param_bs) {
    o.param_bs = nullptr;
}

OxemUpdate& OxemUpdate::operator=(OxemUpdate&& o) noexcept {
    if (this != &o) {
        if (param_bs) param_bs->DestroyChained();
        data_type = o.data_type;
        action = o.action;
        attrib = o.attrib;
        priority = o.priority;
        path = std::move(o.path);
        uid = o.uid;
        writer = o.writer;
        param_dw = o.param_dw;
        param_dw2 = o.param_dw2;
        param_dw3 = o.param_dw3;
        param_w = o.param_w;
        param_bs = o.param_bs;
        o.param_bs = nullptr;
    }
    return *this;
}
