#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// An X server of a test's own (Xvfb on a display number it picks itself,
// no TCP), with a system tray on it (trayer), for running the program with
// a real window and tray icon. The tray runs once construction returns
// (unless it failed to start within 30 s, three times over).
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N" once the server accepts clients; empty when it did not start.
    QString name() const { return name_; }

private:
    // Whether the server and its tray came up.
    bool StartServerAndTray();
    void StopTrayAndServer();

    QProcess server_;
    QProcess tray_;
    QString name_;
};

// A display name on which no X server runs.
QString UnusedDisplayName();

// The environment of a program that is to open its window on display.
QProcessEnvironment OnDisplay(const QString& display);
