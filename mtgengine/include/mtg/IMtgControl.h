// The meeting control object's two faces, handed out through getInterface ids 5 and 8.
#pragma once

namespace mtg {

// Meeting control: roles, permissions, requests, synchronised layout, meeting lock.
class IMtgControl {
public:
    virtual ~IMtgControl() = default;
};

// Classroom controls of the same object.
class IEduControl {
public:
    virtual ~IEduControl() = default;
};

}  // namespace mtg
