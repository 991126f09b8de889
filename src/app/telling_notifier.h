#pragma once
#include "app/user_notifier.h"

#include <functional>

// A notifier that passes everything on to the real one and also tells a
// listener each error, for --status.
class TellingNotifier : public UserNotifier {
public:
    explicit TellingNotifier(UserNotifier& inner) : inner_(inner) {}

    void TellErrorsTo(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

    void ShowMessage(const std::string& text) override { inner_.ShowMessage(text); }
    void ShowError(const std::string& text) override
    {
        if (listener_)
            listener_(text);
        inner_.ShowError(text);
    }
    void ShowWaiting(const std::string& reason, int retrySeconds) override { inner_.ShowWaiting(reason, retrySeconds); }
    void ShowNotice(const std::string& text) override { inner_.ShowNotice(text); }

private:
    UserNotifier& inner_;
    std::function<void(const std::string&)> listener_;
};
