/*
 * Runs a worker thread that calls OnThreadStart once, then OnSingleStep over and over while the
 * running flag is set, then OnThreadStop. The hooks here return 0, and their results are ignored.
 * Start refuses while a thread is joinable; Stop clears the flag and joins, after which Start may
 * run the thread again.
 */
#include "tyx/TyxThread.h"

namespace tyx {

CTyxThread::CTyxThread() = default;

CTyxThread::~CTyxThread() {
    // Destroying a joinable std::thread ends the process; stop the worker instead.
    Stop();
}

bool CTyxThread::Start() {
    if (m_thread.joinable()) {
        return false;
    }
    m_running = true;
    m_thread = std::thread(&CTyxThread::_threadLoop, this);
    return true;
}

void CTyxThread::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_running = false;
    m_thread.join();
}

bool CTyxThread::GetThreadRunningState() {
    return m_running;
}

int CTyxThread::OnThreadStart() {
    return 0;
}

int CTyxThread::OnSingleStep() {
    return 0;
}

int CTyxThread::OnThreadStop() {
    return 0;
}

void CTyxThread::_threadLoop(CTyxThread* self) {
    self->OnThreadStart();
    while (self->m_running) {
        self->OnSingleStep();
    }
    self->OnThreadStop();
}

}  // namespace tyx
