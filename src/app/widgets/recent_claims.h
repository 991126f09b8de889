#pragma once
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QTreeWidget;

// The "Recent claims" list under the lamps and today's counts for the
// status bar. It reads the claim journal's file read-only every few
// seconds, so the roads that write it never wait for the window.
class RecentClaims : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShown = 100;

    // journalPath gives the file to read, empty when there is none.
    RecentClaims(std::function<std::string()> journalPath, QWidget* parent = nullptr);

    QTreeWidget* List() const { return list_; }
    // "Today: N claims, P paid, R rejected, L local replies"
    QLabel* TodayLabel() const { return today_; }

public slots:
    void Refresh();

private:
    void ShowRows(const std::string& path);
    void ShowToday(const std::string& path);

    std::function<std::string()> journalPath_;
    QTreeWidget* list_ = nullptr;
    QLabel* today_ = nullptr;
    QTimer poll_;
};
