#include "station/NotificationHandler.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/Log.h"
#include "base/Narrow.h"
#include "station/NotificationFields.h"
#include "voice/AmountReading.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kAnnounceWaitingPaymentsTag = "AnnounceWaitingPayments";
constexpr std::string_view kGetTopAddMoneyMessageTag = "GetTopAddMoneyMessage";
constexpr std::string_view kMainFrmWndProcTag = "TMainFrm.WndProc";
constexpr std::string_view kPlaySoundExecuteTag = "TPlaySound.Execute";
namespace {

const char* const kCrLf = "\r\n";

// An amount as the server wrote it, with its unit, cut to what an alert shows; a missing amount
// stays empty.
std::string AmountText(const std::string& je) {
  return je.empty() ? je : CutUtf8(je, kAlertAmountBytes, "…") + "元";
}

std::string AlertField(const std::string& text) {
  return CutUtf8(text, kAlertFieldBytes, "…");
}

// A payment that can never be announced, however often it is delivered.
class PaymentWithoutDetails : public std::runtime_error {
 public:
  PaymentWithoutDetails() : std::runtime_error("payment notification without \"Msg\"") {}
};

// What a payment's announcement says: its alert text and its voice entries.
struct PaymentWords {
  std::string alert;
  std::vector<std::string> voice;
};

PaymentWords WordsOf(const Json& json) {
  const Json* msg = JsonMember(json, "Msg");
  if (msg == nullptr || !msg->is_object()) throw PaymentWithoutDetails();
  std::string je = JsonText(*msg, "je");
  if (AmountFractionCut(je))
    LogError(kGetTopAddMoneyMessageTag,
             "收款金额的小数过长，只播报前两位小数：" + JsonText(json, "MessageId") + " je=" + je);
  std::string details = AmountText(je) + kCrLf +
                        "订单号:" + AlertField(JsonText(*msg, "post_order_no")) + kCrLf +
                        "支付时间:" + AlertField(JsonText(json, "cTime"));
  PaymentWords words;
  switch (JsonInt(*msg, "paytype")) {
    case 1:
      words.alert = "微信收款:" + details;
      words.voice.push_back("微信支付.wav");
      break;
    case 2:
      words.voice.push_back("支付宝支付.wav");
      words.alert = "支付宝收款:" + details;
      break;
    default:
      break;
  }
  words.voice.push_back("=" + je);
  words.voice.push_back("元.wav");
  return words;
}

// A late payment's line in the start-up alert: when it was paid, how, and how much.
std::string CatchUpLine(const Json& json) {
  const Json* msg = JsonMember(json, "Msg");
  std::string line = JsonText(json, "cTime").substr(0, 19);
  switch (msg ? JsonInt(*msg, "paytype") : 0) {
    case 1:
      line += " 微信";
      break;
    case 2:
      line += " 支付宝";
      break;
    default:
      break;
  }
  return line + " " + AmountText(msg ? JsonText(*msg, "je") : std::string());
}

// Outside text in an alert or the tray: a reason is never a page long.
std::string Cut(const std::string& text) {
  return CutUtf8(text, 200, "…");
}

}  // namespace

NotificationHandler::NotificationHandler(NotificationView& view, MainThreadDispatcher& mainThread,
                                         std::unique_ptr<SoundQueue> playSound)
    : view_(view), mainThread_(mainThread), playSound_(std::move(playSound)) {
  playSound_->SetHealthSink(
      [this](bool working, const std::string& reason) { VoiceHealth(working, reason); });
  playSound_->SetPaymentVoicesEndedSink([this] {
    mainThread_.Post([this] {
      try {
        view_.PaymentVoicesEnded();
      } catch (const std::exception& e) {
        LogError(kMainFrmWndProcTag, e.what());
      }
    });
  });
}

NotificationHandler::~NotificationHandler() {
  BeginDestroy();
  // The player tells this object of the voice's health: it ends before the members it uses.
  playSound_.reset();
}

