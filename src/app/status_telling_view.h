#pragma once
#include "base/form_view.h"

#include <functional>

// A view that passes everything on to the real one (the window, or nothing
// headless) and also tells a listener each status text, for systemd.
class StatusTellingView : public FormView {
public:
    explicit StatusTellingView(FormView& inner) : inner_(inner) {}

    void TellStatusTo(std::function<void(const QString&)> listener) { listener_ = std::move(listener); }

    QRect Geometry() const override { return inner_.Geometry(); }
    void SetGeometry(const QRect& rect) override { inner_.SetGeometry(rect); }
    bool HasWindow() const override { return inner_.HasWindow(); }
    QRect ScreenArea(const QRect& rect) const override { return inner_.ScreenArea(rect); }
    bool IsShown() const override { return inner_.IsShown(); }
    void SetShown(bool shown) override { inner_.SetShown(shown); }
    void ShowNormalState() override { inner_.ShowNormalState(); }
    void SetTitle(const QString& title) override { inner_.SetTitle(title); }
    void SetTrayIconShown(bool shown) override { inner_.SetTrayIconShown(shown); }
    void SetStatusText(const QString& text) override
    {
        inner_.SetStatusText(text);
        if (listener_)
            listener_(text);
    }
    QString StatusText() const override { return inner_.StatusText(); }

private:
    FormView& inner_;
    std::function<void(const QString&)> listener_;
};
