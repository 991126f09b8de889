#include "app/widgets/message_box_notifier.h"

#include "window_fixture.h"
#include "wait_for.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// What the box showed; the box is closed as a user would.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class MessageBoxNotifierTest : public WindowTest {
protected:
    // Runs show, which returns once the box it opens is closed.
    SeenBox Shown(const std::function<void()>& show)
    {
        SeenBox seen;
        WhenTrue closer([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                        [&seen] {
                            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                            seen = {box->windowTitle(), box->text(), box->icon()};
                            box->accept();
                        });
        show();
        EXPECT_TRUE(closer.Fired());
        return seen;
    }

    MessageBoxNotifier boxes{&window};
};

TEST_F(MessageBoxNotifierTest, ErrorsAreCriticalBoxesAndLogged)
{
    SeenBox seen = Shown([&] { boxes.ShowError("The relay cannot be reached"); });
    EXPECT_EQ(seen.title, "Corvane");
    EXPECT_EQ(seen.text, "The relay cannot be reached");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(LogHas(">Error: The relay cannot be reached\n"));
}

TEST_F(MessageBoxNotifierTest, MessagesAreInformationBoxes)
{
    SeenBox seen = Shown([&] { boxes.ShowMessage("Claim send operation complete."); });
    EXPECT_EQ(seen.title, "Corvane");
    EXPECT_EQ(seen.text, "Claim send operation complete.");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
}

// A wait opens no box: nobody has to press anything for it to end.
TEST_F(MessageBoxNotifierTest, WaitsAreLoggedWithoutABox)
{
    boxes.ShowWaiting("the switch refused the connection.", 30);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(LogHas(">Waiting: the switch refused the connection.\n"));
}

}  // namespace
