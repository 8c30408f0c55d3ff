#include "voice/SoundQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Stands in for the sound device so the queue's behaviour can be held at any file: each file
// waits for a permit (unlimited unless the test closes the gate) and is then recorded as played.
class GatedOutput : public SoundOutput {
 public:
  PlayResult PlayFile(const std::string& path) override {
    std::string name = path.substr(path.rfind('/') + 1);
    std::unique_lock lock(m_);
    started_.push_back(name);
    cv_.notify_all();
    cv_.wait(lock, [this] { return permits_ != 0; });
    if (permits_ > 0) --permits_;
    if (name == failOn_) throw std::runtime_error("device error");
    if (name == refuse_) return PlayResult::Failed;
    if (name == giveUp_) return PlayResult::GivenUp;
    played_.push_back(name);
    cv_.notify_all();
    return PlayResult::Played;
  }

  void CloseGate() { Set(0); }
  void Release(int n) { Set(n); }
  void OpenGate() { Set(-1); }
  void FailOn(std::string name) {
    std::lock_guard lock(m_);
    failOn_ = std::move(name);
  }
  // The file cannot be played (as an unreadable file or a missing device), or is given up (as on
  // a stalled device).
  void Refuse(std::string name) {
    std::lock_guard lock(m_);
    refuse_ = std::move(name);
  }
  void GiveUp(std::string name) {
    std::lock_guard lock(m_);
    giveUp_ = std::move(name);
  }
  bool WaitStarted(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
  }
  std::vector<std::string> Played() {
    std::lock_guard lock(m_);
    return played_;
  }

 private:
  void Set(int permits) {
    std::lock_guard lock(m_);
    permits_ = permits;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  int permits_ = -1;
  std::string failOn_, refuse_, giveUp_;
  std::vector<std::string> started_, played_;
};

// A sound folder holding every file the tests name except "missing.wav".
class SoundQueueTest : public ::testing::Test {
 protected:
  SoundQueueTest() {
    for (const char* name :
         {"叮咚.wav", "元.wav", "十.wav", "百.wav", "千.wav", "点.wav", "jd.wav", "00.wav",
          "11.wav", "22.wav", "33.wav", "44.wav", "55.wav", "a.wav", "b.wav", "c.wav"})
      test::WriteFile(dir_ / name, "");
  }

