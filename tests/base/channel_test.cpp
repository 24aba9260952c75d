/*
 * Exercises a bounded queue shared between threads, through its blocking, timed and immediate
 * sends. Closing it refuses new items and wakes waiting senders, while receivers still drain what
 * was queued before they see the end.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qrv {
namespace {

TEST(Channel, TrySendReportsFullAndClosed) {
    Channel<int> ch(2);
    EXPECT_EQ(ch.try_send(1), TrySend::Sent);
    EXPECT_EQ(ch.try_send(2), TrySend::Sent);
    EXPECT_EQ(ch.try_send(3), TrySend::Full);
    ch.close();
    EXPECT_EQ(ch.try_send(4), TrySend::Closed);
    EXPECT_FALSE(ch.send(5));
    // Items queued before close are still delivered, then the end.
    EXPECT_EQ(ch.recv(), 1);
    EXPECT_EQ(ch.recv(), 2);
    EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, SendForWaitsForRoomUpToItsLimit) {
    using std::chrono::milliseconds;
    Channel<int> ch(1);
    EXPECT_EQ(ch.send_for(1, milliseconds(0)), TrySend::Sent);
    EXPECT_EQ(ch.send_for(2, milliseconds(0)), TrySend::Full);
    // A receiver makes room while the sender waits: the item goes in behind the first.
    std::thread receiver([&] { EXPECT_EQ(ch.recv(), 1); });
    // The five minutes are only a ceiling: the send returns once the receiver has taken 1.
    EXPECT_EQ(ch.send_for(3, std::chrono::minutes(5)), TrySend::Sent);
    receiver.join();
    // The refused 2 was never queued, so 3 comes next.
    EXPECT_EQ(ch.try_recv(), 3);
    ch.close();
    EXPECT_EQ(ch.send_for(4, std::chrono::minutes(5)), TrySend::Closed);
}

TEST(Channel, ManyProducersDeliverEverythingInBoundedSpace) {
    Channel<int> ch(3);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ch.send(p * 1000 + i));
        });
    }
    long long sum = 0;
    int count = 0;
    std::thread consumer([&] {
        while (auto v = ch.recv()) {
            sum += *v;
            ++count;
        }
    });
    for (auto& t : producers) t.join();
    // Closing must wait for the producers, whose sends would otherwise fail, and must precede
    // consumer.join(), since only the end of the channel stops that loop.
    ch.close();
    consumer.join();
    EXPECT_EQ(count, 4000);
    // The producers send 0 to 3999 once each, so a lost or repeated item shows in the count or the
    // sum.
    EXPECT_EQ(sum, 3999LL * 4000 / 2);
}

TEST(Channel, CloseWakesBlockedSender) {
    Channel<int> ch(1);
    ASSERT_TRUE(ch.send(1));
    std::thread sender([&] { EXPECT_FALSE(ch.send(2)); });
    // Gives the sender time to block on the full channel, so that close has a waiting thread to
    // wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ch.close();
    sender.join();
}

}  // namespace
}  // namespace qrv
