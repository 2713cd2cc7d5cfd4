// The switcher report mailbox under ThreadSanitizer: a "client thread" reports
// program, aux, transition and link changes while the message thread delivers
// them; the last delivery holds the last value of each.

#include "switchers/SwitcherReportMailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Each callback overwrites its field, so the last delivery decides what the test sees. A report
// for another bus or index leaves -2, which matches no expected value.
struct LatestReports : SwitcherReportMailbox::Receiver
{
    int program = -1, aux = -1, deliveries = 0;
    bool connected = false, flag = false;

    void switcherConnectionReported (bool c) override { connected = c; }
    void switcherTransitionStartReported (int) override {}
    void switcherTransitionFlagReported (int, bool on) override { flag = on; }
    void switcherProgramReported (int bus, int source) override { program = bus == 1 ? source : -2; }
    void switcherAuxReported (int index, int source) override { aux = index == 2 ? source : -2; }
};
} // namespace

TEST (SwitcherReportMailboxTsan, ReportsWhileTheMessageThreadDelivers)
{
    SwitcherReportMailbox mailbox;
    LatestReports latest;
    std::atomic<int> posts { 0 };
    std::atomic<bool> finished { false };
    constexpr int reports = 20000;

    std::thread client ([&] {
        for (int i = 1; i <= reports; ++i)
        {
            // Adds up how many of the four calls in this round asked for a post.
            int asked = mailbox.program (1, i) + mailbox.aux (2, i + 1);
            asked += mailbox.transitionPosition (1, (float) (i % 10) / 10.0f);
            // The last round, i = 20000, is even, so the final link state is connected.
            asked += mailbox.connection (i % 2 == 0);
            posts.fetch_add (asked);
        }
        finished = true;
    });

    int delivered = 0;
    for (bool last = false; ! last;)
    {
        // The flag is read before the delivery, so one more delivery follows the last report. Read
        // afterwards, it could end the loop with reports still in the box.
        last = finished.load();
        mailbox.deliver (latest);
        ++delivered;
    }
    client.join();

    EXPECT_EQ (latest.program, reports);
    EXPECT_EQ (latest.aux, reports + 1);
    EXPECT_TRUE (latest.connected);
    // Only a delivery empties the box, so there cannot be more requests than deliveries.
    EXPECT_LE (posts.load(), delivered) << "a post is asked for only into an empty box";
}