  TempDir dir_;
  std::shared_ptr<GatedOutput> output_ = std::make_shared<GatedOutput>();
};

TEST_F(SoundQueueTest, PlaysEntriesInOrderSkippingWhatHasNoSound) {
  SoundQueue player(dir_.Path(), output_);
  for (const char* entry : {"叮咚.wav", "missing.wav", "=", "=12.50", "x=abc", "元.wav"})
    player.AddList(entry);
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(output_->Played(), (std::vector<std::string>{"叮咚.wav", "11.wav", "十.wav", "22.wav",
                                                         "点.wav", "55.wav", "00.wav", "元.wav"}));
}

TEST_F(SoundQueueTest, AddShuzhiQueuesOneFilePerSpokenCharacter) {
  SoundQueue player(dir_.Path(), output_);
  for (uint32_t c : {U'A', U'-', U'1', U'.', U'b', U'#', U' ', U'号', U'C'}) player.AddShuzhi(c);
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(output_->Played(),
            (std::vector<std::string>{"a.wav", "jd.wav", "11.wav", "点.wav", "b.wav", "c.wav"}));
}

TEST_F(SoundQueueTest, AFullQueueDropsTheAnnouncementInsteadOfWaiting) {
  constexpr auto kPayment = SoundQueue::Kind::Payment;
  output_->CloseGate();
  SoundQueue player(dir_.Path(), output_);
  player.AddList("a.wav", kPayment);
  ASSERT_TRUE(output_->WaitStarted(1));  // the player holds "a.wav"
  for (size_t i = 0; i < SoundQueue::kCapacity - 1; ++i)
    ASSERT_TRUE(player.AddAnnouncement({"b.wav", "=1"}, {}, kPayment));

  // The link thread queues into a full queue: it must come back at once, not wait for the sound.
  auto push = std::async(std::launch::async,
                         [&] { return player.AddAnnouncement({"c.wav"}, {}, kPayment); });
  ASSERT_EQ(push.wait_for(5s), std::future_status::ready) << "a push into a full queue waits";
  EXPECT_FALSE(push.get());
  EXPECT_EQ(player.Count(), 2 * (SoundQueue::kCapacity - 1));
  EXPECT_EQ(player.Dropped(kPayment), 1u);

  output_->OpenGate();
  ASSERT_TRUE(player.WaitIdle(30s));
  std::vector<std::string> played = output_->Played();
  EXPECT_EQ(played.size(), 1 + 2 * (SoundQueue::kCapacity - 1));
  EXPECT_EQ(std::count(played.begin(), played.end(), "c.wav"), 0);
  EXPECT_TRUE(player.AddAnnouncement({"c.wav"}, {}, kPayment)) << "room again once played";
}

// Goods orders and chimes have a budget of their own: however many fill it, a payment queued after
// them still gets its place and is heard, and payments past their own room never take the orders'.
TEST_F(SoundQueueTest, PaymentsKeepTheirRoomWhateverOtherSoundsFillTheQueue) {
  constexpr auto kPayment = SoundQueue::Kind::Payment, kOther = SoundQueue::Kind::Other;
  output_->CloseGate();
  SoundQueue player(dir_.Path(), output_);
  player.AddList("a.wav");
  ASSERT_TRUE(output_->WaitStarted(1));
  size_t orders = 0;
  while (player.AddAnnouncement({"11.wav", "22.wav", "b.wav"}, {}, kOther)) {
    ASSERT_LE(++orders, SoundQueue::kOtherCapacity) << "the orders' budget has no end";
  }
  EXPECT_EQ(player.Dropped(kOther), 1u);
  std::atomic<bool> heard{false};
  ASSERT_TRUE(player.AddRetriedAnnouncement({"叮咚.wav", "=12", "元.wav"}, [&] { heard = true; },
                                            std::chrono::system_clock::now() + 1h, {}))
      << "a payment after a queue full of orders";
  for (size_t i = 1; i < SoundQueue::kCapacity; ++i)
    ASSERT_TRUE(player.AddAnnouncement({"c.wav"}, {}, kPayment));
  EXPECT_FALSE(player.AddAnnouncement({"c.wav"}, {}, kPayment));
  EXPECT_EQ(player.Dropped(kPayment), 1u);
  EXPECT_EQ(player.Dropped(kOther), 1u) << "payments do not take the orders' room";

  output_->OpenGate();
  ASSERT_TRUE(player.WaitIdle(60s));
  EXPECT_TRUE(heard.load());
  const std::vector<std::string> played = output_->Played();
  auto chime = std::find(played.begin(), played.end(), "叮咚.wav");
  ASSERT_NE(chime, played.end());
  EXPECT_EQ(chime - played.begin(), static_cast<std::ptrdiff_t>(1 + 3 * orders))
      << "heard in its turn, after the orders queued before it";
  EXPECT_EQ(std::vector<std::string>(chime, chime + 5),
            (std::vector<std::string>{"叮咚.wav", "11.wav", "十.wav", "22.wav", "元.wav"}));
}

TEST_F(SoundQueueTest, AnAnnouncementIsReportedHeardOnlyWhenNoEntryFailed) {
  struct Case {
    const char* name;
    void (GatedOutput::*setUp)(std::string);
    const char* file;
    bool heard;
  };
  const Case cases[] = {
      {"all played", nullptr, "", true},
      {"a file not there", nullptr, "", true},
      {"given up on a stalled device", &GatedOutput::GiveUp, "元.wav", true},
      {"a file that cannot be played", &GatedOutput::Refuse, "元.wav", false},
      {"an amount file that cannot be played", &GatedOutput::Refuse, "十.wav", false},
      {"an error inside an entry", &GatedOutput::FailOn, "22.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = std::make_shared<GatedOutput>();
    if (c.setUp) (output.get()->*c.setUp)(c.file);
    SoundQueue player(dir_.Path(), output);
    std::vector<std::string> entries{"a.wav", "=12", "元.wav"};
    if (std::string(c.name) == "a file not there") entries.insert(entries.begin(), "missing.wav");
    std::atomic<int> heard{0};
    player.AddAnnouncement(entries, [&] { ++heard; });
    player.AddAnnouncement({"b.wav"}, [&] { heard += 10; });  // the next one is not affected
    ASSERT_TRUE(player.WaitIdle(10s));
    EXPECT_EQ(heard.load(), (c.heard ? 1 : 0) + 10);
  }
}

// What shows payments while they are heard is told once, when the last payment's voice has
// ended however it ended; other sounds neither count nor delay it.
TEST_F(SoundQueueTest, TheEndOfTheLastPaymentVoiceIsToldOnceHoweverItEnded) {
  struct Case {
    const char* name;
    const char* refuse;  // a file the device cannot play
    bool pastItsTime;    // the payment's retry time is over: given up at the first retry
    bool clear;
  };
  const Case cases[] = {
      {"heard", nullptr, false, false},
      {"given up", "元.wav", true, false},
      {"cleared", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = std::make_shared<GatedOutput>();
    if (c.refuse) output->Refuse(c.refuse);
    output->CloseGate();
    SoundQueue player(dir_.Path(), output);
    std::promise<void> ended;
    std::atomic<int> told{0};
    player.SetPaymentVoicesEndedSink([&] {
      if (told++ == 0) ended.set_value();
    });
    const auto until = std::chrono::system_clock::now() + (c.pastItsTime ? -1s : 1h);
    player.AddList("叮咚.wav", SoundQueue::Kind::Payment);
    player.AddRetriedAnnouncement({"a.wav", "=12", "元.wav"}, {}, until, {});
    player.AddRetriedAnnouncement({"b.wav", "=3", "元.wav"}, {}, until, {});
    player.AddAnnouncement({"c.wav"});  // an order's voice after them
    ASSERT_TRUE(output->WaitStarted(1));
    EXPECT_EQ(player.PaymentVoicesPending(), 3u);
    if (c.clear) player.ClearList();
    output->OpenGate();
    ASSERT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(player.PaymentVoicesPending(), 0u);
    ASSERT_TRUE(player.WaitIdle(10s));
    EXPECT_EQ(told.load(), 1);
  }
}

// A payment's chime is queued before its handling has found its words: the gap is no end.
TEST_F(SoundQueueTest, APaymentBeingHandledKeepsItsVoiceFromEndingBetweenChimeAndWords) {
  SoundQueue player(dir_.Path(), output_);
  std::atomic<int> told{0};
  player.SetPaymentVoicesEndedSink([&] { ++told; });
  {
    SoundQueue::PaymentHold hold(player);
    player.AddList("叮咚.wav", SoundQueue::Kind::Payment);
    ASSERT_TRUE(player.WaitIdle(10s));
    EXPECT_EQ(told.load(), 0) << "told while the payment was still being handled";
    EXPECT_EQ(player.PaymentVoicesPending(), 1u);
    player.AddRetriedAnnouncement({"a.wav", "=12", "元.wav"}, {},
                                  std::chrono::system_clock::now() + 1h, {});
  }
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(told.load(), 1);
  // A hold that queued nothing more (a repeat, only its chime) ends the voices itself.
  { SoundQueue::PaymentHold hold(player); }
  EXPECT_EQ(told.load(), 2);
}

TEST_F(SoundQueueTest, AClearedAnnouncementIsNotReportedHeard) {
  output_->CloseGate();
  SoundQueue player(dir_.Path(), output_);
  std::atomic<int> heard{0};
  player.AddAnnouncement({"a.wav", "b.wav"}, [&] { ++heard; });
  player.AddAnnouncement({"c.wav"}, [&] { ++heard; });
  ASSERT_TRUE(output_->WaitStarted(1));
  player.ClearList();
  output_->OpenGate();
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(output_->Played(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(heard.load(), 0);
}

// The station must end at once: an amount under way ends at its next file (this output cannot cut
// a file short; AlsaOutput's Stop does, see AlsaPlayback).
TEST_F(SoundQueueTest, DestroyEndsTheAmountUnderWayAtItsNextFileAndDropsTheRest) {
  output_->CloseGate();
  auto player = std::make_unique<SoundQueue>(dir_.Path(), output_);
  player->AddList("=1234");
  player->AddList("元.wav");
  player->AddList("叮咚.wav");
  ASSERT_TRUE(output_->WaitStarted(1));

  auto destroy = std::async(std::launch::async, [&] { player.reset(); });
  EXPECT_EQ(destroy.wait_for(300ms), std::future_status::timeout)
      << "destroy waits for the file under way";
  output_->OpenGate();
  ASSERT_EQ(destroy.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(output_->Played(), std::vector<std::string>{"11.wav"});
}

TEST_F(SoundQueueTest, DestroyDropsQueuedAnnouncementsWithoutReportingThemHeard) {
  output_->CloseGate();
  auto player = std::make_unique<SoundQueue>(dir_.Path(), output_);
  std::atomic<int> heard{0};
  player->AddAnnouncement({"a.wav", "b.wav"}, [&] { ++heard; });
  for (int i = 0; i < 50; ++i) player->AddAnnouncement({"b.wav"}, [&] { ++heard; });
  ASSERT_TRUE(output_->WaitStarted(1));
  auto destroy = std::async(std::launch::async, [&] { player.reset(); });
  ASSERT_EQ(destroy.wait_for(300ms), std::future_status::timeout)
      << "destroy waits for the file under way";
  output_->OpenGate();
  ASSERT_EQ(destroy.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(output_->Played(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(heard.load(), 0);
}

TEST_F(SoundQueueTest, ClearListDropsQueuedEntriesButNotTheSoundPlaying) {
  output_->CloseGate();
  SoundQueue player(dir_.Path(), output_);
  for (const char* entry : {"a.wav", "b.wav", "c.wav"}) player.AddList(entry);
  ASSERT_TRUE(output_->WaitStarted(1));
  player.ClearList();
  EXPECT_EQ(player.Count(), 0u);
  output_->OpenGate();
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(output_->Played(), std::vector<std::string>{"a.wav"});
}

TEST_F(SoundQueueTest, AnErrorEndsOnlyTheEntryItHappenedIn) {
  output_->FailOn("十.wav");
  SoundQueue player(dir_.Path(), output_);
  for (const char* entry : {"a.wav", "=12", "b.wav"}) player.AddList(entry);
  ASSERT_TRUE(player.WaitIdle(10s));
  EXPECT_EQ(output_->Played(), (std::vector<std::string>{"a.wav", "11.wav", "b.wav"}));
}

}  // namespace
}  // namespace tavro
