// The two sources' turns: deliveries on two threads come out in time order, input 0 first at
// equal times, whatever the threads' speed; a cancel frees a waiting thread.
#include "tools/delivery_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nzhost::DeliveryOrder;
using Delivery = std::pair<int, LONGLONG>;  // input, time

// Each input delivers its times (the last one its end of stream), pausing `pause` ms before each.
std::vector<Delivery> Play(const std::vector<LONGLONG> (&times)[2], const int (&pause)[2])
{
    DeliveryOrder order;
    for (int i = 0; i < 2; ++i)
        order.Expect(i, times[i].front());
    std::mutex lock;
    std::vector<Delivery> seen;
    auto play = [&](int input) {
        const std::vector<LONGLONG>& mine = times[input];
        for (std::size_t k = 0; k < mine.size(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause[input]));
            if (!order.Wait(input, mine[k]))
                return;
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.emplace_back(input, mine[k]);
            }
            order.Done(input, k + 1 < mine.size() ? mine[k + 1] : DeliveryOrder::kEnded);
        }
    };
    std::thread first(play, 0), second(play, 1);
    first.join();
    second.join();
    return seen;
}

TEST(DeliveryOrderTest, TurnsFollowTimeWithInputZeroFirstAtEqualTimes)
{
    const struct {
        const char* what;
        std::vector<LONGLONG> times[2];
        std::vector<Delivery> expected;
    } cases[] = {
        {"equal rates", {{0, 40, 80, 120}, {0, 40, 80, 120}},
         {{0, 0}, {1, 0}, {0, 40}, {1, 40}, {0, 80}, {1, 80}, {0, 120}, {1, 120}}},
        {"25 against 30 fps", {{0, 400, 800, 1200}, {0, 333, 667, 1000, 1200}},
         {{0, 0}, {1, 0}, {1, 333}, {0, 400}, {1, 667}, {0, 800}, {1, 1000}, {0, 1200}, {1, 1200}}},
        {"input 1 starts later and outlasts input 0", {{0, 10, 20}, {15, 30, 40}},
         {{0, 0}, {0, 10}, {1, 15}, {0, 20}, {1, 30}, {1, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& pause : {std::pair<int, int>{0, 0}, {3, 0}, {0, 3}}) {
            const int pauses[2] = {pause.first, pause.second};
            EXPECT_EQ(Play(c.times, pauses), c.expected) << "pauses " << pause.first << ", " << pause.second;
        }
    }
}

TEST(DeliveryOrderTest, CancelFreesAThreadWaitingForTheOther)
{
    DeliveryOrder order;
    order.Expect(0, 0);
    order.Expect(1, 40);
    bool went = true;
    std::thread waiter([&] { went = order.Wait(1, 40); });  // input 0 never delivers its frame at 0
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    order.Cancel();
    waiter.join();
    EXPECT_FALSE(went);
    EXPECT_FALSE(order.Wait(0, 0)) << "cancelled for good";
}

}  // namespace