void NotificationHandler::BeginDestroy() {
  mainThread_.Shutdown();
}

void NotificationHandler::HandleMessage(MemoryStream& stream, const FrameHeader& pack) {
  std::string_view plain(stream.Bytes());
  HandleMessage(pack.Msg_Id, plain.substr(stream.Position()));
}

void NotificationHandler::HandleMessage(uint32_t msgId, std::string_view payload,
                                        std::stop_token stop) {
  switch (msgId) {
    case MsgAccountLogin:  // the answer to the account login: connected again
      OnConnectionState(ConnectionState::Connected);
      break;
    case MsgNotify:
      HandleNotification(payload, stop);
      break;
    default:
      break;
  }
}

void NotificationHandler::HandleNotification(std::string_view payload, std::stop_token stop) {
  try {
    MemoryStream stream{std::string(payload)};
    std::string narrow;
    ReadStreamStr(stream, narrow);  // a payload too short for its count reads as empty
    std::string text = NarrowToUtf8(narrow);
    narrow = {};
    LogInfo(kNoTag, "b- " + LoggedNotifyText(text));
    std::optional<Json> json = JsonParseObject(text);
    // Every notification opens with the chime; a payment's counts against the payments' room.
    const bool payment = json && JsonInt(*json, "Cmd") == 1;
    // Its chime and its words are one payment's voice, however long the handling between them.
    std::optional<SoundQueue::PaymentHold> hold;
    if (payment) hold.emplace(*playSound_);
    playSound_->AddList("叮咚.wav", payment ? SoundQueue::Kind::Payment : SoundQueue::Kind::Other);
    if (!json) {
      // Dropped without an acknowledgement: the entry tells why nothing else happened.
      LogError(kGetTopAddMoneyMessageTag, "notification is not a JSON object");
      return;
    }
    // Outside text is cut to its bounds here, before anything is built of it.
    if (CapNotificationFields(*json) > 0 || text.size() > kNotifyTextBytes) {
      text = KeptNotificationText(*json);
      const uint64_t n = ++notificationsCut_;
      if ((n & (n - 1)) == 0)  // the first, then at every power of two
        LogWarning(kGetTopAddMoneyMessageTag, "notification text cut to its bounds (" +
                                                  std::to_string(n) +
                                                  " so far): " + LoggedNotifyText(text));
    }
    switch (JsonInt(*json, "Cmd")) {
      case 1:
        PaymentReceived(text, *json, stop);
        break;
      case 2:
        SendAlert(&NotificationHandler::ShowOrderAlert, text, stop);
        break;
      case 3:
        playSound_->AddList("有客户端购买商品.wav");
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LogError(kGetTopAddMoneyMessageTag, e.what());
  }
}

void NotificationHandler::PaymentReceived(const std::string& text, const Json& json,
                                          std::stop_token stop) {
  if (msgIdChecker_ == nullptr) throw std::runtime_error("the message-id store is not open");
  if (msgIdSender_ == nullptr) throw std::runtime_error("no link to acknowledge the payment on");
  std::string id = JsonText(json, "MessageId");
  MsgIdState state;
  try {
    state = msgIdChecker_->CheckMsgId(id, text);
  } catch (const StoreError& e) {
    PaymentNotRecorded(id, text, json, e, stop);
    return;  // not acknowledged: the server delivers it again until it is recorded
  }
  StoreWorks();
  bool heardAlready;
  {
    std::lock_guard lock(storeMutex_);
    heardAlready = unrecorded_.erase(id) > 0;
  }
  if (heardAlready) {
    // Heard earlier in this run while the store failed; recorded now, as announced.
    if (state == MsgIdState::New) msgIdChecker_->MarkAnnounced(id);
    LogInfo(kNoTag, "重复：" + text);
  } else if (state != MsgIdState::New) {
    // A payment recorded earlier is a repeat whether its announcement is done or still to come
    // (it is queued, or announced at the next start): either way it is heard once.
    LogInfo(kNoTag, "重复：" + text);
  } else {
    try {
      AnnouncePayment(id, text, json, stop, true, std::time(nullptr));
    } catch (const PaymentWithoutDetails&) {
      // Delivering it again cannot help: it stays recorded, so that its next delivery is
      // acknowledged as a repeat instead of coming back for ever.
      try {
        msgIdChecker_->MarkUnannounceable(id);
      } catch (const std::exception& e) {
        LogError(kGetTopAddMoneyMessageTag, e.what());
      }
      throw;
    } catch (...) {
      // A failure that passes (the station is closing): the id goes again, so that the next
      // delivery, which comes as it was not acknowledged, announces the payment.
      try {
        msgIdChecker_->ForgetMsgId(id);
      } catch (const std::exception& e) {
        LogError(kGetTopAddMoneyMessageTag, e.what());
      }
      throw;
    }
  }
  msgIdSender_->SendMsgId(JsonText(json, "MessageId"));
}

void NotificationHandler::PaymentNotRecorded(const std::string& id, const std::string& text,
                                             const Json& json, const StoreError& error,
                                             std::stop_token stop) {
  StoreFails(error.what(), error.DiskFull());
  {
    std::lock_guard lock(storeMutex_);
    if (unrecorded_.count(id) > 0) {
      LogInfo(kNoTag, "重复：" + text);
      return;
    }
    if (unrecorded_.size() < kUnrecordedCapacity) {
      unrecorded_.insert(id);
    } else if (unrecordedDropped_++ == 0) {
      LogError(kGetTopAddMoneyMessageTag,
               "too many payments not recorded to remember them all; their deliveries again may be "
               "heard again");
    }
  }
  LogError(kGetTopAddMoneyMessageTag, "payment " + id + " not recorded (" + error.what() +
                                          "), heard now and not acknowledged");
  AnnouncePayment(id, text, json, stop, false, std::time(nullptr));
}

void NotificationHandler::AnnouncePayment(const std::string& id, const std::string& text,
                                          const Json& json, std::stop_token stop, bool recorded,
                                          int64_t arrived) {
  PaymentWords words = WordsOf(json);
  if (recorded) {
    QueueRecordedVoice(id, text, std::move(words.voice), arrived);
  } else {
    playSound_->AddAnnouncement(std::move(words.voice), {}, SoundQueue::Kind::Payment);
  }
  if (!SendAlert(&NotificationHandler::ShowPaymentAlert, words.alert, stop))
    throw std::runtime_error("the main window is closing: payment alert not shown");
  LogInfo(kNoTag, "tanchu-" + text);
}

void NotificationHandler::QueueRecordedVoice(const std::string& id, const std::string& text,
                                             std::vector<std::string> voice, int64_t arrived) {
  // Heard to its end: only then does the store stop announcing it again after a restart. A
  // voice that keeps failing is given up in the end, with an entry that names the payment.
  MsgIdChecker* checker = msgIdChecker_;
  const auto until = std::chrono::system_clock::from_time_t(static_cast<time_t>(arrived)) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(kGiveUpAfter);
  playSound_->AddRetriedAnnouncement(
      std::move(voice), [checker, id] { checker->MarkAnnounced(id); }, until,
      [checker, id, text] {
        LogError(kPlaySoundExecuteTag,
                 "收款语音播报已放弃（到账超过 24 小时仍未能播出）：" + id + " " + text);
        checker->MarkUnannounceable(id);
      });
}

void NotificationHandler::AnnounceWaitingPayments() {
  if (msgIdChecker_ == nullptr) return;
  try {
    const int64_t now = std::time(nullptr);
    const int64_t giveUpAfter = std::chrono::seconds(kGiveUpAfter).count();
    std::vector<std::string> lines;
    size_t count = 0;
    for (const WaitingPayment& p : msgIdChecker_->WaitingPayments()) {
      try {
        if (p.tries >= kGiveUpTries || now - p.arrived >= giveUpAfter) {
          LogError(kAnnounceWaitingPaymentsTag,
                   "收款语音播报已放弃（" +
                       (p.tries >= kGiveUpTries ? std::to_string(p.tries) + " 次启动均未能播出"
                                                : std::string("到账超过 24 小时仍未能播出")) +
                       "）：" + p.id + " " + p.text);
          msgIdChecker_->MarkUnannounceable(p.id);
          continue;
        }
        std::optional<Json> json = JsonParseObject(p.text);
        if (!json) throw PaymentWithoutDetails();
        CapNotificationFields(*json);         // kept by an earlier version, whole
        PaymentWords words = WordsOf(*json);  // one without details is not counted as a try
        LogWarning(kNoTag, "announcing a payment not heard before the station stopped: " + p.id);
        msgIdChecker_->CountTry(p.id);
        playSound_->AddList("叮咚.wav", SoundQueue::Kind::Payment);
        QueueRecordedVoice(p.id,
                           p.text.size() > kNotifyTextBytes ? KeptNotificationText(*json) : p.text,
                           std::move(words.voice), p.arrived);
        ++count;
        if (lines.size() < kCatchUpAlertLines) lines.push_back(CatchUpLine(*json));
      } catch (const PaymentWithoutDetails& e) {
        LogError(kAnnounceWaitingPaymentsTag, e.what());
        msgIdChecker_->MarkUnannounceable(p.id);
      }
    }
    if (count == 0) return;
    // One alert of their own: they are old money, not new, and read as such.
    std::string body;
    for (const std::string& line : lines) body += (body.empty() ? "" : "\n") + line;
    if (count > lines.size()) body += "\n……";
    view_.ShowAlertApart("补报 " + std::to_string(count) + " 笔未播报的收款", body);
  } catch (const std::exception& e) {
    LogError(kAnnounceWaitingPaymentsTag, e.what());
  }
}

void NotificationHandler::StoreOpenFailed(const std::string& why) {
  StoreFails(why, false);
}

void NotificationHandler::StoreWorks() {
  if (!storeFailing_.load()) return;
  {
    std::lock_guard lock(storeMutex_);
    if (!storeFailing_.exchange(false)) return;
    diskFullShown_ = false;
  }
  LogWarning(kGetTopAddMoneyMessageTag, "付款记录恢复正常");
  mainThread_.Post([this] { ShowStatus(); });
}

void NotificationHandler::StoreFails(const std::string& why, bool diskFull) {
  bool first, showFull = false;
  {
    std::lock_guard lock(storeMutex_);
    first = !storeFailing_.exchange(true);
    if (diskFull && !diskFullShown_) showFull = diskFullShown_ = true;
  }
  if (first) {
    LogError(kGetTopAddMoneyMessageTag, "无法记录付款：" + why);
    mainThread_.Post([this] { ShowStatus(); });
  }
  if (showFull) {
    mainThread_.Post([this] {
      try {
        view_.ShowAlert(kAlertCaption, "磁盘已满，付款记录无法保存", kAlertImageIndex);
      } catch (const std::exception& e) {
        LogError(kMainFrmWndProcTag, e.what());
      }
    });
  }
}

void NotificationHandler::VoiceHealth(bool working, const std::string& reason) {
  const std::string note = working ? std::string() : "语音播报失败：" + Cut(reason);
  mainThread_.Post([this, working, note] {
    try {
      if (!working) view_.ShowAlert(kAlertCaption, note, kAlertImageIndex);
      view_.SetProblemNote(note);
    } catch (const std::exception& e) {
      LogError(kMainFrmWndProcTag, e.what());
    }
  });
}

bool NotificationHandler::SendAlert(void (NotificationHandler::*show)(const std::string&),
                                    const std::string& text, std::stop_token stop) {
  // The text is copied: a send left by the stop runs after this call has returned.
  return mainThread_.Send([this, show, text] { (this->*show)(text); }, stop);
}

void NotificationHandler::OnConnectionState(ConnectionState state) {
  mainThread_.Post([this, state] { ApplyConnectionState(state); });
}

void NotificationHandler::OnLinkFailure(const std::string& text) {
  mainThread_.Post([this, text] {
    try {
      // A failure told after the link came back (posts cross) is old news.
      if (conState_ != ConnectionState::Connected) view_.SetLinkFailure(text);
    } catch (const std::exception& e) {
      LogError(kMainFrmWndProcTag, e.what());
    }
  });
}

// The three main-thread calls log under the routine name the station's logs have always shown.
void NotificationHandler::ApplyConnectionState(ConnectionState state) {
  try {
    conState_ = state;
    if (state == ConnectionState::Connected) view_.SetLinkFailure("");
    ShowStatus();
    ShowConState(conState_);
  } catch (const std::exception& e) {
    LogError(kMainFrmWndProcTag, e.what());
  }
}

void NotificationHandler::ShowPaymentAlert(const std::string& text) {
  try {
    view_.ShowAlert(kAlertCaption, text, kAlertImageIndex);
  } catch (const std::exception& e) {
    LogError(kMainFrmWndProcTag, e.what());
  }
}

void NotificationHandler::ShowOrderAlert(const std::string& text) {
  try {
    ShowOrderAlertUnguarded(text);
  } catch (const std::exception& e) {
    LogError(kMainFrmWndProcTag, e.what());
  }
}

void NotificationHandler::ShowStatus() {
  try {
    if (storeFailing_.load()) {
      view_.SetStatus(StationStatus::CannotRecord);
    } else {
      view_.SetStatus(conState_ == ConnectionState::Connected ? StationStatus::Connected
                                                              : StationStatus::Disconnected);
    }
  } catch (const std::exception& e) {
    LogError(kMainFrmWndProcTag, e.what());
  }
}

void NotificationHandler::ShowConState(ConnectionState state) {
  view_.RunScript("constate(" + std::to_string(NumberOf(state)) + ")");
}

void NotificationHandler::ShowOrderAlertUnguarded(const std::string& text) {
  std::optional<Json> json = JsonParseObject(text);
  const Json* msg = json ? JsonMember(*json, "Msg") : nullptr;
  if (msg != nullptr && msg->is_object()) {
    std::string name = JsonText(*msg, "CpName");
    std::string alert = AlertField(name) + " 点购商品" + kCrLf;
    switch (JsonInt(*msg, "paytype")) {
      case 1:
        alert += "支付类型:微信";
        break;
      case 2:
        alert += "支付类型:支付宝";
        break;
      case 3:
        alert += "支付类型:现金";
        break;
      default:
        break;
    }
    alert += kCrLf + std::string("金额:") + AmountText(JsonText(*msg, "je"));
    // Byte by byte: digits, letters, '.' and '-' are spoken, kMachineNameSpokenChars of them at
    // most; the bytes of Chinese characters (all above 0x7F in UTF-8) are silent. One
    // announcement, so that an order takes one place in the queue however long its name.
    std::vector<std::string> voice;
    for (unsigned char b : name) {
      std::string file = ShuzhiFile(b);
      if (file.empty()) continue;
      if (voice.size() == kMachineNameSpokenChars) {
        if (namesCut_++ == 0)
          LogWarning(kMainFrmWndProcTag, "machine name read to its first " +
                                             std::to_string(kMachineNameSpokenChars) +
                                             " characters: " + name);
        break;
      }
      voice.push_back(std::move(file));
    }
    voice.push_back("号机点购商品.wav");
    playSound_->AddAnnouncement(std::move(voice));
    view_.ShowAlert(kAlertCaption, alert, kAlertImageIndex);
  }
  view_.RunScript("TopAskUpdateXiaoShouList()");
}

}  // namespace tavro
