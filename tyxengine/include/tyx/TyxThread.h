// Base of a worker that runs a start step, then a repeated step, then a stop step on a thread of its own.
#pragma once

#include <atomic>
#include <thread>

#include "tyx/TyxExport.h"

namespace tyx {

// A subclass overrides the three steps. OnSingleStep is called again and again with no pause of its own,
// so a subclass paces itself inside the step. Start and Stop are called from one controlling thread.
//
// The destructor is not virtual: an object is destroyed through its own type. A subclass stops the worker
// in its own destructor (the worker calls the subclass's steps); the base stops it too as a last resort.
class TYX_API CTyxThread {
public:
    CTyxThread();
    ~CTyxThread();

    CTyxThread(const CTyxThread&) = delete;
    CTyxThread& operator=(const CTyxThread&) = delete;

    // Sets the running flag and starts the worker thread; true. False, doing nothing, while a worker
    // thread exists (Stop first). A failed thread creation throws std::system_error and leaves no worker.
    bool Start();
    // Clears the running flag and waits for the worker to end after the step under way. Without a worker
    // thread it does nothing. Start may be called again afterwards.
    void Stop();
    bool GetThreadRunningState();
    // True while a worker thread exists (from Start until Stop has joined it). Controlling thread only.
    bool IsStarted() const { return m_thread.joinable(); }

    virtual int OnThreadStart();
    virtual int OnSingleStep();
    virtual int OnThreadStop();

private:
    static void _threadLoop(CTyxThread* self);

    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

}  // namespace tyx
