#include "controls/Forms.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

TEST(TApplicationTest, ProcessMessagesDeliversWaitingEvents)
{
    QObject context;
    int queued = 0, timer = 0;
    QMetaObject::invokeMethod(&context, [&] { ++queued; }, Qt::QueuedConnection);
    QTimer::singleShot(0, &context, [&] { ++timer; });
    Application.ProcessMessages();
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(timer, 1);
}

TEST(TApplicationTest, EveryCallDeliversOneRound)
{
    // A handler that posts itself again runs once per call, never twice in
    // one call and never skipped, whether or not the call polls input.
    QObject context;
    int runs = 0;
    std::function<void()> post = [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                ++runs;
                post();
            },
            Qt::QueuedConnection);
    };
    post();
    for (int call = 1; call <= 200; ++call) {
        Application.ProcessMessages();
        ASSERT_EQ(runs, call);
    }
}
