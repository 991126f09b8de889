#pragma once
#include <QProcess>
#include <QTemporaryDir>

#include <string>

// Two linked ptys made by socat; bytes written to one arrive at the other.
// The paths are links that socat makes in the pair's own temporary folder,
// as a USB adapter's stable names are links.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ready() const { return ready_; }
    std::string PathA() const;
    std::string PathB() const;

    // Kills socat, as an unplugged adapter ends a line: both ptys go away.
    void Unplug();
    // A fresh pair of ptys under the same link names; false if it failed.
    bool PlugIn();

private:
    void Start();

    QTemporaryDir dir_;
    QProcess socat_;
    bool ready_ = false;
};
