/*
 * Runs the relay thread and turns its callbacks into work on this object's thread. Sending via
 * TAPI, dial-up and readiness use blocking queued calls, so the relay waits for their results.
 * Notices and termination are posted without waiting. Start resumes the thread once it is built.
 * DetachRunaway cuts every signal connection before terminating, so later emissions reach nobody.
 */
#include "app/relay_thread_handle.h"

#include "relay/mx_thread.h"

#include <QMetaObject>

#include <optional>
#include <stdexcept>
#include <string>

RelayThreadHandle::RelayThreadHandle(std::function<void()> establishDialUp, SendViaTapi sendViaTapi)
    : establishDialUp_(std::move(establishDialUp))
{
    RelayCallbacks callbacks;
    if (sendViaTapi) {
        // The relay thread blocks until the lambda has run, so capturing request, response and
        // sent by reference stays valid.
        callbacks.OnSendViaTapi = [this, sendViaTapi](const std::string& request, std::string& response) {
            bool sent = false;
            QMetaObject::invokeMethod(
                this, [&] { sent = sendViaTapi(request, response); }, Qt::BlockingQueuedConnection);
            return sent;
        };
    }
    if (establishDialUp_) {
        callbacks.OnEstablishDialUpConnection = [this] {
            // An exception must not cross the event loop: carry its text over.
            std::optional<std::string> failure;
            QMetaObject::invokeMethod(
                this,
                [this, &failure] {
                    try {
                        establishDialUp_();
                    } catch (const std::exception& error) {
                        failure = error.what();
                    }
                },
                Qt::BlockingQueuedConnection);
            // The captured text is rethrown on the relay thread, where the callback was called.
            if (failure)
                throw std::runtime_error(*failure);
        };
    }
    callbacks.OnReady = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // started_ is set before Started is emitted, and both happen before the relay
                // continues.
                started_ = true;
                emit Started();
            },
            Qt::BlockingQueuedConnection);
    };
    // Queued without waiting, so the sentence is captured by value.
    auto notice = [this](const std::string& sentence) {
        QMetaObject::invokeMethod(this, [this, sentence] { emit Notice(sentence); }, Qt::QueuedConnection);
    };
    callbacks.OnCertificateNotice = notice;
    callbacks.OnRefusedClient = notice;
    callbacks.OnTerminate = [this] {
        QMetaObject::invokeMethod(this, [this] { emit Terminated(); }, Qt::QueuedConnection);
    };
    thread_ = std::make_unique<TMxSockThread>(std::move(callbacks));
}

RelayThreadHandle::~RelayThreadHandle() = default;

void RelayThreadHandle::Start()
{
    thread_->Resume();
}

void RelayThreadHandle::RequestTerminate()
{
    stopping_ = true;
    thread_->Terminate();
}

void RelayThreadHandle::RequestFinish()
{
    stopping_ = true;
    thread_->Finish();
}

void RelayThreadHandle::DetachRunaway()
{
    disconnect(this, nullptr, nullptr, nullptr);
    thread_->Terminate();
}

std::chrono::steady_clock::time_point RelayThreadHandle::LastLoopPass() const
{
    return thread_->LastLoopPass();
}
