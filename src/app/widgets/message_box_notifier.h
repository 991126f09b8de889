/*
 * Declares the UserNotifier that speaks through a MainWindow; the window is not owned and has to
 * outlive the notifier.
 */
#pragma once
#include "app/user_notifier.h"

class MainWindow;

class MessageBoxNotifier : public UserNotifier {
public:
    explicit MessageBoxNotifier(MainWindow* parent) : parent_(parent) {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ShowWaiting(const std::string& reason, int retrySeconds) override;
    void ShowNotice(const std::string& text) override;

private:
    MainWindow* parent_;
};
